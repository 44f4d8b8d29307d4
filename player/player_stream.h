// The stream players: frames or VQG packets pushed by the caller, kept
// flattened in a byte ring that the player's worker reads and decodes.
// VQPlayerStreamRealTime drops frames when it falls behind;
// VQPlayerStreamFile makes the caller wait instead.
#pragma once

#include "foundation/thread.h"
#include "player/frame_ring.h"
#include "player/player_base.h"
#include "source/vqg_packet.h"
#include "source/vqg_scanner.h"

#include <atomic>
#include <memory>
#include <mutex>

// Frame flag of the record FinishStream queues (a frame of type 0).
constexpr uint32_t kVQFrameEndOfStream = kVQHeaderEndOfStream;

// Threads and locks (order: README "Locks"; the base's comment lists its
// own shared fields):
// - feedLock_ guards scanner, packet_, keyCount, lostVideo, soundAlone,
//   firstTimestamp and streamOffset. One feeding thread at a time calls the pushes (PushBytes,
//   PushPacket, PushFrame, QueueFrame, FinishStream), and ResetStream comes
//   from the application or Close; each takes feedLock_ once for its whole
//   duration and works through the *Locked helpers, and MakeRoom runs with
//   it held. A feeder waiting for room holds it while it sleeps.
// - ringLock_ (taken through LockRing) guards ring and ringLimit; it is held
//   for one Put or Take, or for the whole real-time clean-up.
// - the worker (ThreadMain) takes ringLock_ to take a frame and the base's
//   state lock to apply requests; it holds neither while it decodes.
// - Close stops the worker first, so a feeder waiting for room sees
//   IsStopping and returns; Close then takes feedLock_ to reset the stream.
// - the timer thread presents pictures and paces the player; OnEndOfStream
//   takes no player lock.
class VQPlayerStreamBase : public VQPlayerBase {
public:
    explicit VQPlayerStreamBase(int32_t kind);
    ~VQPlayerStreamBase() override;

    void OnEndOfStream() override;
    int32_t IsStopping() override { return worker.stop.load(); }
    int32_t OpenFormat(const VQMediaFormat& format) override;
    // A null description: key packets will bring one.
    int32_t OpenFormat(const VQMediaFormat* format);
    // The stream has pictures still to be described (a program with a video
    // stream whose first key frame has not come): before Start.
    void ExpectPictures();
    int32_t Start() override;
    int32_t SetRingLimit(int32_t limit) override;
    int32_t IsDrained() override;
    int32_t PushBytes(const VQData& bytes) override;
    int32_t PushPacket(const VQData& packet) override;
    int32_t PushFrame(const VQPacket* packet, const VQMediaFormat* format) override;
    int32_t QueueFrame(const VQFrame& frame) override;
    void ResetStream() override;
    void Close() override;
    // Deals with a frame that found no room: 1 when it is now queued or
    // dropped, 0 when the caller should sleep and try again.
    virtual int32_t MakeRoom(const VQFrame& frame) = 0;
    // Takes the requested state and speed as the kind allows.
    virtual void ApplyState() = 0;
    // The worker's body.
    virtual void ThreadMain();

    // Marks the end of the pushed stream: the scanner's last packet is cut,
    // and once the worker has taken every frame queued before, it drains the
    // pictures the video decoder still holds back, waits (while playing)
    // until the sound has been heard to its last sample, and queues an end
    // marker, whose presentation reports OnEndOfStream. The next frame pushed must be
    // a key frame again. Waits for room like the file kind; 0 when the player
    // stops first.
    int32_t FinishStream();

