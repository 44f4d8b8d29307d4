// The transport-stream splitter on a file of fuzzed bytes: its scanner reads
// the file on a thread of its own while the walk reads pictures through a
// source with read faults.
#include "fuzz/splitter_walk.h"
#include "source/splitter_ts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VQFuzzInputFile(data, size, ".ts");
    if (!path.empty())
        VQFuzzSplitterWalk(VQTransportStreamSplitterCreate(path.c_str()), data, size);
    return 0;
}
