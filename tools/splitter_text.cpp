// Opening files for the splitter commands and naming what they hold.
#include "tools/splitter_text.h"

#include "tools/command.h"

// Opens a file for a command, turning a failure into one error line and a null result. The
// container name in that message comes from the extension alone, not from the content. Codec
// numbers are turned into text separately.
std::string VQToolContainerName(const std::string& path)
{
    const std::string extension = VQMediaFileExtension(path.c_str());
    if (extension == "avi" || extension == "mkv" || extension == "mp4")
        return extension;
    // Other extensions of the same container: clip.m4a gives mp4.
    if (extension == "mov" || extension == "m4v" || extension == "m4a")
        return "mp4";
    return "vqg";
}

std::string VQToolCodecName(uint32_t codec)
{
    std::string name;
    // Highest byte first, skipping zero bytes: 0x72617720 gives "raw ", and the loop below trims
    // it to "raw".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((codec >> shift) & 0xFF);
        if (c != 0)
            name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::string VQToolNotAFile(const std::string& path)
{
    const VQMediaFileKind kind = VQMediaFileKindOf(path.c_str());
    // Empty also covers a missing name, so it does not prove that the file exists.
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
    // Tested before the general failure so that a directory is named as one, not reported as an
    // unreadable container.
    const std::string notAFile = VQToolNotAFile(path);
    if (!notAFile.empty()) {
        VQToolError(path, notAFile);
        return nullptr;
    }
    if (result != kVQMediaOk) {
        VQToolError(path, "cannot open as " + VQToolContainerName(path) + " (" + command + ")");
        return nullptr;
    }
    return VQMediaPtr<VQMediaFile>(file);
}
