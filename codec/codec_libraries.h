// Loading of the run-time loaded codec libraries (FFmpeg and x264), without
// their headers: what the application, the tools and the tests call before
// any player exists.
#pragma once

// Loading looks in this directory only (for both FFmpeg and x264) when the
// variable is set; tests point it at an empty directory to run the engine
// without codec libraries.
constexpr const char* kVQCodecLibDirVariable = "VQ_CODEC_LIB_DIR";

// Loads the five FFmpeg libraries (avutil, swscale, swresample, avcodec,
// avformat). Failures are only logged. Runs on the application's thread
// before any player exists; calling it again does nothing more.
void LoadCodecLibraries();

// Loads the x264 library. Failures are only logged.
void LoadEncoderLibrary();
