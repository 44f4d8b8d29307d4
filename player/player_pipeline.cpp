// The decoding pipeline every player kind shares: components, the four
// holders that carry a frame's description through the video decoder, the
// picture pool, sound into the audio renderer, flushing and the end marker.
#include "player/player_base.h"

#include "codec/audio_decoder.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/load_lib.h"
#include "foundation/timer.h"
#include "player/player_manager.h"
#include "render/audio_render_base.h"
#include "source/splitter_base.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int32_t kPollMs = 16;
// Holders are named to the decoder by a small token (not their address),
// which survives decoders that carry only 32 bits of the timestamp.
constexpr int32_t kHolderTokenBase = 0x51000;

// How long a live stream's sound waits for room in a full queue before it is
// restarted: far longer than any block takes to be heard.
constexpr auto kLiveSoundStallLimit = std::chrono::milliseconds(1000);

void sleepPoll()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

// The player's failure for an audio renderer's.
int32_t playerFailureOf(int32_t audioFailure)
{
    switch (audioFailure) {
    case kVQAudioSinkUnknown:
        return kVQPlayerSoundSinkUnknown;
    case kVQAudioOutputFailed:
        return kVQPlayerSoundOutputFailed;
    case kVQAudioNoMemory:
        return kVQPlayerNoMemory;
    default:
        return kVQPlayerFine;
    }
}

// Closes the decoder before its handle is dropped. A null handle, or a handle without an object,
// is accepted.
template <typename T>
void releaseDecoder(std::unique_ptr<VQHandle<T>>& handle)
{
    if (!handle)
        return;
    if (handle->object)
        handle->object->Close();
    handle.reset();
}

} // namespace

void VQPlayerBase::ReleaseVideoDecoder()
{
    releaseDecoder(videoDecoder);
    // The holders in flight describe frames given to the decoder that has just gone, so none of
    // them can be matched any more. The nodes stay allocated for reuse.
    inFlight = 0;
}

void VQPlayerBase::ReleaseAudioDecoder()
{
    releaseDecoder(audioDecoder);
}

void VQPlayerBase::ReleaseVideoRender()
{
    if (!videoRender)
        return;
    std::unique_ptr<VQHandle<VQPlayerVideoRenderBase>> render;
    // The handle is moved out between two draw passes, so the manager's thread either finishes
    // with the renderer first or finds null and skips this player. The surfaces are released after
    // the lock is dropped, which keeps that work out of other players' way.
    VQPlayerManagerWithLock([&] { render = std::move(videoRender); });
    if (render->object)
        render->object->ReleaseSurfaces();
}

void VQPlayerBase::ReleaseAudioRender()
{
    // Ownership passes to the destroy function through release(), and what it reports is still
    // recorded as the player's failure.
    RecordFailure(playerFailureOf(VQPlayerAudioRenderDestroy(SwapAudioRender(nullptr).release())));
}

void VQPlayerBase::CreateAudioRender()
{
    // The old renderer is destroyed before the new one is created, so the player never has two at
    // a time.
    ReleaseAudioRender();
    int32_t audioFailure = kVQAudioRenderFine;
    SwapAudioRender(std::unique_ptr<VQAudioRenderHandle>(VQPlayerAudioRenderCreate(format, window, &audioFailure)));
    RecordFailure(playerFailureOf(audioFailure));
}

void VQPlayerBase::CheckDecoders()
{
    // A stream part without a decoder because the codec libraries could not
    // be loaded into the memory left lost its pictures or sound to memory.
    const bool videoLost = format.video.codec != 0 && !videoDecoder;
    const bool audioLost = format.audio.codec != 0 && !audioDecoder;
    if ((videoLost || audioLost) && LoadFailedForMemory())
        RecordFailure(kVQPlayerNoMemory);
    // One working decoder is enough: a stream with both parts that lost only its video decoder
    // still plays its sound and is not reported here.
    if ((format.video.codec != 0 || format.audio.codec != 0) && !videoDecoder && !audioDecoder)
        RecordFailure(kVQPlayerNoDecoder);
}

void VQPlayerBase::ReleaseComponents()
{
    ReleaseVideoDecoder();
    ReleaseAudioDecoder();
    ReleaseVideoRender();
    ReleaseAudioRender();
}

int32_t VQPlayerBase::CreateVideoSide()
{
    // The pool is built once and kept. ReleaseComponents leaves it alone, so a later call finds
    // its nodes and goes straight to the renderer.
    if (pictures.NodeCount() == 0 && !pictures.Build(kVQPicturePoolSize)) {
        RecordFailure(kVQPlayerNoMemory);
        return 0;
    }
    if (!videoRender) {
        std::unique_ptr<VQHandle<VQPlayerVideoRenderBase>> render(VQPlayerVideoRenderCreate(window));
        if (render && render->object)
            render->object->SetRenderCallback(callback, callbackUser);
        // A registered player's renderer is read by the manager's thread
        // under the manager's lock (a stream may create it mid-play).
        VQPlayerManagerWithLock([&] { videoRender = std::move(render); });
    }
    return videoRender != nullptr;
}

