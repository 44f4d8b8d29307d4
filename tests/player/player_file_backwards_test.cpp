// Steps back and reverse play through the engine's own AVS decoder, with the
// groups before decoded ahead on the helper thread: across every group
// boundary the pictures are the reference decode's, one by one backwards.
#include "codec/pixel_format.h"
#include "player/player_api.h"
#include "player/player_file.h"

#include "running_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Shows a 30-picture AVS clip backwards from its last picture, once by single steps and once in
// reverse play, and compares each picture's MD5 with a stored list. The player reports to a Shown
// object, which records frame numbers and hashes under its lock and wakes the test waiting on its
// condition. The records are compared without the lock, which is possible because the player is
// destroyed and the engine stopped by then.
const std::string kStream = std::string(VQ_SOURCE_DIR) + "/tests/data/avs/cif_ipb_qp30.avs";
constexpr int64_t kFrameMs = 40;

// The index on each line is read but not used, so the lines must be in picture order. A missing
// file gives an empty list, which the test's size check catches.
std::vector<std::string> expectedMd5s()
{
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/cif_ipb_qp30.expected.md5");
    std::vector<std::string> out;
    int index;
    std::string md5;
    while (in >> index >> md5)
        out.push_back(md5);
    return out;
}

// The md5 of a 4:2:0 picture's planes, row by row.
std::string pictureMd5(const VQImage& image)
{
    // This text equals no MD5, so a wrong format or a missing plane shows up as a failed
    // comparison.
    if (image.format != kVQPixI420 || !image.plane[0])
        return "not 4:2:0";
    std::vector<uint8_t> bytes;
    for (int32_t p = 0; p < 3; ++p) {
        // Chroma planes have half the width and height: a 16x16 picture gives 256 + 64 + 64 = 384
        // bytes.
        const int32_t w = p ? image.width / 2 : image.width;
        const int32_t h = p ? image.height / 2 : image.height;
        for (int32_t y = 0; y < h; ++y) {
            // Rows start a stride apart but only w bytes are taken, so padding does not enter the
            // hash.
            const uint8_t* row = image.plane[p] + static_cast<ptrdiff_t>(y) * image.stride[p];
            bytes.insert(bytes.end(), row, row + w);
        }
    }
    return VQMediaMd5Hex(bytes.data(), bytes.size());
}

class Shown : public VQPlayerCB {
public:
    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t, int32_t, int32_t, int32_t, int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++states;
        cond.notify_all();
    }
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t) override
    {
        // Both lists grow under one hold of the lock, so the same index in each belongs to the
        // same picture.
        std::lock_guard<std::mutex> guard(lock);
        times.push_back(picture.header.timestamp / kFrameMs);
        md5s.push_back(pictureMd5(picture.image));
        cond.notify_all();
    }
    void OnEndOfStream(int32_t) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++ends;
        cond.notify_all();
    }
    template <typename Pred>
    bool waitFor(Pred pred)
    {
        // The predicate runs with the lock held and must not take it again. It is tested before
        // the first wait, so an event that came earlier is not missed; after 20 seconds the result
        // is false.
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, std::chrono::seconds(20), pred);
    }

    std::mutex lock;
    std::condition_variable cond;
    std::vector<int64_t> times;
    std::vector<std::string> md5s;
    int states = 0;
    int ends = 0;
};

TEST(FilePlayerBackwards, StepsBackAndReverseGiveTheForwardPicturesBackwards)
{
    const std::vector<std::string> expected = expectedMd5s();
    ASSERT_EQ(expected.size(), 30u);
    for (const bool reverse : {false, true}) {
        RunningEngine engine;
        engine.Start();
        Shown shown;
        VQPlayerHandle* handle = VQPlayerCreateByFileName(0, kStream.c_str());
        ASSERT_NE(handle, nullptr);
        VQPlayerBase* player = handle->object;
        player->SetCallback(&shown, 0);
        ASSERT_EQ(player->Start(), 1);
        // Frame 29 at 1160 ms is the last picture, and it must be on screen before going back, as
        // it is the first entry compared.
        player->Seek(29 * kFrameMs, 1);
        ASSERT_TRUE(shown.waitFor([&] { return shown.times.size() == 1; }));
        if (reverse) {
            player->SetPlayState(kVQStateReverse, 1);
            EXPECT_TRUE(shown.waitFor([&] { return shown.ends == 1; }));
        } else {
            // From picture 29, 29 steps show 28 down to 0; the thirtieth has no earlier picture
            // and reports the end.
            for (int i = 0; i < 30; ++i) {
                int before;
                {
                    // The count is taken before the request: read afterwards, it could already
                    // include the step's own change, and the wait would time out.
                    std::lock_guard<std::mutex> guard(shown.lock);
                    before = shown.states;
                }
                player->SetPlayState(kVQStateStepBack, 1);
                ASSERT_TRUE(shown.waitFor([&] { return shown.states > before; })) << i;
            }
            EXPECT_TRUE(shown.waitFor([&] { return shown.ends == 1; })); // the last step
        }
        // Decoding ahead ran.
        EXPECT_NE(static_cast<VQPlayerFile*>(player)->lookAhead, nullptr);
        // The player goes while the engine is still running, and before the callback object it
        // reports to goes out of scope.
        VQPlayerDestroy(handle);
        engine.Stop();

        std::vector<int64_t> times;
        std::vector<std::string> md5s;
        // Thirty entries from 29 down to 0, so a picture skipped, repeated or out of order fails
        // the comparison.
        for (int64_t n = 29; n >= 0; --n) {
            times.push_back(n);
            md5s.push_back(expected[static_cast<size_t>(n)]);
        }
        EXPECT_EQ(shown.times, times) << (reverse ? "reverse" : "steps back");
        EXPECT_EQ(shown.md5s, md5s) << (reverse ? "reverse" : "steps back");
    }
}

} // namespace
