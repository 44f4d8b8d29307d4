// VQConvertJob: one conversion into a VQG file on a thread of its own, so
// that the dialog stays responsive; it reports its progress and can be
// cancelled.
#pragma once

#include "player/vqplayer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Threads: the GUI thread calls every method; the conversion thread writes
// progress_ (atomics) and result_, and sets done_ last. result_ and code_
// are read only after Finished() returned true (done_ orders them).
class VQConvertJob {
public:
    VQConvertJob() = default;
    ~VQConvertJob() { Cancel(); }
    VQConvertJob(const VQConvertJob&) = delete;
    VQConvertJob& operator=(const VQConvertJob&) = delete;

    // Starts converting path (replacing an existing output when replace is
    // set); false while another conversion runs.
    bool Start(const std::string& path, bool replace);
    bool Running() const { return thread_.joinable(); }
    // True once the conversion ended; joins the thread then.
    bool Finished();
    // Read share of the input, 0..1000 (0 while the size is unknown), and
    // the bytes read.
    int32_t Permille() const;
    int64_t BytesRead() const { return progress_.read.load(); }
    // Asks the conversion to stop without waiting; it finishes with
    // kVQMediaConvertCancelled.
    void RequestCancel() { progress_.cancel = 1; }
    // Asks the conversion to stop and waits for it.
    void Cancel();

    // The outcome, after Finished(): kVQMediaOk or kVQMediaFail.
    int32_t Code() const { return code_; }
    const VQMediaConvertResult& Result() const { return result_; }
    const std::string& Path() const { return path_; }

private:
    std::thread thread_;
    VQMediaConvertProgress progress_;
    VQMediaConvertResult result_;
    int32_t code_ = kVQMediaFail;
    std::atomic<bool> done_{false};
    std::string path_;
};
