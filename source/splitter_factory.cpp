// Choosing and opening the splitter for a file name.
#include "source/splitter_base.h"

#include "source/splitter_avi.h"
#include "source/splitter_mkv.h"
#include "source/splitter_mp4.h"
#include "source/vqg_splitter.h"

#include <cstring>
#include <new>

namespace {

using SplitterMaker = std::unique_ptr<VQPlayerSplitterBase> (*)();

// The indexed containers. A null maker means the container's splitter is not
// part of this build: such files fail to open. Each splitter plugs its maker
// in here.
template <typename Splitter>
std::unique_ptr<VQPlayerSplitterBase> makeSplitter()
{
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) Splitter);
}

struct IndexedContainer {
    const char* extension;
    SplitterMaker make;
};
const IndexedContainer kIndexedContainers[] = {
    {"avi", makeSplitter<VQPlayerSplitterAVI>},
    {"mp4", makeSplitter<VQPlayerSplitterMP4>},
    {"mov", makeSplitter<VQPlayerSplitterMP4>},
    {"m4v", makeSplitter<VQPlayerSplitterMP4>},
    {"m4a", makeSplitter<VQPlayerSplitterMP4>},
    {"mkv", makeSplitter<VQPlayerSplitterMKV>},
};

std::unique_ptr<VQPlayerSplitterBase> makeVqgSplitter()
{
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) VQPlayerSplitterVQG);
}

std::unique_ptr<VQPlayerSplitterBase> makeSplitterFor(const char* extension)
{
    for (const IndexedContainer& container : kIndexedContainers) {
        if (std::strcmp(extension, container.extension) == 0)
            return container.make ? container.make() : nullptr;
    }
    return makeVqgSplitter();
}

} // namespace

const char* VQSplitterFileExtension(const char* name)
{
    if (!name)
        return "";
    const char* file = name;
    for (const char* at = name; *at; ++at) {
        if (*at == '/' || *at == '\\')
            file = at + 1;
    }
    const char* dot = std::strrchr(file, '.');
    return dot ? dot + 1 : "";
}

std::unique_ptr<VQPlayerSplitterBase> VQPlayerSplitterCreateByFileName(const char* name)
{
    std::unique_ptr<VQPlayerFileSourceBase> source = VQPlayerFileSourceCreate(name);
    if (!source)
        return nullptr;
    std::unique_ptr<VQPlayerSplitterBase> splitter = makeSplitterFor(VQSplitterFileExtension(name));
    if (!splitter)
        return nullptr;
    splitter->source = std::move(source);
    if (splitter->Open() != 0)
        return nullptr;
    return splitter;
}
