// vq_fuzz_seeds MEDIA OUT: builds the seed corpora of the fuzz targets,
// OUT/<target>/, from the media files in MEDIA (the project's fixtures and
// the small files scripts/fuzz makes with vqtool and ffmpeg): whole files for
// the splitters, demuxer and engines, and the records cut out of them for
// the targets that read one record.
#include "fuzz/avs_common.h"
#include "source/es_descriptor.h"
#include "source/frame_flat.h"
#include "source/splitter_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main before the first seed is written; writeSeed builds each target's directory
// under it.
fs::path gOut;
// Counts writeSeed calls across the whole run; main prints it and turns zero into a failing exit
// code.
int gWritten = 0;

Bytes readFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened comes back as
    // an empty vector, which main skips.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seed name is the only key within a target: a second seed of the same name replaces the
// first, so callers add suffixes such as ".sps" or ".3" when one media file gives several records.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path dir = gOut / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++gWritten;
}

// Puts selector bytes before the data, for targets that take their choice of codec, stream kind or
// record type from the front of the input.
Bytes prefixed(std::initializer_list<uint8_t> prefix, const uint8_t* bytes, size_t size)
{
    Bytes out(prefix);
    out.insert(out.end(), bytes, bytes + size);
    return out;
}

// Keeps a seed small by cutting it to its first `size` bytes; a shorter input comes back whole.
Bytes head(const Bytes& bytes, size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(size, bytes.size())));
}

// Offsets of 00 00 01 start codes.
std::vector<size_t> startCodes(const Bytes& s)
{
    std::vector<size_t> at;
    // The bound leaves at least one byte after the code, so callers may read the type byte at
    // offset + 3 without a check of their own. A code in the last three bytes of the file is not
    // reported.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            at.push_back(i);
            // Together with the loop's own step this resumes after the 01. For 00 00 00 01 the
            // match is at the second zero, so the extra leading zero falls to the unit before.
            i += 2;
        }
    }
    return at;
}

// The unit from the start code at `from` to the next start code.
Bytes unitAt(const Bytes& s, const std::vector<size_t>& codes, size_t k)
{
    // The last unit has no following code and runs to the end of the file. `k` must be a valid
    // index into `codes`.
    const size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
    return Bytes(s.begin() + static_cast<ptrdiff_t>(codes[k]), s.begin() + static_cast<ptrdiff_t>(end));
}

// The body of the first box of the type in an MP4 file (found by its name).
Bytes boxBody(const Bytes& s, const char* type)
{
    // Starts at 4 because the box's size field is the four bytes before its type.
    for (size_t i = 4; i + 4 <= s.size(); ++i) {
        if (std::memcmp(&s[i], type, 4) != 0)
            continue;
        // The size is big-endian and counts the 8 header bytes too. With size 20 and the type at
        // 100, the box starts at 96 and the body is bytes 104 to 115. Widening to size_t first
        // keeps a top byte of 0x80 or more from overflowing an int shift.
        const size_t size = size_t{s[i - 4]} << 24 | size_t{s[i - 3]} << 16 | size_t{s[i - 2]} << 8 | s[i - 1];
        // The four letters can also turn up inside other data; a match whose size does not fit in
        // the file is passed over and the search goes on. A box of size 8 gives an empty body,
        // which callers treat like a missing box.
        if (size >= 8 && i - 4 + size <= s.size())
            return Bytes(s.begin() + static_cast<ptrdiff_t>(i + 4),
                         s.begin() + static_cast<ptrdiff_t>(i - 4 + size));
    }
    return {};
}

