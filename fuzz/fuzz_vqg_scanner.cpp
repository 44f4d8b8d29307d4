// The VQG scanner forwards and backwards, in chunks of sizes taken from the
// input's end: both directions must cut at exactly the start codes the bytes
// hold.
#include "fuzz/fuzz_common.h"
#include "source/vqg_packet.h"
#include "source/vqg_scanner.h"

#include <algorithm>
#include <vector>

namespace {

// The reference answer for both directions: a plain search with no state, so that chunk borders
// cannot affect it. Writing the bound as i + 4 <= size avoids the wrap that size - 4 would give on
// inputs shorter than four bytes.
std::vector<int64_t> startCodes(const uint8_t* data, size_t size)
{
    std::vector<int64_t> offsets;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xFA)
            offsets.push_back(static_cast<int64_t>(i));
    }
    return offsets;
}

int32_t chunkSize(VQFuzzChoices& choices)
{
    const uint8_t byte = choices.Byte();
    // Zero must not come back as a chunk size, since both loops would then stop advancing. It is
    // also what used-up choices give, so the rest of a long input goes in chunks of up to 4096
    // bytes.
    return byte == 0 ? 4096 : byte;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const int64_t end = static_cast<int64_t>(size);
    const std::vector<int64_t> expected = startCodes(data, size);
    VQFuzzChoices choices(data, size, 32);

    VQGScanner scanner;
    std::vector<int64_t> forward;
    const uint8_t* bytes = nullptr;
    int32_t n = 0;
    int64_t added = 0;
    while (added < end) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(chunkSize(choices), end - added));
        VQ_FUZZ_CHECK(scanner.AddChunk(data + added, chunk) == 1);
        added += chunk;
        // Packets are drained before the next chunk is added, because the offset is worked out
        // from the bytes added so far. With 100 bytes added and a Tail() of 40, the packet is
        // recorded at 60.
        while (scanner.NextPacket(&bytes, &n)) {
            VQFuzzTouch(bytes, n);
            forward.push_back(added - scanner.Tail());
        }
    }
    // The last packet has no start code after it to mark its end, so it is asked for separately
    // once the input has run out.
    if (scanner.Flush(&bytes, &n)) {
        VQFuzzTouch(bytes, n);
        forward.push_back(added - scanner.Tail());
    }
    VQ_FUZZ_CHECK(forward == expected);

    // The same scanner, emptied, backwards from the end.
    scanner.Reset(VQGScanner::kBackward);
    std::vector<int64_t> backward;
    // Chunks are taken from the end towards the front, each ending where the one before it began.
    // With 1000 bytes and sizes 200 and 50, they are 800 to 1000, then 750 to 800.
    for (int64_t chunkEnd = end; chunkEnd > 0;) {
        const int64_t start = std::max<int64_t>(0, chunkEnd - chunkSize(choices));
        VQ_FUZZ_CHECK(scanner.AddChunk(data + start, static_cast<int32_t>(chunkEnd - start)) == 1);
        while (scanner.PrevPacket(&bytes, &n)) {
            VQFuzzTouch(bytes, n);
            VQ_FUZZ_CHECK(n >= 4 && VQGHasStartCode(bytes));
            // Going backwards, the fixed point is the end of the input, not the count of bytes
            // added, so offsets are measured from there.
            backward.push_back(end - scanner.Tail());
        }
        chunkEnd = start;
    }
    // Packets were found last first; reversing puts them in the ascending order of the expected
    // list.
    std::reverse(backward.begin(), backward.end());
    VQ_FUZZ_CHECK(backward == expected);
    return 0;
}
