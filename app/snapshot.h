// Snapshot files: Windows bitmap files named "PlayerSnapshot%02d.bmp".
#pragma once

#include "player/vqplayer.h"

#include <cstdint>
#include <string>

// The snapshot directory: $VQ_SNAPSHOT_DIR, else the current directory.
std::string SnapshotDirectory();

// Writes bitmap as a 24-bit BMP file in directory under the first free name
// "PlayerSnapshot%02d.bmp" from *number on; an existing file is never
// replaced. On success *number is the one after the number used and *path
// the file written. 1 on success, 0 on failure (nothing left behind).
int32_t SaveSnapshot(const VQSnapshotBitmap& bitmap, const std::string& directory, int32_t* number,
                     std::string* path);

// Reads a 24-bit bottom-up BMP file back; 1 on success.
int32_t LoadBitmapFile(const std::string& path, VQSnapshotBitmap* bitmap);
