// The walk every splitter target makes: open the input as a file (with a
// read fault chosen by the input's last bytes), then a random walk of reads,
// peeks, key-frame finds, seeks and positions in both directions, then a
// whole pass forwards and one backwards that must come to an end.
#pragma once

#include "fuzz/fuzz_common.h"
#include "source/memory_source.h"
#include "source/splitter_base.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <memory>

inline void VQFuzzSplitterWalk(std::unique_ptr<VQPlayerSplitterBase> splitter, const uint8_t* data,
                               size_t size)
{
    if (!splitter)
        return;
    VQFuzzChoices choices(data, size, 64);
    auto source = std::make_unique<VQMemoryFileSource>(data, size);
    const uint8_t fault = choices.Byte();
    const int64_t faultOffset = size ? choices.U32() % size : 0;
    switch (fault & 0x7) {
    case 1: source->SetFault(VQMemoryFileSource::Fault::FailFrom, faultOffset); break;
    case 2: source->SetFault(VQMemoryFileSource::Fault::ShortOnce, faultOffset); break;
    case 3: source->SetFault(VQMemoryFileSource::Fault::ShortAlways, faultOffset); break;
    default: break;
    }
    source->Open("fuzz");
    splitter->source = std::move(source);
    if (splitter->Open() != 0) {
        splitter->Close();
        return;
    }
    VQ_FUZZ_CHECK(splitter->extent >= 0);
    VQFuzzTouch(splitter->mediaFormat);

    VQFrame frame;
    for (int step = 0; step < 48 && choices.Left(); ++step) {
        VQFramePrepare(&frame);
        const uint8_t op = choices.Byte();
        int32_t result = 0;
        switch (op % 12) {
        case 0: result = splitter->ReadNextFrame(&frame); break;
        case 1: result = splitter->PeekNextFrame(&frame); break;
        case 2: result = splitter->ReadNextKeyFrame(&frame); break;
        case 3: result = splitter->FindNextKeyFrame(&frame); break;
        case 4: result = splitter->ReadPrevFrame(&frame); break;
        case 5: result = splitter->PeekPrevFrame(&frame); break;
        case 6: result = splitter->ReadPrevKeyFrame(&frame); break;
        case 7: result = splitter->FindPrevKeyFrame(&frame); break;
        case 8: result = splitter->SeekTime(static_cast<int32_t>(choices.U32()) % 1000000); break;
        case 9:
            result = splitter->SetPosition(splitter->extent ? choices.U32() % (splitter->extent + 1) : 0);
            break;
        case 10: result = splitter->SetPosition(static_cast<int32_t>(choices.U32())); break;
        case 11:
            result = splitter->PeekNextFrame(&frame);
            if (result == 0)
                result = splitter->SkipFrame(&frame);
            break;
        }
        // A skip's frame is the splitter's no longer: only reads and peeks
        // are looked at.
        if (result == 0 && op % 12 != 11)
            VQFuzzTouch(frame);
    }

    // Every frame moves the position, so a pass cannot deliver more frames
    // than the file has bytes or index entries.
    const int64_t bound = std::max<int64_t>(splitter->extent, static_cast<int64_t>(size)) + 2;
    splitter->SetPosition(0);
    int64_t count = 0;
    for (;; ++count) {
        VQ_FUZZ_CHECK(count <= bound);
        VQFramePrepare(&frame);
        if (splitter->ReadNextFrame(&frame) != 0)
            break;
        VQFuzzTouch(frame);
    }
    for (count = 0;; ++count) {
        VQ_FUZZ_CHECK(count <= bound);
        VQFramePrepare(&frame);
        if (splitter->ReadPrevFrame(&frame) != 0)
            break;
        VQFuzzTouch(frame);
    }
    splitter->Close();
}

// The input as a file of its own, for the splitters whose scanner opens the
// file again by name (one file per process, rewritten for every input);
// empty when it cannot be written.
inline std::string VQFuzzInputFile(const uint8_t* data, size_t size, const char* suffix)
{
    const std::string path = "/tmp/vq-fuzz-" + std::to_string(::getpid()) + suffix;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok ? path : std::string();
}
