// Every splitter over a file source that fails from a chosen offset on or
// returns a short read there: opening fails cleanly or the splitter goes on
// with what it can read, every pass in either direction ends with the end
// or an error, and every frame it still hands out is the frame the sound
// file has at that place.
#include "source/container_fixture.h"
#include "codec/ffmpeg_tool.h"
#include "foundation/md5.h"
#include "source/memory_source.h"
#include "source/splitter_avi.h"
#include "source/splitter_mkv.h"
#include "source/splitter_mp4.h"
#include "source/vqg_splitter.h"
#include "source/vqg_test_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using fixture::ReadFile;
using fixture::Run;
using fixture::TempDir;
using vqgtest::Bytes;
using Fault = VQMemoryFileSource::Fault;
using MakeSplitter = std::function<std::unique_ptr<VQPlayerSplitterBase>()>;
// A frame by its type and when it plays: the md5s of the payloads the sound
// file has there. Positions are left out: an indexed splitter that lost a
// track to a fault numbers the other track's frames differently.
using FrameKey = std::pair<int32_t, int64_t>;
using FrameTable = std::map<FrameKey, std::set<std::string>>;

std::unique_ptr<VQPlayerSplitterBase> openOn(const MakeSplitter& make, const Bytes& file, Fault fault,
                                             int64_t offset, int32_t* result)
{
    std::unique_ptr<VQPlayerSplitterBase> splitter = make();
    auto source = std::make_unique<VQMemoryFileSource>(file);
    source->SetFault(fault, offset);
    source->Open("faulty");
    splitter->source = std::move(source);
    *result = splitter->Open();
    return splitter;
}

FrameKey keyOf(const VQFrame& frame)
{
    return {frame.packet.type, frame.packet.timestamp};
}

std::string md5Of(const VQFrame& frame)
{
    const VQData& payload = frame.packet.payload;
    return VQMd5Hex(payload.data, payload.data ? static_cast<size_t>(payload.len) : 0);
}

// Every frame forwards from the start, then backwards from the end; the
// frames are checked against (or, without expected, recorded in) frames.
// Returns how many frames were handed out; a pass that does not end within
// limit frames fails the test.
int passBothWays(VQPlayerSplitterBase& splitter, FrameTable* frames, bool record,
                 int limit, const std::string& label)
{
    int delivered = 0;
    for (bool backward : {false, true}) {
        splitter.SetPosition(backward ? splitter.extent : 0);
        int32_t result = 0;
        int count = 0;
        for (;;) {
            VQFrame frame;
            VQFramePrepare(&frame);
            result = backward ? splitter.ReadPrevFrame(&frame) : splitter.ReadNextFrame(&frame);
            if (result != 0)
                break;
            ++delivered;
            if (++count > limit) {
                ADD_FAILURE() << label << ": a pass does not end";
                return delivered;
            }
            if (record) {
                (*frames)[keyOf(frame)].insert(md5Of(frame));
                continue;
            }
            const auto known = frames->find(keyOf(frame));
            EXPECT_TRUE(known != frames->end() && known->second.count(md5Of(frame)) == 1)
                << label << ": frame of type " << frame.packet.type << " at time "
                << frame.packet.timestamp
                << (known == frames->end() ? " is not in the file" : " has other bytes");
        }
        EXPECT_LT(result, 0) << label;
    }
    return delivered;
}

// Offsets to fault at: densely through the headers, then spread over the file.
std::vector<int64_t> faultOffsets(int64_t size)
{
    std::vector<int64_t> offsets;
    for (int64_t at = 0; at < std::min<int64_t>(size, 320); at += 7)
        offsets.push_back(at);
    for (int64_t at = 320; at < size; at += std::max<int64_t>(1, size / 64))
        offsets.push_back(at);
    offsets.push_back(size - 1);
    return offsets;
}

void checkFaults(const MakeSplitter& make, const Bytes& file, const std::string& name)
{
    ASSERT_FALSE(file.empty()) << name;
    int32_t result = 0;
    FrameTable frames;
    std::unique_ptr<VQPlayerSplitterBase> sound = openOn(make, file, Fault::None, 0, &result);
    ASSERT_EQ(result, 0) << name;
    const int total = passBothWays(*sound, &frames, true, 1 << 20, name);
    ASSERT_GT(total, 0) << name;
    const int limit = total + 16;

    int opened = 0;
    for (Fault fault : {Fault::FailFrom, Fault::ShortOnce, Fault::ShortAlways}) {
        for (int64_t offset : faultOffsets(static_cast<int64_t>(file.size()))) {
            const std::string label = name + " fault " + std::to_string(static_cast<int>(fault)) +
                                      " at " + std::to_string(offset);
            std::unique_ptr<VQPlayerSplitterBase> splitter = openOn(make, file, fault, offset, &result);
            if (result != 0) {
                EXPECT_LT(result, 0) << label;
                splitter->Close();
                continue;
            }
            ++opened;
            passBothWays(*splitter, &frames, false, limit, label);
            ExerciseSplitter(*splitter);
            splitter->Close();
        }
    }
    EXPECT_GT(opened, 0) << name;
}

template <typename S>
MakeSplitter maker()
{
    return [] { return std::unique_ptr<VQPlayerSplitterBase>(new S); };
}

TEST(SplitterFaults, VqgFile)
{
    const Bytes file = vqgtest::writeStream(vqgtest::makeStream(24, 6, true), nullptr);
    checkFaults(maker<VQPlayerSplitterVQG>(), file, "vqg");
}

TEST(SplitterFaults, IndexedContainersMadeByFfmpeg)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string input = "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=8000 -t 0.6 -c:v libx264 "
                              "-pix_fmt yuv420p -bf 2 -g 6 ";
    const struct {
        const char* name;
        const char* audio;
        MakeSplitter make;
    } cases[] = {
        {"clip.avi", "-c:a pcm_alaw ", maker<VQPlayerSplitterAVI>()},
        {"clip.mkv", "-c:a pcm_alaw ", maker<VQPlayerSplitterMKV>()},
        {"clip.mp4", "-c:a aac ", maker<VQPlayerSplitterMP4>()},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(fixture::Run("ffmpeg -nostdin -loglevel error -y " + input + c.audio + "'" + path + "'"))
            << c.name;
        checkFaults(c.make, ReadFile(path), c.name);
    }
}

} // namespace