    int32_t ringLimit = 0;
    int32_t keyCount = 0;
    // A video frame was pushed since the stream began (queued or not): its
    // end without a decoded picture is a failure (kVQPlayerNoPicture).
    std::atomic<bool> videoPushed{false};
    // picturesDelivered when the last stream ended (worker thread).
    int64_t deliveredAtEnd = 0;
    // A video frame was lost since the last one queued: the next one queued
    // carries kVQHeaderAfterGap, so that presentation does not take the
    // distance across the gap for the frame spacing.
    bool lostVideo = false;
    // The stream was opened with a description of sound and no video: a
    // ring opened by a sound frame needs no room for pictures.
    bool soundAlone = false;
    // The sound waits for the stream's first picture to be shown (or for a
    // full sound queue), so that the sound and the picture of the same time
    // start together; not for a stream opened as sound alone. Set before
    // Start, read by the worker.
    std::atomic<bool> holdSound{true};
    int64_t firstTimestamp = -1;
    int64_t streamOffset = 0;
    std::unique_ptr<VQGScanner> scanner;
    VQFrameRing ring;
    VQThread worker;

    // Holds the ring's lock for the scope of the returned guard.
    std::unique_lock<std::mutex> LockRing() { return std::unique_lock<std::mutex>(ringLock_); }

protected:
    // Whether keyCount lets a frame of this type in.
    bool Accepts(int32_t type) const;
    // Drops a frame that cannot be queued; a dropped reference frame makes
    // the stream wait for the next key frame. Always 1.
    int32_t DropFrame(const VQFrame& frame, const char* why);
    // Notes a video frame that will never be queued.
    void NoteLost(int32_t type);
    // Ring lock held: Put, marking a video frame that follows a lost one.
    int32_t PutFrame(const VQFrame& frame);
    // Ring lock held: when the frame can never fit the ring as it is and the
    // ring is empty, replaces the storage by one sized for it. 1 when the
    // frame fits the storage now.
    int32_t FitStorage(const VQFrame& frame);

private:
    // PushPacket and QueueFrame with feedLock_ already held.
    int32_t pushPacketLocked(const VQData& bytes);
    int32_t queueFrameLocked(const VQFrame& frame);

    // Takes one record and copies its bytes into the worker's buffers:
    // 1 a frame is ready, 0 none, -1 one was taken but could not be copied.
    int32_t takeFrame(VQFrame* frame, VQBuffer* payload, VQBuffer* raw, VQBuffer* formatBytes);
    void decodeTaken(VQFrame& frame, const VQBuffer& formatBytes, VQMediaFormat* description);
    void finishDecoding();
    void finishSound();
    // The sound is held back for the first picture.
    bool soundHeld() const;

    std::mutex feedLock_;
    std::mutex ringLock_;
    VQGPacket packet_; // the packet PushPacket parses into
};

class VQPlayerStreamRealTime : public VQPlayerStreamBase {
public:
    VQPlayerStreamRealTime() : VQPlayerStreamBase(kVQPlayerStreamRealTime) {}
    ~VQPlayerStreamRealTime() override { Close(); }

    void OnTimerInterval(int32_t slot, void* client, int32_t elapsedMs) override;
    // Never makes the caller wait: takes every record out, keeps the audio
    // frames and the frames with a stream description, drops the rest, and
    // lets the new frame in by the acceptance rule of a restarted stream.
    int32_t MakeRoom(const VQFrame& frame) override;
    // A live stream plays at normal speed whatever is requested.
    void ApplyState() override;

private:
    // Kept records (4-byte length, flat bytes) during the clean-up.
    VQBuffer kept_;
};

class VQPlayerStreamFile : public VQPlayerStreamBase {
public:
    VQPlayerStreamFile() : VQPlayerStreamBase(kVQPlayerStreamFile) {}
    ~VQPlayerStreamFile() override { Close(); }

    void OnTimerInterval(int32_t slot, void* client, int32_t elapsedMs) override;
    // Queues the frame once there is room; the feeder waits until then.
    int32_t MakeRoom(const VQFrame& frame) override;
    // Idle to StepForward are taken; reverse states and StepBack are ignored.
    void ApplyState() override;
};