// The renderer is created only after a decoder exists, so a sound format nobody can decode does
// not open an audio output.
int32_t VQPlayerBase::CreateAudioSide()
{
    audioDecoder.reset(VQPlayerAudioDecoderCreate(format));
    if (!audioDecoder)
        return 0;
    CreateAudioRender();
    return audioRender != nullptr;
}

int32_t VQPlayerBase::CreateComponents()
{
    bool videoReady = false;
    if (format.video.codec != 0) {
        videoDecoder.reset(VQPlayerVideoDecoderCreate(format));
        if (videoDecoder)
            videoReady = CreateVideoSide() != 0;
    }
    const bool audioReady = format.audio.codec != 0 && CreateAudioSide();
    CheckDecoders();
    // Either side alone counts as success, so a file plays without sound, or without pictures,
    // when the other side could not be set up.
    return videoReady || audioReady ? 1 : 0;
}

int32_t VQPlayerBase::HandleFormatChange(const VQMediaFormat* incoming)
{
    // A null description means that the frame brings no format, so the current one stays in force.
    if (!incoming)
        return 1;
    const int32_t mask = CompareFormat(&format, *incoming);
    if (mask == kVQFormatChangeNone)
        return 1;
    // The new description is stored before any decoder is made, because the factories below read
    // it from format.
    CopyFormat(&format, *incoming);
    if (mask & kVQFormatChangeVideo) {
        ReleaseVideoDecoder();
        // An empty pool marks a player that never had a video side, such as a stream that opened
        // without a description. Otherwise the pool and renderer are kept, and only the decoder is
        // replaced.
        if (pictures.NodeCount() == 0)
            CreateVideoSide();
        if (format.video.codec != 0)
            videoDecoder.reset(VQPlayerVideoDecoderCreate(format));
    }
    if (mask & kVQFormatChangeAudio) {
        ReleaseAudioDecoder();
        ReleaseAudioRender();
        if (format.audio.codec != 0)
            audioDecoder.reset(VQPlayerAudioDecoderCreate(format));
        CreateAudioRender();
    }
    CheckDecoders();
    return 1;
}

// Creates holders on first use and keeps them for reuse. The caller must keep i below
// kVQHolderCount. On failure the slot stays null, so the next call tries again.
VQPictureNode* VQPlayerBase::Holder(int32_t i)
{
    if (!holders[i]) {
        auto* node = new (std::nothrow) VQPictureNode();
        if (!node)
            return nullptr;
        node->record = new (std::nothrow) VQPicture();
        if (!node->record) {
            delete node;
            return nullptr;
        }
        // The token belongs to the node, not to the slot: the node made for slot 2 keeps 0x51002
        // wherever TakeDecodedPicture moves it. Tokens therefore stay unique, and FindHolder has
        // to search for them.
        node->number = kHolderTokenBase + i;
        holders[i] = node;
    }
    return holders[i];
}

int32_t VQPlayerBase::HolderLimit() const
{
    const int32_t delay = videoDecoder && videoDecoder->object ? videoDecoder->object->outputDelay : 0;
    return kVQHolderCount + std::clamp(delay, 0, kVQHolderSpare);
}

int32_t VQPlayerBase::FindHolder(int64_t token)
{
    // Only the first inFlight slots count; those behind them are spare and may still carry a
    // description of an earlier frame.
    for (int32_t i = 0; i < inFlight; ++i)
        if (holders[i] && holders[i]->number == token)
            return i;
    return -1;
}

// Copies the decoder's picture into its holder and takes the holder out of
// the in-flight set (swapping it with the last in-flight holder). Returns the
// holder, or null when the picture names none.
VQPictureNode* VQPlayerBase::TakeDecodedPicture(const VQImage& decoded)
{
    const int32_t at = FindHolder(decoded.timestamp);
    if (at < 0)
        return nullptr;
    VQPictureNode* holder = holders[at];
    VQPicture* picture = holder->record;
    if (!CopyImage(&picture->image, &decoded, 0)) {
        // A valid picture fails to copy only when its copy cannot be allocated.
        if (IsValidImage(decoded))
            RecordFailure(kVQPlayerNoMemory);
        return nullptr;
    }
    // The decoder's timestamp is the holder's token, so the frame's real time is put back from the
    // header that DecodeFrame saved.
    picture->image.timestamp = picture->header.timestamp;
    // The swap keeps the holders in flight packed at the front. With A, B, C in flight and a
    // picture for A, the order becomes C, B, A and inFlight drops to 2. A now sits in the slot
    // DecodeFrame fills next, so the caller must take its record before another frame is decoded.
    holders[at] = holders[inFlight - 1];
    holders[inFlight - 1] = holder;
    --inFlight;
    return holder;
}

