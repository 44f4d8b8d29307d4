// VQG packets that the fuzz targets found to break a reader, kept as they
// were found (minimised).
#include "source/vqg_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A capture-time record holding a time near the lowest 64-bit value: its
// conversion to calendar fields overflowed.
TEST(VqgPacketRegressions, CaptureTimeAtTheEndOfTheRange)
{
    const std::vector<uint8_t> packet = {0x00, 0x00, 0x01, 0xFA, 0x12, 0x4D, 0x00, 0x01, 0x01, 0xE1, 0x00, 0x01, 0x00, 0x35, 0x00, 0xBC, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xFF, 0x00, 0x01, 0x00, 0x35};
    VQGPacket parsed;
    VQGParsePacket(&parsed, packet.data(), static_cast<int32_t>(packet.size()));
    std::vector<uint8_t> copy = packet;
    VQGPacket inPlace;
    VQGParsePacketInPlace(&inPlace, copy.data(), static_cast<int32_t>(copy.size()));
    SUCCEED();
}

} // namespace
