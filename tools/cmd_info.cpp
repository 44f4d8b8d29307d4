// `vqtool info FILE`: what the splitter factory finds in a file: container,
// duration, extent, frame counts and the stream descriptions.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Figures gathered before anything is printed, so the text and JSON forms report the same values.
// The zero defaults matter because countFrames adds to the counters and never resets them.
struct Info {
    std::string container;
    int64_t duration = 0;
    int64_t extent = 0;
    int64_t frames = 0;
    int64_t keyFrames = 0;
};

// One "key=value" or JSON member list per stream.
struct Field {
    std::string name;
    std::string value;
    // True makes jsonObject write the value as a JSON string, false writes it bare, which suits
    // only numbers. textLine ignores it.
    bool quoted;
};

// The order of the list is the order of the output in both forms. The rate is quoted because a
// fraction such as 25/1 is not a JSON number.
std::vector<Field> videoFields(const VQMediaVideoStream& v)
{
    std::vector<Field> fields = {
        {"codec", VQToolCodecName(v.codec), true},
        {"width", std::to_string(v.width), false},
        {"height", std::to_string(v.height), false},
        {"rate_mode", std::to_string(v.rateMode), false},
        {"rate", std::to_string(v.rateNumerator) + "/" + std::to_string(v.rateDenominator), true},
        {"frame_duration", std::to_string(v.frameDuration), false},
        {"config_bytes", std::to_string(v.configBytes), false}};
    // Only turned pictures name their turn.
    if (v.rotation != 0)
        fields.push_back({"rotation", std::to_string(v.rotation), false});
    return fields;
}

// Has no optional entries, unlike the video list: a described audio stream gives these five
// fields, whatever their values.
std::vector<Field> audioFields(const VQMediaAudioStream& a)
{
    return {{"codec", VQToolCodecName(a.codec), true},
            {"sample_format", std::to_string(a.sampleFormat), false},
            {"channel_layout", std::to_string(a.channelLayout), false},
            {"sample_rate", std::to_string(a.sampleRate), false},
            {"config_bytes", std::to_string(a.configBytes), false}};
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a byte above 0x7F would otherwise widen to a negative int, pass
        // the wrong range test and print as eight hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Holds the backslash, the u, four digits and the terminating zero, seven bytes in
            // all; a byte value never needs more than four digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Joins the fields with single spaces, as in "width=640 height=480"; the empty test keeps a space
// from leading the line.
std::string textLine(const std::vector<Field>& fields)
{
    std::string out;
    for (const Field& f : fields)
        out += (out.empty() ? "" : " ") + f.name + "=" + f.value;
    return out;
}

std::string jsonObject(const std::vector<Field>& fields)
{
    std::string out = "{";
    for (const Field& f : fields) {
        // The string already holds the opening brace, so a size above 1 means that a field came
        // before and a comma is due. An empty list gives {}.
        out += (out.size() > 1 ? ", " : "") + jsonString(f.name) + ": " + (f.quoted ? jsonString(f.value) : f.value);
    }
    return out + "}";
}

// Reads on from the file's current position and leaves it where reading stopped, so the totals
// cover the whole file only on a freshly opened one.
void countFrames(VQMediaFile* file, Info* info)
{
    VQMediaFrame frame;
    while (VQMediaFileReadNext(file, &frame) == kVQMediaOk) {
        ++info->frames;
        // Key frames are counted in both totals, so keyFrames never exceeds frames.
        if (VQMediaFrameIsKey(frame.type))
            ++info->keyFrames;
    }
}

int runInfo(const std::vector<std::string>& args)
{
    std::vector<std::string> rest = args;
    const bool json = VQToolTakeFlag(rest, "--json");
    // After the flag is taken out, exactly the file name must remain. rfind from position 0 is a
    // prefix test, so a mistyped option standing alone is a usage error instead of a file to open.
    if (rest.size() != 1 || rest[0].rfind("--", 0) == 0)
        return VQToolError("info", "expects one FILE (see vqtool info --help)", kVqToolUsage);
    const std::string& path = rest[0];
    VQMediaPtr<VQMediaFile> file = VQToolOpenFile("info", path);
    if (!file)
        return kVqToolFailure;

    // Counted first: a file indexed while it is read knows its duration and
    // extent once every frame was read.
    Info info;
    countFrames(file.get(), &info);
    VQMediaFileInfo description;
    VQMediaFileDescribe(file.get(), &description);
    info.container = VQToolContainerName(path);
    info.duration = description.duration;
    info.extent = description.extent;
    // A reference into description, which must therefore stay alive until the stream fields are
    // printed.
    const VQMediaStreams& format = description.streams;
    const bool video = format.hasVideo;
    const bool audio = format.hasAudio;

    if (json) {
        // The object is left open here so that the video and audio members can be appended when
        // present; the closing brace comes from the printf format.
        std::string out = "{\"container\": " + jsonString(info.container) +
                          ", \"duration_ms\": " + std::to_string(info.duration) +
                          ", \"extent\": " + std::to_string(info.extent) +
                          ", \"frames\": " + std::to_string(info.frames) +
                          ", \"key_frames\": " + std::to_string(info.keyFrames);
        if (video)
            out += ", \"video\": " + jsonObject(videoFields(format.video));
        if (audio)
            out += ", \"audio\": " + jsonObject(audioFields(format.audio));
        std::printf("%s}\n", out.c_str());
        return 0;
    }
    // Same keys and order as the JSON form, so a figure added to one has to be added to the other
    // and to the usage text.
    std::printf("container: %s\n", info.container.c_str());
    std::printf("duration_ms: %lld\n", static_cast<long long>(info.duration));
    std::printf("extent: %lld\n", static_cast<long long>(info.extent));
    std::printf("frames: %lld\n", static_cast<long long>(info.frames));
    std::printf("key_frames: %lld\n", static_cast<long long>(info.keyFrames));
    if (video)
        std::printf("video: %s\n", textLine(videoFields(format.video)).c_str());
    if (audio)
        std::printf("audio: %s\n", textLine(audioFields(format.audio)).c_str());
    return 0;
}

// runInfo is reached through this object, which is constructed during static initialisation.
const VQToolCommand command(
    "info", "container, duration, frame counts and streams of a media file",
    "usage: vqtool info FILE [--json]\n\n"
    "Opens FILE with the engine's splitter factory and prints `key: value` lines:\n"
    "container, duration_ms, extent, frames and key_frames (counted by reading the\n"
    "whole file forwards), and a video: and an audio: line for each described\n"
    "stream. --json prints one JSON object with the same keys.\n"
    "duration_ms is the time of the last frame from the first; a player's duration\n"
    "adds the time the last picture is shown (one frame).\n",
    runInfo);

} // namespace
