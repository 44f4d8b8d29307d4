// The wav sink: the file holds exactly the chunks written, with the volume
// gain applied, under a correct header; VQ_AUDIO selects it.
#include "render/audio_render_wav.h"

#include "audio_test_util.h"
#include "foundation/media_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// The process id keeps test programs that run at the same time off each other's files. Within one
// process the same name gives the same path, so tests remove the file when done.
std::string tempPath(const char* name)
{
    return std::string(VQ_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".wav";
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, lowest first: 40 1F 00 00 in hex gives 0x1F40, or 8000. The top byte is cast
// before the shift so that it cannot run into the sign bit of an int. There is no bounds check;
// callers check the size first.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// Plays blocks through a wav sink at the given volume; returns the file.
std::vector<uint8_t> playThrough(int32_t bits, int32_t channels, int32_t rate, int32_t volume,
                                 const std::vector<std::vector<uint8_t>>& blocks)
{
    const std::string path = tempPath("wav-sink");
    // Declared outside the block below so that it outlives the renderer, whose feeder uses it.
    FastClock fast;
    {
        // The block destroys the renderer before the file is read, since the file is complete only
        // then.
        VQPlayerAudioRenderWav r(path);
        // Set before Start, so the feeder never runs on another clock.
        r.sinkClock = &fast;
        r.Configure(bits, channels, rate);
        EXPECT_EQ(r.Start(), 1);
        EXPECT_EQ(r.SetVolume(volume), 1);
        EXPECT_EQ(r.Play(), 1);
        int64_t timestamp = 0;
        for (const auto& block : blocks)
            EXPECT_TRUE(submitWaiting(r, block, timestamp += 40));
        // Waits until the feeder has taken every block; ending the renderer sooner could lose the
        // last ones.
        EXPECT_TRUE(waitQueueDrained(r));
    }
    auto bytes = readFile(path);
    std::remove(path.c_str());
    return bytes;
}

} // namespace

TEST(AudioRenderWav, FileHoldsExactlyTheWrittenChunks)
{
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> all;
    for (int i = 0; i < 10; ++i) {
        // Sizes run from 700 to 718 bytes: even, to keep 16-bit samples whole, but never a
        // multiple of the 640-byte chunk, so chunks have to be joined across blocks.
        blocks.push_back(testPattern(700 + i * 2, i));
        all.insert(all.end(), blocks.back().begin(), blocks.back().end());
    }
    const auto file = playThrough(16, 1, 8000, 100, blocks);
    ASSERT_GE(file.size(), 44u);
    // The ten blocks hold 7090 bytes, which makes 11 chunks or 7040 bytes; the last 50 are not
    // written.
    const size_t whole = all.size() / 640 * 640; // the tail waits in the accumulator
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 36 of header plus 7040 of sound
    // gives 7076.
    EXPECT_EQ(le32(file, 4), 36 + whole);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(file, 20), 1u);
    EXPECT_EQ(le16(file, 22), 1u);
    EXPECT_EQ(le32(file, 24), 8000u);
    // Bytes per second: 8000 samples of 2 bytes on one channel.
    EXPECT_EQ(le32(file, 28), 16000u);
    EXPECT_EQ(le16(file, 32), 2u);
    EXPECT_EQ(le16(file, 34), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    ASSERT_EQ(le32(file, 40), whole);
    ASSERT_EQ(file.size(), 44 + whole);
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), all.begin()));
}

TEST(AudioRenderWav, VolumeGainIsApplied)
{
    const struct {
        int32_t bits;
        int32_t volume;
    } cases[] = {{16, 50}, {16, 0}, {8, 50}, {8, 75}};
    for (const auto& c : cases) {
        // Exactly two chunks at either width, so no tail is held back and the file must contain
        // the whole block.
        const auto block = testPattern(c.bits == 8 ? 640 : 1280, 3); // two chunks
        const auto file = playThrough(c.bits, 1, 8000, c.volume, {block});
        ASSERT_EQ(file.size(), 44 + block.size()) << c.bits << " " << c.volume;
        // Volume 50 gives 10 to the power -0.5, about 0.316, and 75 gives about 0.562. Volume 0 is
        // a special case: the formula would give 0.1, but the sound must be silent.
        const double gain = c.volume == 0 ? 0 : std::pow(10.0, ((c.volume * 20 - 2000) / 2000.0));
        for (size_t i = 0; i < block.size(); i += c.bits / 8) {
            double in, out;
            // 8-bit wav samples are unsigned with silence at 128, so the gain applies to the
            // distance from 128. At volume 50, 192 is 64 above silence and becomes about 148.
            if (c.bits == 8) {
                in = block[i] - 128.0;
                out = file[44 + i] - 128.0;
            } else {
                in = static_cast<int16_t>(block[i] | block[i + 1] << 8);
                out = static_cast<int16_t>(file[44 + i] | file[45 + i] << 8);
            }
            // One step of tolerance allows for either rounding or truncation in the sink.
            ASSERT_NEAR(out, in * gain, 1.0) << c.bits << " " << c.volume << " at " << i;
        }
    }
}

