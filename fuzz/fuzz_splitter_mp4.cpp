// The MP4 splitter on a file of fuzzed bytes: open, a random walk, whole
// passes both ways, with read faults.
#include "fuzz/splitter_walk.h"
#include "source/splitter_mp4.h"

#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VQFuzzSplitterWalk(std::unique_ptr<VQPlayerSplitterBase>(new (std::nothrow) VQPlayerSplitterMP4), data, size);
    return 0;
}