void vqgSeeds(const std::string& name, const Bytes& file)
{
    writeSeed("fuzz_splitter_vqg", name, head(file, 64 << 10));
    writeSeed("fuzz_vqg_scanner", name, head(file, 16 << 10));
    writeSeed("fuzz_stream_push", name, head(file, 64 << 10));
    // The first packets one by one, for the packet parser.
    std::vector<size_t> packets;
    // Packets are cut at the bytes 00 00 01 FA, each running up to the next such mark; anything
    // before the first mark is left out.
    for (size_t i = 0; i + 4 <= file.size(); ++i)
        if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0xFA)
            packets.push_back(i);
    for (size_t k = 0; k < packets.size() && k < 8; ++k) {
        const size_t end = k + 1 < packets.size() ? packets[k + 1] : file.size();
        writeSeed("fuzz_vqg_packet", name + "." + std::to_string(k),
                  Bytes(file.begin() + static_cast<ptrdiff_t>(packets[k]),
                        file.begin() + static_cast<ptrdiff_t>(end)));
    }
}

// Flattened frames of a VQG file, as the stream players' ring holds them.
void flatSeeds(const fs::path& path)
{
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    if (!splitter)
        return;
    VQFrame frame;
    for (int k = 0; k < 6; ++k) {
        VQFramePrepare(&frame);
        // Zero means a frame was read; any other result ends the loop, so a short file simply
        // gives fewer than six seeds.
        if (splitter->ReadNextFrame(&frame) != 0)
            break;
        // The block is sized by VQFrameFlatSize before flattening, the same pairing
        // fuzz_frame_unflatten uses when it flattens a restored frame.
        Bytes block(static_cast<size_t>(VQFrameFlatSize(frame)));
        if (VQFrameFlatten(frame, block.data(), static_cast<int32_t>(block.size())))
            writeSeed("fuzz_frame_unflatten", path.filename().string() + "." + std::to_string(k), block);
    }
}

void avsSeeds(const std::string& name, const Bytes& file)
{
    // The leading 4 picks AVS in fuzz_splitter_es's kind list, and the 1 below picks AVS in
    // fuzz_parsers' codec list. Reordering either list means changing these bytes too.
    writeSeed("fuzz_splitter_es", name, prefixed({4}, file.data(), std::min<size_t>(file.size(), 64 << 10)));
    writeSeed("fuzz_avs_stream", name, head(file, 16 << 10));
    writeSeed("fuzz_parsers", name, prefixed({1}, file.data(), std::min<size_t>(file.size(), 32 << 10)));
    const std::vector<VQFuzzUnit> units = VQFuzzAvsUnits(file.data(), file.size());
    // Units of the QCIF streams fit the opening the unit target decodes;
    // units of the arithmetic-coded twins come behind their own opening.
    const auto unitBytes = [&](size_t k) {
        return Bytes(file.begin() + static_cast<ptrdiff_t>(units[k].offset),
                     file.begin() + static_cast<ptrdiff_t>(units[k].offset + units[k].length));
    };
    const bool twin = name.find("_aec") != std::string::npos;
    if (name.rfind("qcif", 0) == 0) {
        // In a twin, unit 0 is the opening itself, so the loop starts at 1 and every seed is unit
        // 0 followed by unit k. Other streams give each unit alone, starting at 0.
        for (size_t k = twin ? 1 : 0; k < units.size() && k < 12; ++k) {
            Bytes seed = twin ? unitBytes(0) : Bytes();
            const Bytes unit = unitBytes(k);
            seed.insert(seed.end(), unit.begin(), unit.end());
            writeSeed("fuzz_avs_unit", name + "." + std::to_string(k), seed);
        }
    }
    const std::vector<size_t> codes = startCodes(file);
    // B0 is the AVS sequence header's start code value. Only a file that begins its first unit
    // with it gives a header seed.
    if (!codes.empty() && file[codes[0] + 3] == 0xB0) {
        const Bytes header = unitAt(file, codes, 0);
        writeSeed("fuzz_config_readers", name + ".seqhdr", prefixed({5}, header.data(), header.size()));
    }
}

