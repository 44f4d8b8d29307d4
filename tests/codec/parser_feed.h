// Feeding a parser a stream piece by piece and collecting the frames it cuts,
// for the parser tests.
#pragma once

#include "codec/parser_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// One frame a parser cut: its bytes, its type and its index.
struct Cut {
    std::vector<uint8_t> bytes;
    int32_t type;
    int32_t index;
};

// Feeds the stream in pieces of chunk bytes, taking frames after every piece
// (through the order queue when ordered); flushes at the end when asked.
inline std::vector<Cut> CutStream(VQPlayerParserBase& parser, const std::vector<uint8_t>& stream,
                                  size_t chunk, bool flush, bool ordered = false)
{
    std::vector<Cut> cuts;
    VQPacket packet;
    auto take = [&] {
        while (ordered ? GetOrderedFrame(&parser, &packet) : parser.GetFrame(&packet)) {
            cuts.push_back({std::vector<uint8_t>(packet.payload.data,
                                                 packet.payload.data + packet.payload.len),
                            packet.type, packet.index});
        }
    };
    for (size_t at = 0; at < stream.size(); at += chunk) {
        const size_t n = std::min(chunk, stream.size() - at);
        EXPECT_EQ(parser.PutData(stream.data() + at, static_cast<int32_t>(n)), 1);
        take();
    }
    if (flush) {
        parser.Flush();
        take();
    }
    return cuts;
}
