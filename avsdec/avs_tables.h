// Tables of the AVS1-P2 video syntax and decoding process, and the 2D-VLC
// decoding tables derived from them once per process.
#pragma once

#include <cstdint>

constexpr int kAvsVlcTableCount = 19;
constexpr int kAvsVlcCodes = 59;       // code numbers 0..58 index the tables
constexpr int kAvsVlcEscapeCode = 59;  // code numbers from here on are escapes
constexpr int kAvsVlcUnused = 255;     // run value of a code no entry uses

struct AvsVlcRawTable {
    int8_t level[kAvsVlcCodes];
    uint8_t run[kAvsVlcCodes];
};

extern const AvsVlcRawTable kAvsVlcRaw[kAvsVlcTableCount];
extern const uint8_t kAvsCbpIntra[64];
extern const uint8_t kAvsCbpInter[64];
extern const uint8_t kAvsZigzagScan[64];
extern const uint8_t kAvsFieldScan[64];
extern const uint16_t kAvsDequant[64];
extern const uint8_t kAvsDequantShift[64];
extern const uint8_t kAvsChromaQp[64];
extern const uint8_t kAvsAlpha[64];
extern const uint8_t kAvsBeta[64];
extern const uint8_t kAvsTc[64];

// The three table classes of residual blocks.
enum AvsVlcClass { kAvsVlcIntra, kAvsVlcInter, kAvsVlcChroma };

struct AvsVlcEntry {
    int8_t level;     // signed level; 0 is the end of block
    uint8_t run;      // zeros before the coefficient; kAvsVlcUnused: invalid
    uint8_t next;     // table index after this coefficient
    uint8_t reserved;
};

// One decoding table: the entries, the Exp-Golomb order of its code numbers,
// and the escape offsets (RefLevel per run up to max_run).
struct AvsVlcTable {
    AvsVlcEntry entry[kAvsVlcCodes];
    uint8_t ref_level[32];
    int max_run;
    int order;
};

// A class of tables: the first table, its count, the escape-value order and
// the table index that follows a coefficient of magnitude m (m clipped).
struct AvsVlcSet {
    const AvsVlcTable* tables;
    int count;
    int escape_order;
    uint8_t class_of_level[32];
};

// Filled by AvsTablesInit (once, from AvsDspInit's caller); read-only after.
extern AvsVlcTable g_avs_vlc[kAvsVlcTableCount];
extern AvsVlcSet g_avs_vlc_set[3];

void AvsTablesInit();

// Table index for a coefficient of magnitude level in a class.
inline int AvsVlcClassOf(const AvsVlcSet& set, uint32_t level)
{
    return set.class_of_level[level > 31 ? 31 : level];
}
