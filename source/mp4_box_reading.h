// The box reading the MP4 splitter's files share: box headers, the bounded
// field reads of one box, tables, and the time arithmetic of the sample
// tables, movie fragments and edit lists.
#pragma once

#include "foundation/codec_id.h"
#include "source/buffered_reader.h"

#include <cstdint>
#include <vector>

namespace vqmp4 {

constexpr uint32_t boxType(const char (&text)[5])
{
    return VQFourCC(text);
}

constexpr uint32_t kBoxMoof = boxType("moof");
constexpr uint32_t kHandlerVideo = boxType("vide");
constexpr uint32_t kHandlerSound = boxType("soun");

// A composition offset: signed in version 1 boxes, and in version 0 boxes
// too when above 2^31 (QuickTime writers store negative offsets so).
inline int64_t compositionOffset(uint32_t value)
{
    return static_cast<int64_t>(static_cast<int32_t>(value));
}

// Reads of the fields of one box: a read that would pass the box's end, or
// the file's, fails.
class BoxFields {
public:
    BoxFields(VQBufferedReader& reader, int64_t end) : reader_(reader), end_(end) {}

    int64_t Left() const { return end_ - reader_.Position(); }
    bool U8(uint8_t* v) { return fits(1) && reader_.ReadU8(v); }
    bool U16(uint16_t* v) { return fits(2) && reader_.ReadBE16(v); }
    bool U32(uint32_t* v) { return fits(4) && reader_.ReadBE32(v); }
    bool U64(uint64_t* v) { return fits(8) && reader_.ReadBE64(v); }
    bool Bytes(void* out, int64_t n)
    {
        return fits(n) && n <= INT32_MAX && reader_.ReadExact(out, static_cast<int32_t>(n));
    }
    bool Skip(int64_t n)
    {
        if (!fits(n) || reader_.Position() + n > reader_.Size())
            return false;
        reader_.Skip(n);
        return true;
    }
    // A 32-bit time or duration, or a 64-bit one for version 1.
    bool Time(uint8_t version, uint64_t* v)
    {
        if (version == 1)
            return U64(v);
        uint32_t t = 0;
        if (!U32(&t))
            return false;
        *v = t;
        return true;
    }

private:
    bool fits(int64_t n) const { return n >= 0 && reader_.Position() + n <= end_; }

    VQBufferedReader& reader_;
    int64_t end_;
};

inline int64_t clampTime(unsigned __int128 t)
{
    return t > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
}

// Reads count table rows of rowBytes each; fails when the box cannot hold them.
template <typename Row, typename ReadRow>
bool readTable(BoxFields& fields, uint32_t count, int64_t rowBytes, std::vector<Row>* table, ReadRow readRow)
{
    if (static_cast<int64_t>(count) * rowBytes > fields.Left())
        return false;
    table->clear();
    table->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Row row{};
        if (!readRow(&row))
            return false;
        table->push_back(row);
    }
    return true;
}

} // namespace vqmp4

// A box header read from the file.
struct VQMp4Box {
    uint32_t type = 0;
    uint64_t size = 0; // 0: to the end of the file
    int64_t start = 0;
    int64_t bodyStart = 0;
    int64_t end = 0;
};

namespace vqmp4 {

// A box header at the reader's position: size and type, then the 64-bit
// size when the size is 1.
template <typename BoxRecord>
bool readBoxHeader(VQBufferedReader& reader, BoxRecord* box)
{
    box->start = reader.Position();
    uint32_t size = 0;
    if (!reader.ReadBE32(&size) || !reader.ReadBE32(&box->type))
        return false;
    box->size = size;
    if (size == 1 && !reader.ReadBE64(&box->size))
        return false;
    box->bodyStart = reader.Position();
    box->end = box->size > static_cast<uint64_t>(INT64_MAX - box->start)
                   ? INT64_MAX
                   : box->start + static_cast<int64_t>(box->size);
    return true;
}


// The boxes inside a sample entry, from the reader's position to the entry's
// end; found is called with each box's type, body start and end. A box
// header that cannot be read fails; a box running past the entry ends the
// scan.
template <typename Found>
bool scanEntryBoxes(VQBufferedReader& reader, int64_t end, Found found)
{
    while (reader.Position() + 8 <= end) {
        struct {
            uint32_t type;
            uint64_t size;
            int64_t start, bodyStart, end;
        } child{};
        if (!readBoxHeader(reader, &child))
            return false;
        if (child.end > end || child.end < child.bodyStart || child.size == 0)
            return true;
        if (!found(child.type, child.bodyStart, child.end))
            return false;
        reader.SeekTo(child.end);
    }
    return true;
}

} // namespace vqmp4
