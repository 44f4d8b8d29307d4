// ALSA device operations. The feeder keeps about kVQAudioChunksAhead chunks
// queued in the card's buffer, so the clock (the last block written) runs
// as far ahead of what is heard as a card's notification scheme allows.
#include "render/alsa/audio_render_alsa.h"

#include "foundation/log.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Drives an ALSA playback PCM in non-blocking mode on behalf of the feeder thread. Opening
// negotiates the format and a buffer of about 16 chunks; after that the feeder hands over one
// chunk at a time, and each attempt repairs the PCM if needed, checks how much is still queued,
// then scales a private copy and writes it. Play, pause and flush requests meet the feeder at
// deviceLock, and devicePlaying tells it whether writing is allowed. The lock covers single
// attempts, and the waits between them are short slices, so a stop or a flush is noticed soon.
constexpr int kWaitSliceMs = 32;

void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The alsa-lib error handler is global to the process and prints to stderr by default, so one
// installation serves all renderers.
void silenceAlsaLib()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silentErrorHandler); });
}

} // namespace

// Settles the hardware parameters first, because the software thresholds depend on the buffer size
// the card grants. A refusal leaves the loop with result still 0, and both parameter blocks are
// freed below.
int32_t VQPlayerAudioRenderAlsa::setParameters()
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0)
        return 0;
    if (snd_pcm_sw_params_malloc(&sw) < 0) {
        snd_pcm_hw_params_free(hw);
        return 0;
    }
    int32_t result = 0;
    // ALSA counts in frames: a 7040-byte chunk of 16-bit stereo is a period of 1760.
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(chunkSize / bytesPerFrame);
    unsigned int periods = kVQAudioDeviceChunks;
    int dir = 0;
    do {
        // Format, channels and rate must be accepted exactly, with resampling allowed; period size
        // and count are only requests for the nearest value.
        if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(
                pcm, hw, bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)) < 0 ||
            snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
            snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(sampleRate), 0) < 0 ||
            snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
            snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir) < 0 ||
            snd_pcm_hw_params(pcm, hw) < 0)
            break;
        snd_pcm_uframes_t buffer = 0;
        if (snd_pcm_hw_params_get_buffer_size(hw, &buffer) < 0 || buffer == 0)
            break;
        // The granted size, not the requested one, is what the queue length is computed from.
        bufferFrames = static_cast<long>(buffer);
        canPause = snd_pcm_hw_params_can_pause(hw) != 0;
        // The boundary as start threshold lies beyond what the buffer can hold, so no write starts
        // the PCM by itself. With 16 periods of 1760 frames, avail_min is 28160 - 3520 = 24640
        // free frames.
        snd_pcm_uframes_t boundary = 0;
        // Started explicitly when playing; woken when two chunks are left.
        if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
            snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
            snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
            snd_pcm_sw_params_set_avail_min(
                pcm, sw, buffer > 2 * period ? buffer - 2 * period : period) < 0 ||
            snd_pcm_sw_params(pcm, sw) < 0)
            break;
        result = 1;
    } while (false);
    snd_pcm_sw_params_free(sw);
    snd_pcm_hw_params_free(hw);
    return result;
}

int32_t VQPlayerAudioRenderAlsa::Open()
{
    silenceAlsaLib();
    std::lock_guard<std::mutex> guard(deviceLock);
    // Start must have set bytesPerFrame and chunkSize before this; a PCM that is already open is
    // refused rather than leaked.
    if (pcm || bytesPerFrame <= 0 || chunkSize <= 0 || !scratch.Reserve(chunkSize))
        return 0;
    const int opened = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) {
        pcm = nullptr;
        LogError("audio: cannot open ALSA device \"%s\": %s", device.c_str(), snd_strerror(opened));
        return 0;
    }
    chunkFrames = chunkSize / bytesPerFrame;
    if (!setParameters()) {
        LogError("audio: ALSA device \"%s\" refuses %d Hz, %d channels, %d bits", device.c_str(),
                 sampleRate, channels, bitsPerSample);
        snd_pcm_close(pcm);
        pcm = nullptr;
        return 0;
    }
    devicePlaying = false;
    return 1;
}

void VQPlayerAudioRenderAlsa::Close()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!pcm)
        return;
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
    devicePlaying = false;
}

void VQPlayerAudioRenderAlsa::recoverLocked(int error)
{
    // snd_pcm_recover handles only interrupts, underruns and suspends and returns other errors
    // unchanged; those get a plain drop and prepare.
    if (snd_pcm_recover(pcm, error, 1) < 0) {
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
    }
}

