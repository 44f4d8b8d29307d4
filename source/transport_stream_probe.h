// Telling an MPEG-2 transport-stream file by its sync bytes, to choose the
// converter for a file.
#pragma once

#include <cstdint>

// 1 when the file's first bytes hold four sync bytes (0x47) a packet size
// apart - 188 or 204 bytes from offset 0, or 192 from offset 0 or 4 (BDAV's
// time code) - or, in a shorter file, as many as it holds (an empty file
// counts); 0 otherwise or when the file cannot be opened.
int32_t IsTransportStreamFile(const char* path);