void h264Seeds(const std::string& name, const Bytes& file)
{
    // Written without a selector byte, unlike the fuzz_parsers seeds, because this target's codec
    // is fixed when it is built.
    writeSeed("fuzz_parser_h264", name, file);
    const std::vector<size_t> codes = startCodes(file);
    for (size_t k = 0; k < codes.size(); ++k) {
        // The low five bits of the byte after the start code are the H.264 NAL type, and 7 is a
        // sequence parameter set: 0x67 & 0x1F = 7. Only the first one is kept.
        if ((file[codes[k] + 3] & 0x1F) == 7) {
            const Bytes sps = unitAt(file, codes, k);
            writeSeed("fuzz_config_readers", name + ".sps", prefixed({0}, sps.data(), sps.size()));
            break;
        }
    }
}

void h265Seeds(const std::string& name, const Bytes& file)
{
    writeSeed("fuzz_parser_h265", name, file);
    const std::vector<size_t> codes = startCodes(file);
    for (size_t k = 0; k < codes.size(); ++k) {
        // H.265 keeps the NAL type in the six bits above the lowest one, and 33 is a sequence
        // parameter set: 0x42 >> 1 = 0x21 = 33.
        if (((file[codes[k] + 3] >> 1) & 0x3F) == 33) {
            const Bytes sps = unitAt(file, codes, k);
            writeSeed("fuzz_config_readers", name + ".sps", prefixed({6}, sps.data(), sps.size()));
            break;
        }
    }
}

void mp4Seeds(const std::string& name, const Bytes& file)
{
    writeSeed("fuzz_splitter_mp4", name, file);
    // Each record for fuzz_config_readers goes behind its own leading byte: 1 for avcC, 7 for
    // hvcC, 2 for esds here, 0, 5 and 6 in the functions above.
    const Bytes avcc = boxBody(file, "avcC");
    if (!avcc.empty())
        writeSeed("fuzz_config_readers", name + ".avcc", prefixed({1}, avcc.data(), avcc.size()));
    const Bytes hvcc = boxBody(file, "hvcC");
    if (!hvcc.empty())
        writeSeed("fuzz_config_readers", name + ".hvcc", prefixed({7}, hvcc.data(), hvcc.size()));
    const Bytes esds = boxBody(file, "esds");
    // Strictly more than 4, so that at least one descriptor byte remains once the version and
    // flags are dropped.
    if (esds.size() > 4) {
        // Version and flags come before the descriptor.
        writeSeed("fuzz_config_readers", name + ".esds", prefixed({2}, esds.data() + 4, esds.size() - 4));
        VQEsDescriptor descriptor;
        if (ReadEsDescriptor(esds.data() + 4, static_cast<int32_t>(esds.size() - 4), &descriptor) &&
            descriptor.decoderConfig.specificInfo.len > 0) {
            // The same decoder-specific bytes are stored twice, behind 3 and behind 4, so both of
            // those choices start from real data.
            const VQBuffer& info = descriptor.decoderConfig.specificInfo;
            writeSeed("fuzz_config_readers", name + ".dsi3",
                      prefixed({3}, info.data, static_cast<size_t>(info.len)));
            writeSeed("fuzz_config_readers", name + ".dsi4",
                      prefixed({4}, info.data, static_cast<size_t>(info.len)));
        }
    }
}

