// An output file written under a temporary name beside its final name and
// renamed over it only when complete, so that a failed or interrupted write
// never leaves a partial file under the final name and an existing file keeps
// its contents until a whole new one replaces it. Outputs that are not
// regular files (a device such as /dev/null, a pipe) are written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum VQOutputFileResult : int32_t {
    kVQOutputOk = 0,
    kVQOutputExists = 1,      // the final name exists and replacing was not asked for
    kVQOutputCannotCreate = 2, // the temporary cannot be created
    kVQOutputWriteFailed = 3, // a write, the flush to disk or the rename failed
};

// Threads: one thread uses an output. The registry of live temporaries that
// VQOutputFileRemoveTemporaries reads is safe from any thread.
class VQOutputFile {
public:
    VQOutputFile() = default;
    // Abandons an output that was not committed.
    ~VQOutputFile();
    VQOutputFile(const VQOutputFile&) = delete;
    VQOutputFile& operator=(const VQOutputFile&) = delete;

    // Creates the temporary beside path. Without replace an existing path is
    // refused, here and again at Commit.
    int32_t Open(const std::string& path, bool replace);
    // Appends bytes; false once any write has failed (later writes do
    // nothing and Commit fails).
    bool Write(const void* bytes, size_t size);
    // Overwrites bytes already written, at offset from the start.
    bool WriteAt(int64_t offset, const void* bytes, size_t size);
    // Flushes the data to disk, closes the file and renames it over the final
    // name: kVQOutputOk, or a failure with the temporary removed.
    int32_t Commit();
    // Removes the temporary; the final name keeps what it held.
    void Abandon();

    bool IsOpen() const { return fd_ >= 0; }
    bool Failed() const { return failed_; }
    int64_t Written() const { return written_; }
    const std::string& Path() const { return path_; }
    // The name written to until Commit (the final name for outputs written
    // in place).
    const std::string& TemporaryPath() const { return temporary_; }

private:
    bool writeAll(const uint8_t* bytes, size_t size, int64_t offset);
    void closeFile();

    int fd_ = -1;
    std::string path_;
    std::string temporary_;
    bool inPlace_ = false;
    bool replace_ = false;
    bool failed_ = false;
    int32_t slot_ = -1;
    int64_t written_ = 0;
};

// Removes the temporaries of every output not yet committed or abandoned.
// Async-signal-safe: for a signal handler that then ends the process.
void VQOutputFileRemoveTemporaries();
