// Telling an MPEG-2 transport-stream file by its sync bytes, to choose the
// converter for a file.
#pragma once

#include <cstdint>

// 1 when every byte at offsets 0, 188, 376 and 564 that lies within the
// file's first 752 bytes is 0x47 (an empty file counts); 0 otherwise or when
// the file cannot be opened.
int32_t IsTransportStreamFile(const char* path);
