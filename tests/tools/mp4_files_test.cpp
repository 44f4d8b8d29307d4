// MP4 and QuickTime files as ffmpeg writes them with other options than its
// defaults (movie fragments, DASH segments, QuickTime sound entries, raw
// PCM, files cut short, edit lists cutting the encoder's priming), and AVI
// and Matroska files with B pictures, AC-3 and MP3 sound, cut short: `vqtool
// decode --md5` and `--audio` give the pictures and sound of ffmpeg's
// default decode, and `vqtool frames --backward` is the forward list
// reversed.
#include "mp4_edit_list.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using vqtooltest::lines;
using vqtooltest::runShell;
using vqtooltest::runTool;

bool haveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

struct FileCase {
    const char* name;
    const char* make; // ffmpeg arguments after the inputs; the output follows
    bool video;
    bool audio;
    const char* post; // a command making the file (OUT, named NAME) from ffmpeg's (IN), or null
    // The sound has more than two channels (decoded down-mixed to stereo).
    bool downMixed = false;
};

const char kInputs[] = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
const char kH264Aac[] = "-t 2 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -c:a aac ";
const char kMjpeg[] = "-t 1 -c:v mjpeg -pix_fmt yuvj420p ";

const char kCut[] = "head -c 25000 IN > OUT";
// Copied from 0.5 s: the edit starts after the key frame before it.
const char kLate[] = "ffmpeg -v error -y -ss 0.5 -i IN -c copy -f mp4 OUT";

// The track matrix turning the pictures (FFmpeg's rotate tag counts degrees
// counter-clockwise); ffmpeg's decode shows them turned.
const char kRotate90[] = "ffmpeg -v error -y -i IN -c copy -metadata:s:v rotate=90 -f mp4 OUT";
const char kRotate180[] = "ffmpeg -v error -y -i IN -c copy -metadata:s:v rotate=180 -f mp4 OUT";
const char kRotate270[] = "ffmpeg -v error -y -i IN -c copy -metadata:s:v rotate=270 -f mp4 OUT";

// DASH's one file per stream: fragments with an edit list whose priming
// FFmpeg keeps.
const char kDashSound[] =
    "ffmpeg -v error -y -i IN -map 0:a -c copy -f dash -single_file 1 -single_file_name NAME OUT.mpd";

// CMAF: an initialisation segment and media segments ('styp', 'sidx',
// 'moof', 'mdat') one after the other.
const char kCmafSegments[] =
    "mkdir -p OUT.d && ffmpeg -v error -y -i IN -map 0:v -c copy -f dash -seg_duration 0.5 "
    "-init_seg_name init.m4s -media_seg_name 'chunk-$Number%05d$.m4s' OUT.d/x.mpd && "
    "cat OUT.d/init.m4s OUT.d/chunk-*.m4s > OUT && rm -rf OUT.d";

