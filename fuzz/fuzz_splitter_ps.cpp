// The program-stream splitter on a file of fuzzed bytes: its scanner reads
// the file on a thread of its own while the walk reads pictures and sound
// through a source with read faults.
#include "fuzz/splitter_walk.h"
#include "source/splitter_ps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VQFuzzInputFile(data, size, ".mpg");
    if (!path.empty())
        VQFuzzSplitterWalk(VQProgramStreamSplitterCreate(path.c_str()), data, size);
    return 0;
}
