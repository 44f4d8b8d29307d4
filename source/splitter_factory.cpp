// Choosing and opening the splitter for a file's content.
#include "source/splitter_base.h"

#include "source/splitter_avi.h"
#include "source/splitter_es.h"
#include "source/splitter_ps.h"
#include "source/splitter_ts.h"
#include "source/splitter_mkv.h"
#include "source/splitter_mp4.h"
#include "source/vqg_splitter.h"

#include <cstring>
#include <new>

namespace {

using SplitterMaker = std::unique_ptr<VQPlayerSplitterBase> (*)(VQContainer kind, const char* name);

// Fits a default-constructible splitter to the SplitterMaker signature. Kind and name go unused
// because such a splitter reads through the source it is given after construction; lack of memory
// comes out as null, which the opener turns into kSplitterOpenNoMemory.
template <typename Splitter>
std::unique_ptr<VQPlayerSplitterBase> makeSplitter(VQContainer, const char*)
{
    return std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) Splitter);
}

// The splitter of each kind; kinds without one fail with
// kSplitterOpenNoSplitter.
struct KindSplitter {
    VQContainer container;
    SplitterMaker make;
};
std::unique_ptr<VQPlayerSplitterBase> makeTransportStream(VQContainer, const char* name)
{
    return VQTransportStreamSplitterCreate(name);
}
std::unique_ptr<VQPlayerSplitterBase> makeProgramStream(VQContainer, const char* name)
{
    return VQProgramStreamSplitterCreate(name);
}

const KindSplitter kKindSplitters[] = {
    {VQContainer::VQG, makeSplitter<VQPlayerSplitterVQG>},
    {VQContainer::AVI, makeSplitter<VQPlayerSplitterAVI>},
    {VQContainer::MP4, makeSplitter<VQPlayerSplitterMP4>},
    {VQContainer::MKV, makeSplitter<VQPlayerSplitterMKV>},
    {VQContainer::TS, makeTransportStream},
    {VQContainer::PS, makeProgramStream},
    {VQContainer::H264, VQElementaryStreamSplitterCreate},
    {VQContainer::H265, VQElementaryStreamSplitterCreate},
    {VQContainer::MPEGVideo, VQElementaryStreamSplitterCreate},
    {VQContainer::MPEG4Video, VQElementaryStreamSplitterCreate},
    {VQContainer::AVS, VQElementaryStreamSplitterCreate},
};

// A linear search that gives null for a kind the table does not list, so supporting another kind
// takes a row in kKindSplitters and no change here.
SplitterMaker makerFor(VQContainer container)
{
    for (const KindSplitter& kind : kKindSplitters) {
        if (kind.container == container)
            return kind.make;
    }
    return nullptr;
}

// Running out of memory gives Unknown, so a caller cannot tell it from content the probe did not
// recognise.
VQContainer probeSource(VQPlayerFileSourceBase& source, const char* name)
{
    std::unique_ptr<uint8_t[]> head(new (std::nothrow) uint8_t[kContainerProbeBytes]);
    if (!head)
        return VQContainer::Unknown;
    source.SeekTo(0);
    int32_t got = 0;
    // One Read may return fewer bytes than asked, so the loop goes on until the buffer is full or
    // a read gives nothing. A file shorter than the buffer is probed on the bytes it has.
    while (got < kContainerProbeBytes) {
        const int32_t n = source.Read(head.get() + got, kContainerProbeBytes - got);
        if (n <= 0)
            break;
        got += n;
    }
    // The same source is handed on to the splitter, and the Matroska Open starts from the position
    // it finds, so the probe has to leave it at 0.
    source.SeekTo(0);
    return VQProbeContainer(head.get(), got, VQSplitterFileExtension(name)).container;
}

} // namespace

// Looks for the dot only after the last separator of either style: "a.b/movie" gives an empty
// text, "x/movie.part.mkv" gives "mkv". The result may point into name, so it must not be used
// after name is gone.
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

std::unique_ptr<VQPlayerSplitterBase> VQPlayerSplitterCreateByFileName(const char* name, int32_t* why,
                                                                       VQContainer* container)
{
    // Both out-parameters may be null; binding the references to locals then lets each path below
    // write without a test.
    int32_t ignored = 0;
    VQContainer ignoredKind = VQContainer::Unknown;
    int32_t& result = why ? *why : ignored;
    VQContainer& kind = container ? *container : ignoredKind;
    kind = VQContainer::Unknown;
    std::unique_ptr<VQPlayerFileSourceBase> source = VQPlayerFileSourceCreate(name);
    if (!source) {
        result = kSplitterOpenNoFile;
        return nullptr;
    }
    // Stays set when a later step fails, so that VQSplitterOpenFailureText can name the format.
    kind = probeSource(*source, name);
    if (kind == VQContainer::Unknown) {
        result = kSplitterOpenUnrecognised;
        return nullptr;
    }
    const SplitterMaker make = makerFor(kind);
    if (!make) {
        result = kSplitterOpenNoSplitter;
        return nullptr;
    }
    std::unique_ptr<VQPlayerSplitterBase> splitter = make(kind, name);
    if (!splitter) {
        result = kSplitterOpenNoMemory;
        return nullptr;
    }
    // Must come before Open, which reads through source. If Open fails, the splitter and the
    // source it now owns are freed on return.
    splitter->source = std::move(source);
    if (splitter->Open() != 0) {
        result = kSplitterOpenFailed;
        return nullptr;
    }
    result = kSplitterOpenOk;
    return splitter;
}

std::string VQSplitterOpenFailureText(int32_t why, VQContainer container)
{
    const std::string kind = VQContainerName(container);
    switch (why) {
    case kSplitterOpenOk:
        return "";
    case kSplitterOpenNoFile:
        return "no such file, or not a file read by position";
    case kSplitterOpenUnrecognised:
        return "unrecognised format";
    case kSplitterOpenNoSplitter:
        return "no reader for " + kind + " files";
    case kSplitterOpenNoMemory:
        return "out of memory";
    default:
        return "the " + kind + " reader refused it (damaged, or a form it does not read)";
    }
}

VQContainer VQProbeFile(const char* name)
{
    std::unique_ptr<VQPlayerFileSourceBase> source = VQPlayerFileSourceCreate(name);
    return source ? probeSource(*source, name) : VQContainer::Unknown;
}
