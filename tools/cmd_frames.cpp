// `vqtool frames FILE [--backward] [--keys]`: one line per frame in the
// splitter's order.
#include "tools/command.h"
#include "tools/splitter_text.h"

#include "foundation/md5.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void printFrame(const VQFrame& frame)
{
    const VQData& payload = frame.packet.payload;
    const std::string md5 = VQMd5Hex(payload.data, payload.data ? static_cast<size_t>(payload.len) : 0);
    std::printf("%lld %d %lld %d %d %d %s\n", static_cast<long long>(frame.position), frame.packet.type,
                static_cast<long long>(frame.packet.timestamp), frame.storedSize, frame.tag,
                payload.data ? payload.len : 0, md5.c_str());
}

// Every frame forwards from the start, or backwards from the end.
int32_t listFrames(VQPlayerSplitterBase* splitter, bool backward)
{
    VQFrame frame;
    VQFramePrepare(&frame);
    if (backward)
        splitter->SetPosition(splitter->extent);
    int32_t result;
    while ((result = backward ? splitter->ReadPrevFrame(&frame) : splitter->ReadNextFrame(&frame)) == 0)
        printFrame(frame);
    return result;
}

// Key frames through the key-frame search: each one found is read and the
// position put back beside it, so that a key packet that fails to read is
// passed over instead of found again.
int32_t listKeyFrames(VQPlayerSplitterBase* splitter, bool backward)
{
    VQFrame found;
    VQFrame frame;
    VQFramePrepare(&found);
    VQFramePrepare(&frame);
    if (backward)
        splitter->SetPosition(splitter->extent);
    int32_t result;
    while ((result = backward ? splitter->FindPrevKeyFrame(&found) : splitter->FindNextKeyFrame(&found)) == 0) {
        const int32_t read = splitter->ReadNextFrame(&frame);
        if (read == 0 && frame.position == found.position)
            printFrame(frame);
        else if (read != 0 && read != E_VQ_END)
            return read;
        splitter->SetPosition(found.position);
        if (!backward && splitter->SkipFrame(&found) != 0)
            return E_VQ_END;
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
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQToolOpenSplitter("frames", path);
    if (!splitter)
        return kVqToolFailure;
    const int32_t result = keys ? listKeyFrames(splitter.get(), backward) : listFrames(splitter.get(), backward);
    std::fflush(stdout);
    if (result != E_VQ_END)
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
