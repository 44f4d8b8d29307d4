// The player callbacks of `vqtool play` and `vqtool stream`: counts and, when
// asked, prints every callback as one line (milliseconds since start first),
// and lets the script wait for state changes, pictures and the end.
#pragma once

#include "player/vqplayer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class VQToolPlayEvents : public VQPlayerCB {
public:
    explicit VQToolPlayEvents(bool print);

    void OnDrawPicture(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawWindow(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnDrawNavigation(cairo_t*, const VQPicture&, const VQRect&, int32_t) override {}
    void OnStateChanged(int32_t oldState, int32_t newState, int32_t oldSpeed, int32_t newSpeed,
                        int32_t user) override;
    void OnAudioDecoded(const VQAudioBlock&, int32_t) override {}
    void OnPictureDecoded(const VQPicture&, int32_t) override {}
    void OnPicturePresent(const VQPicture& picture, int32_t user) override;
    void OnEndOfStream(int32_t user) override;

    // With printing: `<ms> request <script command>` before the command runs.
    void PrintRequest(const char* script);

    struct Counts {
        int64_t states = 0;
        int64_t presented = 0;
        int64_t ends = 0;
    };
    Counts Snapshot();
    // Waits until pred(counts) holds or the deadline passes; true when it held.
    template <typename Pred>
    bool WaitUntil(Pred pred, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return cond_.wait_until(guard, deadline, [&] { return pred(counts_); });
    }
    int64_t ElapsedMs() const;

private:
    bool print_;
    std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
    std::condition_variable cond_;
    Counts counts_;
};
