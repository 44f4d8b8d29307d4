// Opening an input by name without waiting in open() (a FIFO without a
// writer would block there), and the kind of file it names, which decides
// who may read it: splitters and converters read files by position, a stream
// feeder may also read a FIFO or a device from start to end.
#pragma once

#include "foundation/file_kind.h"

#include <cstdint>

// What name is, by stat: found without opening it. Missing when it cannot
// be found.
VQFileKind VQFileKindOf(const char* name);
// The kind as a message names it: "a regular file", "a directory", "a FIFO",
// "a character device", ...
const char* VQFileKindName(VQFileKind kind);
// True for the kinds with a size and positions: regular files and block
// devices.
bool VQFileKindIsSeekable(VQFileKind kind);

// Opens name read-only and close-on-exec without blocking in open(); the
// descriptor is then switched back to blocking reads, so a FIFO whose writer
// is there waits for its data and one without a writer reads as ended. -1
// (errno set) when it cannot be opened; otherwise *kind says what was opened
// and the caller owns the descriptor.
int VQOpenInputFile(const char* name, VQFileKind* kind);
// VQOpenInputFile for a file read by position only: any other kind is
// closed again and refused with -1 (errno EINVAL), *kind saying what it was.
int VQOpenSeekableFile(const char* name, VQFileKind* kind);