const FileCase kFiles[] = {
    {"cmaf_segments.mp4", "H -f mp4", true, false, kCmafSegments},
    {"dash_sound.mp4", "H -f mp4", false, true, kDashSound},
    {"rotate_90.mp4", "H -f mp4", true, false, kRotate90},
    {"rotate_180.mp4", "H -f mp4", true, false, kRotate180},
    {"rotate_270.mp4", "H -f mp4", true, false, kRotate270},
    {"edit_starts_later.mp4", "H -f mp4", true, true, kLate},
    {"aac_priming.mp4", "H -f mp4", true, true, nullptr},
    {"fragmented.mp4", "H -movflags frag_keyframe+empty_moov -f mp4", true, true, nullptr},
    {"dash.mp4", "H -movflags +dash -f mp4", true, true, nullptr},
    {"quicktime_aac.mov", "H -f mov", true, true, nullptr},
    {"cut_short.mp4", "H -movflags +faststart -f mp4", true, true, kCut},
    {"cut_short_fragmented.mp4", "H -movflags frag_keyframe+empty_moov -f mp4", true, true, kCut},
    {"twos.mov", "M -c:a pcm_s16be -f mov", true, true, nullptr},
    {"sowt.mov", "M -c:a pcm_s16le -f mov", true, true, nullptr},
    {"raw.mov", "M -c:a pcm_u8 -f mov", true, true, nullptr},
    {"alaw.mov", "M -c:a pcm_alaw -f mov", true, true, nullptr},
    {"ulaw.mov", "M -c:a pcm_mulaw -f mov", true, true, nullptr},
    {"in24.mov", "M -c:a pcm_s24be -f mov", true, true, nullptr},
    {"in24_little.mov", "M -c:a pcm_s24le -f mov", true, true, nullptr},
    {"fl32_little.mov", "M -c:a pcm_f32le -f mov", true, true, nullptr},
    {"avdj.mov", "M -vtag AVDJ -c:a pcm_s16be -f mov", true, true, nullptr},
    {"mp3.mov", "M -c:a libmp3lame -f mov", true, true, nullptr},
    {"mp3.mp4", "M -c:a libmp3lame -f mp4", true, true, nullptr},
    {"h264_bframes_ac3.avi", "H -c:a ac3 -f avi", true, true, nullptr},
    {"mpeg4_bframes_mp3.avi", "H -c:v mpeg4 -c:a libmp3lame -f avi", true, true, nullptr},
    {"mpeg4_ac3_6ch.avi", "H -c:v mpeg4 -c:a ac3 -ac 6 -f avi", true, true, nullptr, true},
    {"ac3_6ch.mkv", "H -c:a ac3 -ac 6 -f matroska", true, true, nullptr, true},
    {"cut_short.mkv", "H -f matroska", true, true, kCut},
};

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// The file of the case, made in dir; empty when ffmpeg cannot make it.
std::string makeFile(const FileCase& c, const std::string& dir)
{
    std::string make = c.make;
    const std::string codecs = make[0] == 'H' ? kH264Aac : kMjpeg;
    make = codecs + make.substr(2);
    const std::string path = dir + c.name;
    const std::string whole = c.post ? path + ".whole" : path;
    if (runShell("ffmpeg -v error -y " + std::string(kInputs) + make + " " + quoted(whole) + " 2>&1").status != 0)
        return {};
    if (c.post) {
        std::string command = c.post;
        command.replace(command.find("IN"), 2, quoted(whole));
        if (command.find("NAME") != std::string::npos)
            command.replace(command.find("NAME"), 4, quoted(path.substr(path.rfind('/') + 1)));
        for (size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at))
            command.replace(at, 3, quoted(path));
        if (runShell(command + " 2>&1").status != 0)
            return {};
    }
    return path;
}

std::vector<std::string> column(const std::vector<std::string>& rows, size_t n)
{
    std::vector<std::string> out;
    for (const std::string& row : rows) {
        size_t at = 0;
        for (size_t i = 0; i < n && at != std::string::npos; ++i)
            at = row.find(' ', row.find_first_not_of(' ', at));
        if (at == std::string::npos)
            continue;
        at = row.find_first_not_of(' ', at);
        out.push_back(row.substr(at, row.find(' ', at) - at));
    }
    return out;
}

std::vector<std::string> ffmpegPictureMd5s(const std::string& path)
{
    std::vector<std::string> md5s;
    for (const std::string& line :
         lines(runShell("ffmpeg -v quiet -i " + quoted(path) + " -map 0:v:0 -pix_fmt yuv420p -f framemd5 -").out)) {
        if (!line.empty() && line[0] != '#')
            md5s.push_back(line.substr(line.rfind(' ') + 1));
    }
    return md5s;
}

std::string valueOf(const std::vector<std::string>& rows, const std::string& key)
{
    for (const std::string& row : rows) {
        if (row.rfind(key, 0) == 0)
            return row.substr(key.size());
    }
    return {};
}

TEST(Mp4Files, DecodeAsFfmpegAndReadBothWays)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = testing::TempDir() + "vq_mp4_files_";
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFile(c, dir);
        ASSERT_FALSE(path.empty());
        if (c.video) {
            const std::vector<std::string> md5s = column(lines(runTool("decode " + quoted(path) + " --md5").out), 3);
            const std::vector<std::string> expected = ffmpegPictureMd5s(path);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(md5s, expected);
        }
        if (c.audio) {
            const std::vector<std::string> out = lines(runTool("decode " + quoted(path) + " --audio").out);
            const std::string expected =
                runShell("ffmpeg -v quiet -i " + quoted(path) + " -map 0:a:0 " + (c.downMixed ? "-ac 2 " : "") +
                         "-f s16le - | md5sum | cut -d' ' -f1").out;
            EXPECT_EQ(valueOf(out, "audio_md5: ") + "\n", expected);
        }
        std::vector<std::string> forward = lines(runTool("frames " + quoted(path)).out);
        const std::vector<std::string> backward = lines(runTool("frames " + quoted(path) + " --backward").out);
        EXPECT_GT(forward.size(), 20u);
        std::reverse(forward.begin(), forward.end());
        EXPECT_EQ(backward, forward);
        std::remove(path.c_str());
        std::remove((path + ".whole").c_str());
        std::remove((path + ".mpd").c_str());
    }
}

