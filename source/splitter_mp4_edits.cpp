// The MP4 splitter's edit lists: read from 'elst', applied to the times of
// the index, the sound priming before the first edit marked for the decoder.
#include "source/splitter_mp4.h"

#include "source/mp4_box_reading.h"

#include <algorithm>

using namespace vqmp4;

// Edits: segment duration and media time (32 or 64 bits by version), rate.
bool VQPlayerSplitterMP4::readEditList(VQBufferedReader& reader, const Box& box)
{
    BoxFields f(reader, box.end);
    uint32_t versionFlags = 0;
    uint32_t count = 0;
    if (!f.U32(&versionFlags) || !f.U32(&count))
        return false;
    const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
    VQMp4Track& track = *tracks.back();
    return readTable(f, count, version == 1 ? 20 : 12, &track.edits, [&](VQMp4Edit* e) {
        uint64_t mediaTime = 0;
        uint32_t rate = 0;
        if (!f.Time(version, &e->segmentDuration) || !f.Time(version, &mediaTime) || !f.U32(&rate))
            return false;
        e->mediaTime = version == 1 ? static_cast<int64_t>(mediaTime)
                                    : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(mediaTime)));
        return true;
    });
}

// The edit list for presentation: the first edit that shows media starts the
// track at its media time; empty edits ahead of it delay the track. Every
// sample stays in the index; one that comes before the start is stamped 0.
// What comes before the start is cut from the output only for the samples of
// the sample tables: movie fragments keep it, as FFmpeg's reading does.
void VQPlayerSplitterMP4::applyEdits(VQMp4Track& t)
{
    const int64_t scale = t.timescale != 0 ? t.timescale : 1000;
    const int64_t movieScale = movieHeader.timescale != 0 ? movieHeader.timescale : 1000;
    __int128 delay = 0;
    __int128 start = 0;
    for (const VQMp4Edit& edit : t.edits) {
        if (edit.mediaTime == -1) {
            delay += static_cast<__int128>(edit.segmentDuration) * 1000 / movieScale;
            continue;
        }
        if (edit.mediaTime > 0)
            start = static_cast<__int128>(edit.mediaTime) * 1000 / scale;
        break;
    }
    if (start > 0 && t.handlerType == kHandlerSound && !t.chunkedSound)
        markPriming(t);
    // Pictures before the start are decoded for those after them, not shown.
    const uint32_t tableCount = t.sampleCount - static_cast<uint32_t>(t.fragmentSamples.size());
    if (start > 0 && t.handlerType == kHandlerVideo) {
        for (uint32_t i = 0; i < tableCount; ++i)
            t.entries[i].editCut = t.entries[i].timestamp < start ? 1 : 0;
    }
    const __int128 shift = delay - start;
    if (shift == 0)
        return;
    for (uint32_t i = 0; i < t.sampleCount; ++i) {
        const __int128 time = static_cast<__int128>(t.entries[i].timestamp) + shift;
        t.entries[i].timestamp = time < 0 ? 0 : clampTime(static_cast<unsigned __int128>(time));
    }
}

// Sound before the first edit's media time is the encoder's priming: the
// samples that start before it tell the decoder how much of their output to
// drop (in samples of the entry's rate), as other players do.
void VQPlayerSplitterMP4::markPriming(VQMp4Track& t)
{
    int64_t start = 0;
    for (const VQMp4Edit& edit : t.edits) {
        if (edit.mediaTime != -1) {
            start = edit.mediaTime;
            break;
        }
    }
    const uint64_t scale = t.timescale != 0 ? t.timescale : 1000;
    // Opus's decoder drops the pre-skip itself, which the edit's media time
    // counts in (as ffmpeg reads it).
    if (t.audioEntry && t.audioEntry->opusPreSkip != 0) {
        const int64_t preSkip = static_cast<int64_t>(
            static_cast<unsigned __int128>(t.audioEntry->opusPreSkip) * scale / 48000);
        start = start > preSkip ? start - preSkip : 0;
    }
    const uint64_t rate = t.audioEntry && (t.audioEntry->sampleRate >> 16) != 0 ? t.audioEntry->sampleRate >> 16 : scale;
    const uint32_t tableCount = t.sampleCount - static_cast<uint32_t>(t.fragmentSamples.size());
    // Decode time and duration of sample i, in track units.
    uint64_t time = 0;
    size_t pair = 0;
    uint32_t inPair = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        while (pair < t.timeToSample.size() && inPair >= t.timeToSample[pair].count) {
            ++pair;
            inPair = 0;
        }
        if (pair >= t.timeToSample.size())
            break;
        const uint64_t duration = t.timeToSample[pair].value;
        ++inPair;
        if (time >= static_cast<uint64_t>(start))
            break;
        const uint64_t cut = std::min<uint64_t>(static_cast<uint64_t>(start) - time, duration);
        const unsigned __int128 samples = static_cast<unsigned __int128>(cut) * rate / scale;
        t.entries[i].editCut = samples > INT32_MAX ? INT32_MAX : static_cast<int32_t>(samples);
        time += duration;
    }
}
