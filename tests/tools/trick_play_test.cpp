// Trick play through `vqtool play` on files made with ffmpeg: every request,
// before and after the end, shows pictures in the right direction. Each
// script command's pictures are those printed between its `request` line and
// the next one.
#include "mp4_edit_list.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Request {
    std::string verb;
    long value = 0;
    std::vector<long> shown;
    int ends = 0;
};

std::vector<Request> requests(const vqtooltest::ToolLines& run)
{
    std::vector<Request> out;
    for (const std::string& line : run.lines) {
        std::istringstream words(line);
        long ms = 0;
        std::string kind;
        if (!(words >> ms >> kind))
            continue;
        if (kind == "request") {
            Request r;
            words >> r.verb >> r.value;
            // A wait belongs to the command before it.
            if (r.verb == "wait" || r.verb == "waitend") {
                if (!out.empty())
                    continue;
            }
            out.push_back(r);
        } else if (!out.empty() && kind == "present") {
            long t = 0;
            words >> t;
            out.back().shown.push_back(t);
        } else if (!out.empty() && kind == "end") {
            ++out.back().ends;
        }
    }
    return out;
}

// Display times of the pictures the engine's decoder gives for the file, in
// order (an MP4 edit list's cut pictures are decoded but not shown).
std::vector<long> pictureTimes(const std::string& file)
{
    const vqtooltest::ToolLines decoded = vqtooltest::runToolLines("decode '" + file + "' --md5", 60);
    std::vector<long> times;
    for (const std::string& line : decoded.lines) {
        std::istringstream words(line);
        long t = 0;
        if (words >> t)
            times.push_back(t);
    }
    // Every picture comes out once, in display order.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()) &&
                std::adjacent_find(times.begin(), times.end()) == times.end())
        << file;
    return times;
}

// Reverse fast play above this many pictures a second may pass over
// pictures its decoding could not have in time.
constexpr long kScreenRate = 120;

// Checks every request of a run against the file's pictures: steps show the
// next or previous picture (or end at either end), play, fast and slow show
// rising times (from the start again after the end), reverse every picture
// downwards (above a screen's rate: falling pictures of the file, down to
// the first at the end), a seek the first picture at or after its target
// (the last past the end).
void checkRun(const std::string& name, const std::vector<Request>& run, const std::vector<long>& pictures)
{
    ASSERT_FALSE(pictures.empty());
    long at = -1; // the picture on screen
    bool ended = false;
    for (size_t i = 0; i < run.size(); ++i) {
        const Request& r = run[i];
        SCOPED_TRACE(name + ": request " + std::to_string(i) + " " + r.verb + " " +
                     std::to_string(r.value) + " from " + std::to_string(at));
        const auto here = std::find(pictures.begin(), pictures.end(), at);
        const auto next = at < 0 ? pictures.begin() : (here == pictures.end() ? here : here + 1);
        if (r.verb == "pause") {
            // Pictures already queued may still come before the pause.
            if (!r.shown.empty())
                at = r.shown.back();
            continue;
        }
        if (r.verb == "step" && next == pictures.end()) {
            EXPECT_TRUE(r.shown.empty());
            EXPECT_GE(r.ends, 1);
            continue;
        }
        if (r.verb == "stepback" && (at < 0 || here == pictures.begin())) {
            EXPECT_TRUE(r.shown.empty());
            EXPECT_GE(r.ends, 1);
            continue;
        }
        ASSERT_FALSE(r.shown.empty()) << "no picture";
        if (r.verb == "step") {
            EXPECT_EQ(r.shown, std::vector<long>{*next});
        } else if (r.verb == "stepback") {
            EXPECT_EQ(r.shown, std::vector<long>{*(here - 1)});
        } else if (r.verb == "seek") {
            const auto target = std::lower_bound(pictures.begin(), pictures.end(), r.value);
            EXPECT_EQ(r.shown, std::vector<long>{target == pictures.end() ? pictures.back() : *target});
        } else if (r.verb == "play" || r.verb == "fast" || r.verb == "slow") {
            const long first = ended || next == pictures.end() ? pictures.front() : *next;
            EXPECT_EQ(r.shown.front(), first);
            EXPECT_TRUE(std::is_sorted(r.shown.begin(), r.shown.end()) &&
                        std::adjacent_find(r.shown.begin(), r.shown.end()) == r.shown.end());
            if (r.verb != "fast") {
                // Every picture, in order.
                const auto from = std::find(pictures.begin(), pictures.end(), r.shown.front());
                EXPECT_TRUE(size_t(pictures.end() - from) >= r.shown.size() &&
                            std::equal(r.shown.begin(), r.shown.end(), from))
                    << "a picture was skipped";
            }
        } else if (r.verb == "rfast" && pictures.size() > 1 &&
                   r.value * 1000 > kScreenRate * (pictures[1] - pictures[0])) {
            // Faster than a screen shows: pictures behind the clock may be
            // passed over. Pictures of the file, downwards from the one
            // before the picture on screen, down to the first at the end.
            ASSERT_NE(here, pictures.begin());
            EXPECT_EQ(r.shown.front(), *(here - 1));
            EXPECT_TRUE(std::is_sorted(r.shown.rbegin(), r.shown.rend()) &&
                        std::adjacent_find(r.shown.begin(), r.shown.end()) == r.shown.end());
            for (long t : r.shown) {
                EXPECT_TRUE(std::binary_search(pictures.begin(), pictures.end(), t)) << t;
            }
            if (r.ends > 0) {
                EXPECT_EQ(r.shown.back(), pictures.front());
            }
        } else if (r.verb == "reverse" || r.verb == "rfast" || r.verb == "rslow") {
            ASSERT_NE(here, pictures.begin());
            // Every picture downwards from the one before the picture on screen.
            std::vector<long> expected(std::make_reverse_iterator(here),
                                       std::make_reverse_iterator(pictures.begin()));
            ASSERT_LE(r.shown.size(), expected.size());
            expected.resize(r.shown.size());
            EXPECT_EQ(r.shown, expected);
        }
        at = r.shown.back();
        ended = r.ends > 0 && (r.verb == "play" || r.verb == "fast" || r.verb == "slow");
        if (at == pictures.back() && r.ends > 0)
            ended = true;
    }
}

class TrickPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new std::string((fs::temp_directory_path() / ("vqtrick-" + std::to_string(::getpid()))).string());
        fs::create_directories(*dir);
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*dir);
        delete dir;
    }
    static std::string file(const std::string& name) { return *dir + "/" + name; }
    static bool ffmpeg(const std::string& arguments, const std::string& out)
    {
        return vqtooltest::runShell("ffmpeg -v error -y " + arguments + " '" + out + "'").status == 0;
    }
    static std::string* dir;
};
std::string* TrickPlay::dir = nullptr;

// Both ways, at both ends, with every speed and seeks inside and past the end.
// Play from the end starts again at the first picture, which a movie whose
// pictures an empty edit delays shows after half a second of its sound.
const char kScript[] =
    "step; step; step; stepback; stepback; stepback; stepback; seek 1300; step; stepback; "
    "fast 4; wait 300; pause; slow 2; wait 200; pause; rfast 4; wait 300; pause; "
    "play; waitend; stepback; stepback; step; step; step; rfast 4; wait 200; pause; "
    "seek 99999; stepback; seek 3990; step; seek 2000; play; waitend; play; wait 700; pause; "
    "seek 99999; reverse; wait 200; pause; seek 99999; slow 2; wait 200; pause";

struct FileCase {
    const char* name;
    // ffmpeg arguments before the output file; empty: the demo clip
    const char* make;
    // A command making the file (OUT) from ffmpeg's (IN), or null.
    const char* post = nullptr;
    // The picture cache's bound in MiB, or null for the default.
    const char* cacheMb = nullptr;
    // MP4: the edits written to both tracks' edit lists, or none.
    std::vector<vqtooltest::Mp4Edit> edits = {};
};

#define VQ_PICTURES "-f lavfi -i testsrc=size=160x120:rate=25 "
#define VQ_SOUND "-f lavfi -i sine=frequency=440:sample_rate=48000 "
#define VQ_H264_B "-t 4 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 12 "

