// `vqtool frames FILE [--backward] [--keys]`: one line per frame in the
// splitter's order.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int64_t extentOf(const VQMediaFile* file)
{
    VQMediaFileInfo info;
    VQMediaFileDescribe(file, &info);
    return info.extent;
}

// False once standard output has failed, which stops the listing.
bool printFrame(const VQMediaFrame& frame)
{
    const std::string md5 = VQMediaMd5Hex(frame.payload, static_cast<size_t>(frame.payloadBytes));
    std::printf("%lld %d %lld %d %d %d %s\n", static_cast<long long>(frame.position), frame.type,
                static_cast<long long>(frame.timestamp), frame.storedSize, frame.tag, frame.payloadBytes,
                md5.c_str());
    return !std::ferror(stdout);
}

// Every frame forwards from the start, or backwards from the end.
int32_t listFrames(VQMediaFile* file, bool backward)
{
    VQMediaFrame frame;
    if (backward)
        VQMediaFileSetPosition(file, extentOf(file));
    int32_t result;
    while ((result = backward ? VQMediaFileReadPrev(file, &frame) : VQMediaFileReadNext(file, &frame)) ==
           kVQMediaOk) {
        if (!printFrame(frame))
            return kVQMediaEnd; // standard output failed: reported at exit
    }
    return result;
}

// Key frames through the key-frame search: each one found is read and the
// position put back beside it, so that a key packet that fails to read is
// passed over instead of found again.
int32_t listKeyFrames(VQMediaFile* file, bool backward)
{
    VQMediaFrame found;
    VQMediaFrame frame;
    if (backward)
        VQMediaFileSetPosition(file, extentOf(file));
    int32_t result;
    while ((result = backward ? VQMediaFileFindPrevKey(file, &found) : VQMediaFileFindNextKey(file, &found)) ==
           kVQMediaOk) {
        const int32_t read = VQMediaFileReadNext(file, &frame);
        if (read == kVQMediaOk && frame.position == found.position) {
            if (!printFrame(frame))
                return kVQMediaEnd;
        } else if (read != kVQMediaOk && read != kVQMediaEnd)
            return read;
        VQMediaFileSetPosition(file, found.position);
        if (!backward && VQMediaFileSkip(file, &found) != kVQMediaOk)
            return kVQMediaEnd;
    }
    return result;
}

int runFrames(const std::vector<std::string>& args)
{
    std::vector<std::string> rest = args;
    const bool backward = VQToolTakeFlag(rest, "--backward");
    const bool keys = VQToolTakeFlag(rest, "--keys");
    if (rest.size() != 1 || rest[0].rfind("--", 0) == 0)
        return VQToolError("frames", "expects one FILE (see vqtool frames --help)", kVqToolUsage);
    const std::string& path = rest[0];
    VQMediaPtr<VQMediaFile> file = VQToolOpenFile("frames", path);
    if (!file)
        return kVqToolFailure;
    const int32_t result = keys ? listKeyFrames(file.get(), backward) : listFrames(file.get(), backward);
    std::fflush(stdout);
    if (result != kVQMediaEnd)
        return VQToolError(path, "reading failed (code " + std::to_string(result) + ")");
    return 0;
}

const VQToolCommand command(
    "frames", "list the frames of a media file",
    "usage: vqtool frames FILE [--backward] [--keys]\n\n"
    "One line per frame in the splitter's order:\n"
    "  position type timestamp stored_size tag payload_bytes payload_md5\n"
    "--backward reads from the end towards the start; --keys lists only key\n"
    "frames, through the key-frame search.\n",
    runFrames);

} // namespace
