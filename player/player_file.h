// VQPlayerFile: plays a local file through a splitter. Its worker thread
// reads and decodes ahead, applies the application's requests and carries
// out the trick play: steps both ways, fast and slow play, and reverse play,
// which decodes each group forwards from its key frame and shows it
// backwards.
#pragma once

#include "foundation/thread.h"
#include "player/player_base.h"
#include "player/reverse_cache.h"

#include <memory>

// Threads and locks (order: README "Locks"; the base's comment lists the
// shared fields): the application writes requests (state, speed, and
// pendingSeekMode with pendingSeekTarget) under the base's state lock; the
// worker copies them under it and applies them with it released. The timer
// thread reports the end (OnEndOfStream) with the timer's lock held; it
// takes the state lock only to set the request and calls the application
// after releasing it. Steps, seeks, resyncs and the reverse build suspend
// the player's timer client while the worker presents on its own; needsResync
// and reverse are the worker's.
class VQPlayerFile : public VQPlayerBase {
public:
    VQPlayerFile();
    ~VQPlayerFile() override;

    void DeliverPicture(VQPictureNode* holder) override;
    void OnEndOfStream() override;
    int32_t IsStopping() override { return worker.stop.load(); }
    int32_t AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> splitter) override;
    int32_t OpenFile(const char* name) override;
    int32_t Start() override;
    int32_t Seek(int64_t ms, int32_t mode) override;
    int32_t GetPosition(int64_t* out, int32_t ignored) override;
    int32_t GetDuration(int64_t* out, int32_t ignored) override;
    void Close() override;
    // The worker's body.
    virtual void ThreadMain();

    int32_t needsResync = 0;
    int32_t pendingSeekMode = 0;
    int64_t pendingSeekTarget = 0;
    std::unique_ptr<VQReverseCache> reverse;
    VQThread worker;

protected:
    void ApplySeek();
    void ApplyState();
    // Leaves the splitter just before the last key frame strictly before the
    // picture at (t, p); the key frame found is described in *key.
    void PositionBefore(int64_t t, int64_t p, VQFrame* key);
    void Resync();
    void StepForward();
    void StepBack();
    void FinishAtEnd();
    int32_t BuildReverse();
    // Reports the end: requests Pause, clears endSent, tells the callback.
    void ReportEnd();
    // Sets requestedState to Pause unless the application asked for
    // something new since `applied` was taken.
    void SettleRequest(int32_t applied);
    // Reads and decodes one frame for the trick-play loops: 0 decoded or
    // skipped, E_VQ_END at the end, another negative value on an error.
    int32_t ReadAndDecode(VQFrame* frame);
};