// Edit lists of several edits, as editors that cut a file leave them (the
// same edits on both tracks): each edit shows its media at its place, what
// lies outside every edit is not shown, as in ffmpeg's reading. Each edit
// starts more than a second of media after the one before (ffmpeg decodes
// that second of sound again for its decoder's delay, which this engine does
// only once).
TEST(Mp4Files, EveryEditShowsItsMediaAsFfmpeg)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    using vqtooltest::Mp4Edit;
    const std::vector<std::vector<Mp4Edit>> layouts = {
        // Three edits, the later two starting inside groups of pictures and
        // between sound blocks.
        {{1.2, 0}, {1.0, 2.5}, {0.9, 4.65}},
        // An empty edit delays them.
        {{0.3, -1}, {1.3, 0.2}, {1.1, 2.97}},
        // One edit ending before the media does.
        {{2.0, 0}},
    };
    const std::string path = testing::TempDir() + "vq_mp4_edits.mp4";
    const std::string whole = path + ".whole";
    ASSERT_EQ(runShell("ffmpeg -v error -y " + std::string(kInputs) +
                       "-t 6 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -f mp4 " + quoted(whole) + " 2>&1")
                  .status,
              0);
    for (const std::vector<Mp4Edit>& edits : layouts) {
        SCOPED_TRACE(std::to_string(edits.size()) + " edits from " + std::to_string(edits[0].seconds));
        ASSERT_EQ(runShell("cp " + quoted(whole) + " " + quoted(path)).status, 0);
        ASSERT_TRUE(vqtooltest::RewriteMp4EditLists(path, {edits, edits}));
        const std::vector<std::string> decoded = lines(runTool("decode " + quoted(path) + " --md5").out);
        EXPECT_EQ(column(decoded, 3), ffmpegPictureMd5s(path));
        // Display times to the millisecond (ffprobe gives them in seconds).
        std::vector<long> times;
        for (const std::string& t : column(decoded, 0))
            times.push_back(std::stol(t));
        std::vector<long> expected;
        for (const std::string& line : lines(runShell("ffprobe -v error -select_streams v -show_entries "
                                                      "frame=best_effort_timestamp_time -of csv=p=0 " +
                                                      quoted(path))
                                                 .out)) {
            if (!line.empty())
                expected.push_back(std::lround(std::stod(line) * 1000));
        }
        ASSERT_EQ(times.size(), expected.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], expected[i], 1) << "picture " << i;
        const std::vector<std::string> out = lines(runTool("decode " + quoted(path) + " --audio").out);
        const std::string sound =
            runShell("ffmpeg -v quiet -i " + quoted(path) + " -map 0:a:0 -f s16le - | md5sum | cut -d' ' -f1").out;
        EXPECT_EQ(valueOf(out, "audio_md5: ") + "\n", sound);
        std::vector<std::string> forward = lines(runTool("frames " + quoted(path)).out);
        const std::vector<std::string> backward = lines(runTool("frames " + quoted(path) + " --backward").out);
        std::reverse(forward.begin(), forward.end());
        EXPECT_EQ(backward, forward);
    }
    std::remove(path.c_str());
    std::remove(whole.c_str());
}

// The turn is reported with the video stream (clockwise degrees).
TEST(Mp4Files, RotationIsReported)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = testing::TempDir() + "vq_mp4_rotation_";
    const FileCase c = {"rotated.mp4", "H -f mp4", true, false, kRotate90};
    const std::string path = makeFile(c, dir);
    ASSERT_FALSE(path.empty());
    const std::string video = valueOf(lines(runTool("info " + quoted(path)).out), "video: ");
    EXPECT_EQ(video.substr(video.find("config_bytes")), "config_bytes=0 rotation=270");
    std::remove(path.c_str());
    std::remove((path + ".whole").c_str());
}

} // namespace