int32_t VQPlayerBase::DecodeFrame(VQFrame& frame)
{
    const int32_t type = frame.packet.type;
    if (type == kVQFrameAudio) {
        if (audioDecoder && audioRender && state == kVQStatePlay) {
            if (!audioRender->object->IsPlaying())
                audioRender->object->Play();
            DecodeAudio(frame);
        }
        return 1;
    }
    if (!VQIsVideoFrameType(type))
        return 1;

    if (inFlight >= HolderLimit()) {
        inFlight = 0; // the decoder holds back too much: drop and start over
        return 1;
    }
    HandleFormatChange(frame.format);
    if (!videoDecoder) {
        inFlight = 0;
        return 1;
    }
    VQPictureNode* holder = Holder(inFlight);
    if (!holder) {
        RecordFailure(kVQPlayerNoMemory);
        return 1;
    }
    VQPicture* picture = holder->record;
    picture->compressed.Assign(frame.packet.payload);
    VQCopyFrameHeader(&picture->header, frame);
    picture->header.flags &= kVQHeaderAfterGap;
    frame.packet.timestamp = holder->number;
    ++inFlight;

    const int32_t ready = videoDecoder->object->Decode(&frame.packet);
    if (videoDecoder->object->outOfMemory)
        RecordFailure(kVQPlayerNoMemory);
    if (videoDecoder->object->frameSkipped) {
        --inFlight; // the frame's holder, the last one taken, is free again
        return 1;
    }
    if (ready != 1)
        return 1;
    VQImage decoded;
    decoded.owns = false;
    if (!videoDecoder->object->GetPicture(&decoded))
        return 1;
    if (VQPictureNode* done = TakeDecodedPicture(decoded))
        DeliverPicture(done);
    return 1;
}

void VQPlayerBase::DecodeAudio(const VQFrame& frame)
{
    VQPacket packet = frame.packet;
    audioDecoder->object->Decode(&packet);
    VQAudioSamples samples{};
    if (!audioDecoder->object->GetSamples(&samples) || !samples.data || samples.size <= 0)
        return;
    if (callback) {
        VQAudioBlock block;
        VQCopyFrameHeader(&block.header, frame);
        block.pcm.Attach(VQData{samples.data, samples.size});
        callback->OnAudioDecoded(block, callbackUser);
    }
    const auto waitStart = std::chrono::steady_clock::now();
    for (;;) {
        const int32_t result = audioRender->object->SubmitBlock(samples.data, samples.size, frame);
        if (result != 1)
            return; // queued, or the renderer is not open
        // Sound held back (for a stream's first picture) starts once its
        // queue is full. A full queue frees a block each time one has been
        // heard, so the sound waits for room and loses nothing; a live
        // stream whose sound is not heard for that long (a stalled device)
        // restarts it instead, so that it never lags behind. Its sound comes
        // in bursts a muxer sends ahead of the pictures, which waiting keeps.
        if (!audioRender->object->IsPlaying()) {
            audioRender->object->Play();
        } else if (typeCode == kVQPlayerStreamRealTime &&
                   std::chrono::steady_clock::now() - waitStart > kLiveSoundStallLimit) {
            audioRender->object->Flush();
            return;
        }
        if (IsStopping())
            return;
        sleepPoll();
    }
}

void VQPlayerBase::DeliverPicture(VQPictureNode* holder)
{
    VQPictureNode* node = TakeFreeNode();
    if (!node)
        return;
    std::swap(holder->record, node->record);
    ++picturesDelivered;
    QueuePicture(node);
}

VQPictureNode* VQPlayerBase::TakeFreeNode()
{
    // Without a pool no node could ever come free, and the loop below would wait until the player
    // stops.
    if (pictures.NodeCount() == 0)
        return nullptr;
    for (;;) {
        if (VQPictureNode* node = pictures.TakeFree())
            return node;
        if (IsStopping())
            return nullptr;
        // The wait ends when a presented picture's node is put back, so a full pool holds the
        // decoding thread to the pace of presentation.
        sleepPoll();
    }
}

void VQPlayerBase::QueuePicture(VQPictureNode* node)
{
    // The callback runs before the node is queued, because afterwards the timer thread may take
    // and recycle it at any moment.
    if (callback)
        callback->OnPictureDecoded(*node->record, callbackUser);
    if (pictures.NodeCount() > 0)
        pictures.PutReady(node);
}