// Every kind of file other writers make: movie fragments, edit lists,
// QuickTime, files cut short, B pictures in AVI, AC-3 and MP3 sound,
// B pyramids, 4:4:4, and a group of pictures longer than the cache holds.
const FileCase kFiles[] = {
    // B frames with intra pictures inside groups (scene cuts): the splitter
    // takes them for key frames while the decoder cannot start at them.
    {"intra_in_group.mp4",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i mandelbrot=size=160x120:rate=25 "
     "-filter_complex \"[0][1]overlay=enable='lt(mod(t,1.2),0.6)'\" -t 4 -c:v libx264 -bf 2 "
     "-x264opts keyint=250:min-keyint=250:scenecut=40"},
    // 4:4:4 with I-B-B groups of three pictures.
    {"yuv444.mp4", VQ_PICTURES "-t 4 -c:v libx264 -pix_fmt yuv444p "
                   "-bf 2 -x264opts keyint=3:min-keyint=1:scenecut=0"},
    {"demo.vqg", ""},
    {"fragmented.mp4", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -movflags frag_keyframe+empty_moov"},
    {"dash.mp4", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -movflags +dash"},
    // The edit starts after the key frame before it.
    {"edit_starts_later.mp4", VQ_PICTURES VQ_SOUND "-t 4.5 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 12 -c:a aac -f mp4",
     "ffmpeg -v error -y -ss 0.5 -i IN -c copy -f mp4 OUT"},
    // An empty first edit delays the pictures by half a second.
    {"delayed_by_empty_edit.mp4", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -f mp4",
     "ffmpeg -v error -y -itsoffset 0.5 -i IN -i IN -map 0:v -map 1:a -c copy -f mp4 OUT"},
    // Three edits, the later two starting inside groups of pictures: the
    // pictures between them are decoded, not shown.
    {"three_edits.mp4", VQ_PICTURES VQ_SOUND "-t 7 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 12 -c:a aac -f mp4",
     nullptr, nullptr, {{1.6, 0}, {1.5, 2.8}, {1.4, 5.42}}},
    {"quicktime.mov", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -f mov"},
    {"cut_short.mp4", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -movflags +faststart -f mp4",
     "head -c 60000 IN > OUT"},
    {"cut_short.mkv", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a aac -f matroska", "head -c 60000 IN > OUT"},
    {"mpeg4_bframes_mp3.avi", VQ_PICTURES VQ_SOUND "-t 4 -c:v mpeg4 -bf 2 -g 12 -c:a libmp3lame"},
    {"h264_bframes_ac3.avi", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a ac3"},
    {"ac3_6ch.mkv", VQ_PICTURES VQ_SOUND VQ_H264_B "-c:a ac3 -ac 6"},
    {"pyramid.mp4", VQ_PICTURES "-t 4 -c:v libx264 -pix_fmt yuv420p -bf 3 -b_strategy 2 "
                    "-x264opts b-pyramid=normal"},
    // 650 pictures, 600 in the first group, with the cache bound at 1 MiB
    // (about 110 of these pictures).
    {"long_gop.mp4", "-f lavfi -i testsrc=size=96x64:rate=100 -t 6.5 -c:v libx264 -bf 2 "
                     "-x264opts keyint=600:min-keyint=600:scenecut=0",
     nullptr, "1"},
};

void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrickPlayFile : public TrickPlay, public ::testing::WithParamInterface<FileCase> {};

TEST_P(TrickPlayFile, EveryRequestShowsPicturesInItsDirection)
{
    const FileCase& c = GetParam();
    const std::string path = file(c.name);
    if (!*c.make) {
        ASSERT_EQ(vqtooltest::runToolLines("demo '" + path + "' --seconds 4 --size 160x90").status, 0);
    } else if (!c.post) {
        ASSERT_TRUE(ffmpeg(c.make, path));
    } else {
        ASSERT_TRUE(ffmpeg(c.make, path + ".whole"));
        std::string command = c.post;
        for (size_t at = command.find("IN"); at != std::string::npos; at = command.find("IN", at))
            command.replace(at, 2, "'" + path + ".whole'");
        command.replace(command.find("OUT"), 3, "'" + path + "'");
        ASSERT_EQ(vqtooltest::runShell(command).status, 0);
    }
    if (!c.edits.empty()) {
        ASSERT_TRUE(vqtooltest::RewriteMp4EditLists(path, {c.edits, c.edits}));
    }
    const std::vector<long> pictures = pictureTimes(path);
    ASSERT_GT(pictures.size(), 80u);
    if (c.cacheMb)
        ::setenv("VQ_PICTURE_CACHE_MB", c.cacheMb, 1);
    const vqtooltest::ToolLines run = vqtooltest::runToolLines(
        "play '" + path + "' --events --max-ms 60000 --script '" + std::string(kScript) + "'", 90);
    if (c.cacheMb)
        ::unsetenv("VQ_PICTURE_CACHE_MB");
    ASSERT_EQ(run.status, 0);
    checkRun(c.name, requests(run), pictures);
}

std::string caseName(const ::testing::TestParamInfo<FileCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, TrickPlayFile, ::testing::ValuesIn(kFiles), caseName);

// A group of 600 pictures, longer than the cache's bound holds (1 MiB: about
// 110 of these pictures): stepping back and reverse play show every picture.
TEST_F(TrickPlay, LongGroupStepsBackAndReversesThroughEveryPicture)
{
    const std::string path = file("long_gop.mp4");
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=96x64:rate=25 -t 26 -c:v libx264 -bf 2 "
                       "-x264opts keyint=600:min-keyint=600:scenecut=0",
                       path));
    const std::vector<long> pictures = pictureTimes(path);
    ASSERT_EQ(pictures.size(), 650u);
    std::string script = "seek 23960";
    for (int i = 0; i < 130; ++i)
        script += "; stepback";
    script += "; rfast 16; waitend; seek 99999; stepback; stepback";
    ::setenv("VQ_PICTURE_CACHE_MB", "1", 1);
    const vqtooltest::ToolLines run = vqtooltest::runToolLines(
        "play '" + path + "' --events --max-ms 100000 --script '" + script + "'", 120);
    ::unsetenv("VQ_PICTURE_CACHE_MB");
    ASSERT_EQ(run.status, 0);
    const std::vector<Request> made = requests(run);
    checkRun("long_gop", made, pictures);
    // The reverse play went all the way down to the first picture.
    ASSERT_GE(made.size(), 132u);
    EXPECT_EQ(made[131].shown.back(), pictures.front());
    EXPECT_GE(made[131].ends, 1);
}

TEST_F(TrickPlay, AudioOnlyFilesEnd)
{
    const std::string path = file("sound.mp4");
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a aac", path));
    const vqtooltest::ToolLines run = vqtooltest::runToolLines(
        "play '" + path + "' --events --max-ms 20000 --script 'play; waitend; play; waitend'", 30);
    ASSERT_EQ(run.status, 0);
    const std::vector<Request> made = requests(run);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].ends, 1); // the first play ends
    EXPECT_EQ(made[1].ends, 1); // and so does the second, from the start again
}

} // namespace
