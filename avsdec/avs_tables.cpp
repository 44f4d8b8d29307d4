// Derives the 2D-VLC decoding tables (table switching, escape offsets) from
// the code tables.
#include "avsdec/avs_tables.h"

#include <cstdlib>

// Turns the raw level and run codes into decoding tables that answer by lookup: level, run,
// following table and escape offset. AvsTablesInit points each of the three sets at its own
// stretch of the shared table array and fills the set's magnitude map first, because the entries
// built next take their following table from that map.
AvsVlcTable g_avs_vlc[kAvsVlcTableCount];
AvsVlcSet g_avs_vlc_set[3];

namespace {

struct ClassLayout {
    int first;
    int count;
    int escapeOrder;
    // Just the first count slots of both arrays are read; the third layout fills the rest with
    // zeros.
    int orders[7];
    int classStart[7]; // smallest magnitude of each table class
};

// Table classes by the largest magnitude seen so far in the block.
constexpr ClassLayout kLayouts[3] = {
    {0, 7, 1, {2, 2, 2, 2, 2, 2, 2}, {0, 1, 2, 3, 5, 8, 11}},
    {7, 7, 0, {3, 2, 2, 2, 2, 2, 2}, {0, 1, 2, 3, 4, 7, 10}},
    {14, 5, 0, {2, 0, 1, 1, 0, 0, 0}, {0, 1, 2, 3, 5, 0, 0}},
};

} // namespace

void AvsTablesInit()
{
    for (int c = 0; c < 3; ++c) {
        const ClassLayout& layout = kLayouts[c];
        AvsVlcSet& set = g_avs_vlc_set[c];
        set.tables = &g_avs_vlc[layout.first];
        set.count = layout.count;
        set.escape_order = layout.escapeOrder;
        for (int m = 0; m < 32; ++m) {
            int cls = 0;
            for (int t = 0; t < layout.count; ++t)
                if (m >= layout.classStart[t])
                    cls = t;
            set.class_of_level[m] = uint8_t(cls);
        }
        for (int t = 0; t < layout.count; ++t) {
            const AvsVlcRawTable& raw = kAvsVlcRaw[layout.first + t];
            AvsVlcTable& table = g_avs_vlc[layout.first + t];
            table.order = layout.orders[t];
            table.max_run = 0;
            for (int r = 0; r < 32; ++r)
                table.ref_level[r] = 1;
            for (int code = 0; code < kAvsVlcCodes; ++code) {
                AvsVlcEntry& e = table.entry[code];
                e.level = raw.level[code];
                e.run = raw.run[code];
                e.reserved = 0;
                int mag = std::abs(int(e.level));
                int cls = set.class_of_level[mag > 31 ? 31 : mag];
                // The table index does not step back within a block. In the first layout magnitude
                // 4 maps to class 3, so table 1 leads to 3 while table 5 stays at 5.
                e.next = uint8_t(cls > t ? cls : t);
                if (e.level == 0 || e.run == kAvsVlcUnused)
                    continue;
                if (e.run > table.max_run)
                    table.max_run = e.run;
                // Ends up one above the largest magnitude coded for this run, or stays 1 for a run
                // without a code.
                if (mag + 1 > table.ref_level[e.run])
                    table.ref_level[e.run] = uint8_t(mag + 1);
            }
        }
    }
}