int32_t VQPlayerBase::DrainOne()
{
    if (!videoDecoder) {
        inFlight = 0;
        return 0;
    }
    VQImage decoded;
    decoded.owns = false;
    if (inFlight <= 0 || !videoDecoder->object->DrainPicture(&decoded)) {
        inFlight = 0;
        return 0;
    }
    VQPictureNode* holder = TakeDecodedPicture(decoded);
    if (!holder)
        return 0;
    // Drained pictures take the path of decoded ones (a kind may collect them).
    DeliverPicture(holder);
    return 1;
}

void VQPlayerBase::RestartVideoDecoder()
{
    // A decoder that was only flushed keeps state a new one lacks: FFmpeg's
    // H.264 decoder then holds back every picture decoded from an intra
    // picture that is not an IDR one. Decoding from a key frame starts with
    // a new decoder, as at the file's start; without one the old is reset.
    inFlight = 0;
    std::unique_ptr<VQHandle<VQPlayerVideoDecoderBase>> fresh;
    if (format.video.codec != 0)
        fresh.reset(VQPlayerVideoDecoderCreate(format));
    if (fresh) {
        ReleaseVideoDecoder();
        videoDecoder = std::move(fresh);
    } else if (videoDecoder) {
        videoDecoder->object->Reset();
    }
}

void VQPlayerBase::Flush()
{
    endSent = 0;
    ++paceEpoch;
    pictures.FlushReady();
    if (videoDecoder)
        videoDecoder->object->Reset();
    prevShown = -1;
    inFlight = 0;
}

void VQPlayerBase::ResetAudioPath()
{
    if (audioDecoder)
        audioDecoder->object->Reset();
    if (audioRender)
        audioRender->object->Flush();
}

void VQPlayerBase::QueueEndMarker()
{
    // One marker at a time: the flag stays set until Flush or the end callback clears it. It is
    // set only after a node was obtained, so an attempt cut short by a stop can be repeated.
    if (endSent)
        return;
    VQPictureNode* node = TakeFreeNode();
    if (!node)
        return;
    endSent = 1;
    // The marker travels in an ordinary node, so it is reached only after the pictures queued
    // before it.
    node->record->header.flags |= kVQHeaderEndOfStream;
    pictures.PutReady(node);
}

int32_t VQPlayerBase::DecodeUntil(int64_t t, int32_t exact)
{
    if (!splitter)
        return kVQDecodeEnded;
    VQFrame frame;
    // The latest picture before t: shown when none comes at or after it (a
    // target past the last picture).
    VQPictureNode* latest = nullptr;
    bool ended = false;
    for (;;) {
        if (pictures.NodeCount() > 0) {
            while (VQPictureNode* node = pictures.TakeReady()) {
                if (!exact || node->record->header.timestamp >= t) {
                    PresentPicture(node);
                    pictures.PutFree(node);
                    if (latest)
                        pictures.PutFree(latest);
                    // The reader at the end is the end of the pictures
                    // only when no later one waits in the pool or the
                    // decoder (which holds more back the more threads it has).
                    bool last = ended && pictures.ReadyCount() == 0;
                    // Frames still in the decoder may give no picture: the
                    // decoder is asked once whether one more comes (it goes
                    // to the pool to be shown next).
                    if (last && inFlight > 0)
                        last = !DrainOne() && pictures.ReadyCount() == 0;
                    return kVQDecodeShown | (last ? kVQDecodeEnded : 0);
                }
                if (latest)
                    pictures.PutFree(latest);
                latest = node;
            }
        }
        if (ended) {
            // Pictures held back by the decoder come out one by one: the
            // target may be one of them.
            if (DrainOne())
                continue;
            break;
        }
        VQFramePrepare(&frame);
        const int32_t result = splitter->ReadNextFrame(&frame);
        if (result < 0) {
            // The end, or a read error, which ends the search the same way.
            ended = true;
            continue;
        }
        // An exact seek decodes bi-predicted frames too: the first picture at
        // or after t may be one of them. A preview seek needs only references.
        const int32_t type = frame.packet.type;
        if (type == kVQFrameKey || type == kVQFramePredicted || (exact && type == kVQFrameBidir))
            DecodeFrame(frame);
        if (IsStopping() && typeCode != kVQPlayerSeeker && typeCode != kVQPlayerDirect)
            break;
    }
    int32_t outcome = ended ? kVQDecodeEnded : 0;
    if (latest) {
        PresentPicture(latest);
        pictures.PutFree(latest);
        outcome |= kVQDecodeShown;
    }
    return outcome;
}