int32_t VQPlayerAudioRenderAlsa::DevicePlay()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!pcm)
        return 0;
    // Set whatever the PCM state, since it is what lets tryWriteLocked write the first chunk.
    devicePlaying = true;
    switch (snd_pcm_state(pcm)) {
    case SND_PCM_STATE_PAUSED:
        if (snd_pcm_pause(pcm, 0) < 0)
            recoverLocked(-EPIPE);
        break;
    case SND_PCM_STATE_PREPARED: {
        const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
        // Starts only when something is queued, as an empty playback buffer would underrun;
        // otherwise the first write starts the PCM.
        if (avail >= 0 && avail < bufferFrames)
            snd_pcm_start(pcm);
        break;
    }
    case SND_PCM_STATE_XRUN:
        recoverLocked(-EPIPE);
        break;
    case SND_PCM_STATE_SUSPENDED:
        recoverLocked(-ESTRPIPE);
        break;
    default:
        break;
    }
    return 1;
}

int32_t VQPlayerAudioRenderAlsa::DeviceStop()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!pcm)
        return 0;
    devicePlaying = false;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
        // Without hardware pause the PCM is dropped, which discards the queued sound, and prepared
        // again for the next Play.
        if (!canPause || snd_pcm_pause(pcm, 1) < 0) {
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
        }
    }
    return 1;
}

int32_t VQPlayerAudioRenderAlsa::ClearBuffer()
{
    std::lock_guard<std::mutex> guard(deviceLock);
    if (!pcm)
        return 0;
    // Drop leaves the PCM in the setup state, where it takes no writes until prepared.
    // devicePlaying is untouched, so feeding resumes by itself.
    snd_pcm_drop(pcm);
    return snd_pcm_prepare(pcm) < 0 ? 0 : 1;
}

int32_t VQPlayerAudioRenderAlsa::ApplyVolume(int32_t level)
{
    gainQ16 = VQAudioGainFromHundredthsDb(VQAudioVolumeToHundredthsDb(level));
    return 1;
}

int32_t VQPlayerAudioRenderAlsa::tryWriteLocked(const uint8_t* chunk)
{
    // The PCM is brought back to a writable state first, even while paused, so that the room check
    // below gets a valid answer.
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_XRUN)
        recoverLocked(-EPIPE);
    else if (state == SND_PCM_STATE_SUSPENDED)
        recoverLocked(-ESTRPIPE);
    else if (state == SND_PCM_STATE_SETUP)
        snd_pcm_prepare(pcm);
    if (!devicePlaying)
        return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    if (avail < 0) {
        recoverLocked(static_cast<int>(avail));
        avail = snd_pcm_avail(pcm);
        if (avail < 0)
            return -1;
    }
    // With chunks of 1760 frames the limit is 5280: at 3520 queued the next chunk goes in, at 3521
    // it has to wait.
    const long queued = bufferFrames - avail;
    if (queued + chunkFrames > kVQAudioChunksAhead * chunkFrames || avail < chunkFrames) {
        // A prepared PCM does not drain, so without this start the wait for room would never end.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && queued > 0)
            snd_pcm_start(pcm);
        return 0;
    }
    if (chunk) {
        // The gain is applied to a copy, because the caller's chunk may lie inside a queued block.
        std::memcpy(scratch.data, chunk, static_cast<size_t>(chunkSize));
        VQAudioApplyGain(scratch.data, chunkSize, bitsPerSample, gainQ16);
    } else {
        // Takes a count of samples, not bytes or frames, and writes 128 for unsigned 8-bit
        // silence.
        snd_pcm_format_set_silence(bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                                   scratch.data, static_cast<unsigned>(chunkFrames * channels));
    }
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, scratch.data, static_cast<snd_pcm_uframes_t>(chunkFrames));
    // An underrun or suspend can strike between the room check and the write, so the chunk gets
    // one more try after recovery.
    if (written == -EPIPE || written == -ESTRPIPE) {
        recoverLocked(static_cast<int>(written));
        written = snd_pcm_writei(pcm, scratch.data, static_cast<snd_pcm_uframes_t>(chunkFrames));
    }
    if (written < 0)
        return -1;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm);
    return 1;
}

int32_t VQPlayerAudioRenderAlsa::WriteChunk(const uint8_t* chunk)
{
    while (!stopRequested()) {
        int32_t written = 0;
        bool running = false;
        {
            std::lock_guard<std::mutex> guard(deviceLock);
            if (!pcm || ChunkAbandoned())
                return 0;
            written = tryWriteLocked(chunk);
            // Read under the lock, as the PCM may be closed once it is released.
            running = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
        }
        if (written > 0)
            return 1;
        if (written < 0) {
            // A device that keeps failing still paces the feeder.
            std::this_thread::sleep_for(std::chrono::milliseconds(chunkDuration));
            return 0;
        }
        // A PCM that is not running frees no room, so the loop polls every 8 ms instead; a failed
        // wait sleeps a full slice so that it cannot spin.
        if (!running || snd_pcm_wait(pcm, kWaitSliceMs) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(running ? kWaitSliceMs : 8));
    }
    return 0;
}
