// The AVS engine on single access units: a valid sequence header and intra
// picture from the project's fixtures are decoded first, so that the input,
// one access unit, meets a decoder ready for pictures of every type. An
// input that begins with a sequence header brings its own opening unit (so
// that arithmetic-coded streams are reached too): its first unit is decoded
// first and the rest is the unit.
#include "fuzz/avs_common.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> gOpening;

std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The first unit of the smallest reference stream: its sequence header
    // and first intra picture.
    const char* dir = std::getenv("VQ_FUZZ_DATA");
    const std::string path = std::string(dir ? dir : VQ_SOURCE_DIR "/tests/data") + "/avs/qcif_qp63.avs";
    const std::vector<uint8_t> stream = readFile(path);
    const std::vector<VQFuzzUnit> units = VQFuzzAvsUnits(stream.data(), stream.size());
    if (units.empty()) {
        std::fprintf(stderr, "fuzz_avs_unit: cannot read %s\n", path.c_str());
        std::abort();
    }
    gOpening.assign(stream.begin() + static_cast<ptrdiff_t>(units[0].offset),
                    stream.begin() + static_cast<ptrdiff_t>(units[0].offset + units[0].length));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    AvsDecContext* ctx = nullptr;
    if (AvsDecCreate(&ctx) != kAvsOk)
        return 0;
    const bool ownOpening = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xB0;
    if (ownOpening) {
        const std::vector<VQFuzzUnit> units = VQFuzzAvsUnits(data, size);
        const size_t opening = units.size() > 1 ? units[1].offset : size;
        VQFuzzAvsDecode(ctx, data, opening);
        data += opening;
        size -= opening;
    } else {
        VQFuzzAvsDecode(ctx, gOpening.data(), gOpening.size());
    }
    VQFuzzAvsDecode(ctx, data, size);
    // Once more, so that the unit also meets its own pictures as references.
    VQFuzzAvsDecode(ctx, data, size);
    VQFuzzAvsDecode(ctx, nullptr, 0);
    AvsDecDestroy(ctx);
    return 0;
}
