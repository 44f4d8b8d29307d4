// Opening files for the splitter commands and naming what they hold.
#include "tools/splitter_text.h"

#include "tools/command.h"

#include <sys/stat.h>

std::string VQToolContainerName(const std::string& path)
{
    const std::string extension = VQSplitterFileExtension(path.c_str());
    if (extension == "avi" || extension == "mkv" || extension == "mp4")
        return extension;
    return "vqg";
}

std::string VQToolCodecName(uint32_t codec)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((codec >> shift) & 0xFF);
        if (c != 0)
            name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::unique_ptr<VQPlayerSplitterBase> VQToolOpenSplitter(const std::string& command, const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        VQToolError(path, "no such file");
        return nullptr;
    }
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    if (!splitter || !splitter->opened) {
        VQToolError(path, "cannot open as " + VQToolContainerName(path) + " (" + command + ")");
        return nullptr;
    }
    return splitter;
}
