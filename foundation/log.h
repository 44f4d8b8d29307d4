// The process-wide day-file log: one line per call, one file per calendar day
// in a directory that the host sets. With no directory set nothing is written.
#pragma once

#include <string>

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Process settings, empty at start-up. An empty directory turns logging off.
void LogSetDirectory(const char* directory);
void LogSetSource(const char* source);
std::string LogGetDirectory();

// Closes the open day file (the next line opens it again).
void LogClose();

// Creates a directory with all missing parents; both '/' and '\' separate.
// A trailing separator skips the final create. The result is not reported.
void MakeDirectoryPath(const std::string& path);

// Longest line, CR LF and terminating zero included.
constexpr int kLogLineBytes = 1024;
