// Opening files for the splitter commands and naming what they hold.
#include "tools/splitter_text.h"

#include "tools/command.h"

std::string VQToolContainerName(const std::string& path)
{
    return VQMediaProbeFile(path.c_str());
}

std::string VQToolCodecName(uint32_t codec)
{
    return codec == 0 ? std::string() : VQMediaCodecName(codec);
}

std::string VQToolNotAFile(const std::string& path)
{
    const VQMediaFileKind kind = VQMediaFileKindOf(path.c_str());
    if (kind == VQMediaFileKind::Missing || VQMediaFileKindIsSeekable(kind))
        return "";
    return std::string("is ") + VQMediaFileKindName(kind);
}

VQMediaPtr<VQMediaFile> VQToolOpenFile(const std::string& command, const std::string& path)
{
    VQMediaFile* file = nullptr;
    const int32_t result = VQMediaFileOpen(path.c_str(), &file);
    if (result == kVQMediaNoSuchFile) {
        VQToolError(path, "no such file");
        return nullptr;
    }
    const std::string notAFile = VQToolNotAFile(path);
    if (!notAFile.empty()) {
        VQToolError(path, notAFile);
        return nullptr;
    }
    if (result == kVQMediaUnrecognised || result == kVQMediaEmptyFile) {
        VQToolError(path, std::string(VQMediaResultText(result)) + " (" + command + ")");
        return nullptr;
    }
    if (result != kVQMediaOk) {
        VQToolError(path, "cannot open as " + VQToolContainerName(path) + " (" + command + ")");
        return nullptr;
    }
    return VQMediaPtr<VQMediaFile>(file);
}
