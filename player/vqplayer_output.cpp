// Output files through the embedding header: the engine's output file behind
// an opaque handle.
#include "player/vqplayer.h"

#include "foundation/output_file.h"

#include <new>

// Carries an output file through open, writes, commit and close, with the engine's file object
// inside the handle. A failed open frees the handle and leaves the caller's pointer null, so there
// is nothing to close. Close deletes the handle and does not commit by itself.
struct VQMediaOutput {
    VQOutputFile file;
};

int32_t VQMediaOutputOpen(const char* path, bool replace, VQMediaOutput** output)
{
    if (!path || !output)
        return kVQMediaFail;
    *output = nullptr;
    auto* opened = new (std::nothrow) VQMediaOutput();
    if (!opened)
        return kVQMediaNoMemory;
    const int32_t result = opened->file.Open(path, replace);
    if (result != kVQOutputOk) {
        delete opened;
        return result == kVQOutputExists ? kVQMediaOutputExists : kVQMediaCannotWrite;
    }
    *output = opened;
    return kVQMediaOk;
}

int32_t VQMediaOutputWrite(VQMediaOutput* output, const void* bytes, size_t size)
{
    // A null pointer is accepted for a write of 0 bytes.
    if (!output || (size > 0 && !bytes))
        return kVQMediaFail;
    return output->file.Write(bytes, size) ? kVQMediaOk : kVQMediaWriteFailed;
}

int32_t VQMediaOutputCommit(VQMediaOutput* output)
{
    if (!output)
        return kVQMediaFail;
    const int32_t result = output->file.Commit();
    // An existing file can be reported here as well as at the open, so callers have to handle that
    // result at both steps.
    if (result == kVQOutputExists)
        return kVQMediaOutputExists;
    return result == kVQOutputOk ? kVQMediaOk : kVQMediaWriteFailed;
}

void VQMediaOutputClose(VQMediaOutput* output)
{
    delete output;
}

void VQMediaRemovePendingOutputs()
{
    VQOutputFileRemoveTemporaries();
}
