// AVS decode benchmark: single-threaded decode speed of the AVS engine on an
// elementary stream, with an md5 check of every picture and, beside it, the
// FFmpeg H.264 decoder's speed on a comparison stream.
#pragma once

#include <string>
#include <vector>

// args: FILE.avs [--md5 LIST] [--h264 FILE.h264] [--repeat N]. Prints
// `name: value unit` lines (speeds from the thread's CPU time, best of N
// runs, and from elapsed time); 0 on success, 1 on failure (unreadable input,
// a picture that differs from the md5 list), 2 on a usage error.
int VQBenchAvsDecode(const std::vector<std::string>& args);