TEST(AudioRenderWav, ChosenByEnvironment)
{
    const std::string path = tempPath("wav-env");
    ASSERT_EQ(setenv("VQ_AUDIO", ("wav:" + path).c_str(), 1), 0);
    VQMediaFormat format;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 3;
    format.audio.sampleRate = 44100;
    VQAudioRenderHandle* handle = VQPlayerAudioRenderCreate(format, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ((*handle)->rendererKind, kVQAudioRenderWav);
    EXPECT_EQ((*handle)->channels, 2);
    EXPECT_EQ((*handle)->bitsPerSample, 16);
    // This is 1760 frames of 4 bytes, slightly less than 40 ms, which would be 1764 frames or 7056
    // bytes.
    EXPECT_EQ((*handle)->chunkSize, 7040);
    VQPlayerAudioRenderDestroy(handle);
    const auto file = readFile(path);
    // Nothing was played, so the file is a bare header.
    EXPECT_EQ(file.size(), 44u);
    std::remove(path.c_str());

    const struct {
        const char* choice;
        int32_t kind; // -2: no renderer
    } choices[] = {{"null", kVQAudioRenderNull}, {"bogus", -2}, {"wav:", -2},
                   {"wav:/nonexistent-dir/x.wav", -2}};
    for (const auto& c : choices) {
        setenv("VQ_AUDIO", c.choice, 1);
        VQAudioRenderHandle* h = VQPlayerAudioRenderCreate(format, 0);
        EXPECT_EQ(h ? (*h)->rendererKind : -2, c.kind) << c.choice;
        VQPlayerAudioRenderDestroy(h);
    }
    format.audio.sampleFormat = 2; // not 8 or 16 bits: no renderer
    setenv("VQ_AUDIO", "null", 1);
    EXPECT_EQ(VQPlayerAudioRenderCreate(format, 0), nullptr);
    unsetenv("VQ_AUDIO");
}

// The decoders give mono for a one-channel stream and stereo for every other
// (more channels down-mixed): the renderer opens that many channels.
TEST(AudioRenderWav, StreamsOfMoreChannelsPlayAsStereo)
{
    // The layouts have 1, 2, 6, 6, 8 and 0 bits set. Only the single-channel one opens as mono;
    // even the empty layout gives stereo.
    const struct {
        int32_t layout;
        int32_t channels;
    } cases[] = {{4, 1}, {3, 2}, {0x3F, 2}, {0x60F, 2}, {0x63F, 2}, {0, 2}};
    ASSERT_EQ(setenv("VQ_AUDIO", "null", 1), 0);
    for (const auto& c : cases) {
        VQMediaFormat format;
        format.audio.sampleFormat = 1;
        format.audio.channelLayout = c.layout;
        format.audio.sampleRate = 48000;
        VQAudioRenderHandle* handle = VQPlayerAudioRenderCreate(format, 0);
        ASSERT_NE(handle, nullptr) << c.layout;
        EXPECT_EQ((*handle)->channels, c.channels) << c.layout;
        VQPlayerAudioRenderDestroy(handle);
    }
    unsetenv("VQ_AUDIO");
}

TEST(AudioRenderWav, ExistingFileIsReplacedOnlyWhenAsked)
{
    const std::string path = tempPath("wav-existing");
    VQMediaFormat format;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 4;
    format.audio.sampleRate = 8000;
    const struct {
        std::string choice;
        bool made;
        int32_t failure;
        size_t bytesAfter; // 3: the old file
    } cases[] = {
        {"wav:" + path, false, kVQAudioOutputFailed, 3},
        {"wav-replace:" + path, true, kVQAudioRenderFine, 44},
        {"wav-replace:", false, kVQAudioSinkUnknown, 3},
        {"bogus", false, kVQAudioSinkUnknown, 3},
    };
    for (const auto& c : cases) {
        // Restores the three-byte old file for each case. The temporary stream closes at the end
        // of the statement, so the bytes are on disk before the renderer is created.
        std::ofstream(path) << "old";
        setenv("VQ_AUDIO", c.choice.c_str(), 1);
        // Starts at -1 so that the expected code, success included, has to be written by the call.
        int32_t failure = -1;
        VQAudioRenderHandle* handle = VQPlayerAudioRenderCreate(format, 0, &failure);
        EXPECT_EQ(handle != nullptr, c.made) << c.choice;
        EXPECT_EQ(failure, c.failure) << c.choice;
        EXPECT_EQ(readFile(path).size(), 3u) << "replaced before it is complete: " << c.choice;
        // Takes the null handle of the refused cases too and reports success for it. For the
        // replacing sink, this is the call after which the new file stands in place of the old.
        EXPECT_EQ(VQPlayerAudioRenderDestroy(handle), kVQAudioRenderFine) << c.choice;
        EXPECT_EQ(readFile(path).size(), c.bytesAfter) << c.choice;
    }
    std::string why;
    EXPECT_EQ(VQAudioSinkIsValid("bogus", &why), 0);
    EXPECT_NE(why.find("null, wav:PATH, wav-replace:PATH, alsa or alsa:DEVICE"), std::string::npos) << why;
    EXPECT_EQ(VQAudioSinkIsValid(nullptr, nullptr), 1); // unset: alsa:default
    std::remove(path.c_str());
    // Clears the choice so that later tests in this process do not inherit it.
    unsetenv("VQ_AUDIO");
}
