// The raw elementary-stream splitter on a file of fuzzed bytes: the first
// byte chooses the stream kind (H.264, H.265, MPEG video, MPEG-4 Part 2,
// AVS), the rest is the file its scanner reads on a thread of its own while
// the walk reads pictures through a source with read faults.
#include "fuzz/splitter_walk.h"
#include "source/splitter_es.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const VQContainer kKinds[] = {VQContainer::H264, VQContainer::H265, VQContainer::MPEGVideo,
                                         VQContainer::MPEG4Video, VQContainer::AVS};
    const VQContainer kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const std::string path = VQFuzzInputFile(data + 1, size - 1, ".es");
    if (!path.empty())
        VQFuzzSplitterWalk(VQElementaryStreamSplitterCreate(kind, path.c_str()), data + 1, size - 1);
    return 0;
}