void elementarySeeds(const std::string& name, const std::string& ext, const Bytes& file)
{
    // The raw-stream splitter's target: a kind byte (its list's order), then the file.
    const struct {
        const char* ext;
        uint8_t kind;
    } kRawKinds[] = {{".h264", 0}, {".hevc", 1}, {".m1v", 2}, {".m2v", 2}, {".m4v", 3}};
    // Extensions outside the table, such as the raw audio ones, write nothing here. Both .m1v and
    // .m2v map to 2 because the splitter has one kind for MPEG video.
    for (const auto& raw : kRawKinds) {
        if (ext == raw.ext)
            writeSeed("fuzz_splitter_es", name, prefixed({raw.kind}, file.data(), std::min<size_t>(file.size(), 64 << 10)));
    }
    if (ext == ".h264")
        h264Seeds(name, file);
    else if (ext == ".hevc")
        h265Seeds(name, file);
    else if (ext == ".m1v")
        writeSeed("fuzz_parsers", name, prefixed({2}, file.data(), file.size()));
    else if (ext == ".m2v")
        writeSeed("fuzz_parsers", name, prefixed({3}, file.data(), file.size()));
    else if (ext == ".m4v") {
        // The 2, 3 and 4 in these branches are indexes into fuzz_parsers' codec table: MPG1, MPG2
        // and MPG4.
        writeSeed("fuzz_parsers", name, prefixed({4}, file.data(), file.size()));
        // The configuration: everything before the first picture.
        size_t end = file.size();
        for (size_t at : startCodes(file)) {
            // B6 starts a picture in MPEG-4 Part 2. The cut falls just before its start code;
            // without any picture, `end` stays at the file size and the whole file is the seed.
            if (file[at + 3] == 0xB6) {
                end = at;
                break;
            }
        }
        writeSeed("fuzz_config_readers", name + ".vol", prefixed({4}, file.data(), end));
    } else if (ext == ".alaw" || ext == ".mulaw" || ext == ".s16") {
        const uint8_t codec = ext == ".alaw" ? 1 : ext == ".mulaw" ? 3 : 0;
        const uint8_t sampleFormat = ext == ".s16" ? 1 : 0;
        // Four bytes lead the samples: an .alaw file gets 1, 0, 4, 0 here and 2, 1, 3, 2 in its
        // ".stereo" seed.
        writeSeed("fuzz_audio_decoders", name, prefixed({codec, sampleFormat, 4, 0}, file.data(), file.size()));
        writeSeed("fuzz_audio_decoders", name + ".stereo",
                  prefixed({static_cast<uint8_t>(codec + 1), 1, 3, 2}, file.data(), file.size()));
        // Only A-law goes to the parsers as well: their codec table has an entry for it, at 0, and
        // none for the other two.
        if (ext == ".alaw")
            writeSeed("fuzz_parsers", name, prefixed({0}, file.data(), file.size()));
    }
}

} // namespace

// Lists the media files, then hands each to the seed functions by its extension, which is matched
// exactly, case included. An extension nobody handles gives no seeds and no error.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vq_fuzz_seeds MEDIA OUT\n");
        return 2;
    }
    gOut = argv[2];
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argv[1]))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory order is unspecified, so sorting fixes which of two files with the same name in
    // different folders is written last and stays. Listing everything first also keeps seeds
    // written during the run out of the input when OUT lies inside MEDIA.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        const std::string ext = path.extension().string();
        const Bytes file = readFile(path);
        if (file.empty())
            continue;
        if (ext == ".vqg") {
            vqgSeeds(name, file);
            flatSeeds(path);
        } else if (ext == ".avs") {
            avsSeeds(name, file);
        } else if (ext == ".avi") {
            writeSeed("fuzz_splitter_avi", name, file);
        } else if (ext == ".mkv") {
            writeSeed("fuzz_splitter_mkv", name, file);
        } else if (ext == ".mp4") {
            mp4Seeds(name, file);
        } else if (ext == ".mpg" || ext == ".vob") {
            writeSeed("fuzz_splitter_ps", name, head(file, 64 << 10));
        } else if (ext == ".ts") {
            writeSeed("fuzz_demuxer_ts", name, file);
            writeSeed("fuzz_splitter_ts", name, head(file, 64 << 10));
        } else {
            elementarySeeds(name, ext, file);
        }
    }
    std::printf("seeds: %d\n", gWritten);
    // A run that wrote no seeds returns 1, so a calling script notices an empty or wrong MEDIA
    // directory; wrong usage returns 2.
    return gWritten > 0 ? 0 : 1;
}
