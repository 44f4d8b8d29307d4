// Rewrites the edit lists of an MP4 file as editors that cut a file leave
// them (ffmpeg writes one edit a track): each track's 'elst' gets the edits
// given, its media times counted from the first edit's media time of the
// file as written. The boxes around it (edts, trak, moov) grow with it;
// the movie box must come after the media data (ffmpeg's default), whose
// chunk offsets then stay.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vqtooltest {

struct Mp4Edit {
    double seconds; // length on the presentation time line
    double media; // where in the media it starts (seconds after the first edit's start); < 0: empty
};

namespace mp4edit {

inline uint32_t u32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3]
                              : 0;
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct Found {
    size_t at = 0;
    uint32_t size = 0;
    bool ok = false;
};

// The n-th box of the type inside [from, to).
inline Found child(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type, int n = 0)
{
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = u32(b, at);
        if (size < 8 || at + size > to)
            return {};
        if (std::memcmp(b.data() + at + 4, type, 4) == 0 && n-- == 0)
            return {at, size, true};
        at += size;
    }
    return {};
}

} // namespace mp4edit

// tracks[i] holds the edits of the file's i-th track; true when written.
inline bool RewriteMp4EditLists(const std::string& path, const std::vector<std::vector<Mp4Edit>>& tracks)
{
    using namespace mp4edit;
    std::vector<uint8_t> b;
    {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Found moov = child(b, 0, b.size(), "moov");
    const Found mdat = child(b, 0, b.size(), "mdat");
    if (!moov.ok || !mdat.ok || moov.at < mdat.at)
        return false;
    const Found mvhd = child(b, moov.at + 8, moov.at + moov.size, "mvhd");
    if (!mvhd.ok || b[mvhd.at + 8] != 0)
        return false;
    const double movieScale = u32(b, mvhd.at + 20);
    // From the last track back, so that the earlier ones stay where they are.
    for (size_t n = tracks.size(); n-- > 0;) {
        const Found moovNow = child(b, 0, b.size(), "moov");
        const Found trak = child(b, moovNow.at + 8, moovNow.at + moovNow.size, "trak", static_cast<int>(n));
        if (!trak.ok)
            return false;
        const Found edts = child(b, trak.at + 8, trak.at + trak.size, "edts");
        const Found mdia = child(b, trak.at + 8, trak.at + trak.size, "mdia");
        if (!edts.ok || !mdia.ok)
            return false;
        const Found mdhd = child(b, mdia.at + 8, mdia.at + mdia.size, "mdhd");
        const Found elst = child(b, edts.at + 8, edts.at + edts.size, "elst");
        if (!mdhd.ok || !elst.ok || b[mdhd.at + 8] != 0 || b[elst.at + 8] != 0 || u32(b, elst.at + 12) == 0)
            return false;
        const double scale = u32(b, mdhd.at + 20);
        const int64_t base = static_cast<int32_t>(u32(b, elst.at + 20));
        std::vector<uint8_t> box(16 + 12 * tracks[n].size(), 0);
        put32(box, 0, static_cast<uint32_t>(box.size()));
        box[4] = 'e';
        box[5] = 'l';
        box[6] = 's';
        box[7] = 't';
        put32(box, 12, static_cast<uint32_t>(tracks[n].size()));
        for (size_t i = 0; i < tracks[n].size(); ++i) {
            const Mp4Edit& e = tracks[n][i];
            put32(box, 16 + 12 * i, static_cast<uint32_t>(std::lround(e.seconds * movieScale)));
            const int64_t media = e.media < 0 ? -1 : base + std::llround(e.media * scale);
            put32(box, 20 + 12 * i, static_cast<uint32_t>(media));
            put32(box, 24 + 12 * i, 0x10000);
        }
        const int64_t grow = static_cast<int64_t>(box.size()) - elst.size;
        b.erase(b.begin() + static_cast<long>(elst.at), b.begin() + static_cast<long>(elst.at + elst.size));
        b.insert(b.begin() + static_cast<long>(elst.at), box.begin(), box.end());
        for (const Found& outer : {moovNow, trak, edts})
            put32(b, outer.at, static_cast<uint32_t>(outer.size + grow));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

} // namespace vqtooltest
