// The sound-card renderer over ALSA: one PCM per renderer, one period per
// chunk, 16 periods of buffer, software gain.
#pragma once

#include "render/audio_render_base.h"

#include <mutex>
#include <string>

typedef struct _snd_pcm snd_pcm_t;

// Threads: deviceLock guards the PCM for every call that changes or reads
// its state; the feeder waits for room (snd_pcm_wait) without it, so the
// player's Play, Pause and Flush never wait for a period to pass. The PCM
// is non-blocking: no call made under the lock can block.
class VQPlayerAudioRenderAlsa : public VQPlayerAudioRenderBase {
public:
    explicit VQPlayerAudioRenderAlsa(std::string deviceName) : device(std::move(deviceName))
    {
        rendererKind = kVQAudioRenderAlsa;
    }
    ~VQPlayerAudioRenderAlsa() override { Shutdown(); }

    int32_t Open() override;
    int32_t DevicePlay() override;
    int32_t DeviceStop() override;
    int32_t WriteChunk(const uint8_t* chunk) override;
    int32_t ApplyVolume(int32_t level) override;
    int32_t ClearBuffer() override;
    void Close() override;

    std::string device;

private:
    int32_t setParameters();
    // Brings an xrun or suspended PCM back to the prepared state.
    void recoverLocked(int error);
    // 1 written, 0 no room yet, -1 failed.
    int32_t tryWriteLocked(const uint8_t* chunk);

    std::mutex deviceLock;
    snd_pcm_t* pcm = nullptr;
    bool devicePlaying = false;
    bool canPause = false;
    long chunkFrames = 0;
    long bufferFrames = 0;
    VQBuffer scratch;
};
