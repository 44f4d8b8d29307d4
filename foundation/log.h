// The process-wide day-file log: one line per call, one file per calendar day
// in a directory that the host sets. With no directory set nothing is written.
#pragma once

#include <cstdint>
#include <string>

void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Process settings, empty at start-up. An empty directory turns logging off.
// A directory longer than kLogDirectoryMaxBytes is refused: 0, the setting
// unchanged and *why (when given) saying so; 1 otherwise.
int32_t LogSetDirectory(const char* directory, std::string* why = nullptr);
void LogSetSource(const char* source);
std::string LogGetDirectory();

// Closes the open day file (the next line opens it again).
void LogClose();

// Creates a directory with all missing parents; both '/' and '\' separate.
// A trailing separator skips the final create. The result is not reported.
void MakeDirectoryPath(const std::string& path);

// Longest log directory: its day-file names ("/YYYY-MM-DD.txt") must fit
// the name buffer whole.
constexpr int kLogDirectoryMaxBytes = 1180;

// Longest line, CR LF and terminating zero included.
constexpr int kLogLineBytes = 1024;
