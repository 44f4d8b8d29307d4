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

namespace {

// A non-empty edit in milliseconds: the media it shows, [mediaStart,
// mediaEnd), and where that starts on the track's presentation time line.
struct EditSpan {
    int64_t presentation = 0;
    int64_t mediaStart = 0;
    int64_t mediaEnd = INT64_MAX;
};

int64_t toMs(__int128 units, int64_t scale)
{
    const __int128 ms = units * 1000 / scale;
    return ms > INT64_MAX ? INT64_MAX : ms < INT64_MIN ? INT64_MIN : static_cast<int64_t>(ms);
}

// The spans of an edit list, in rising media order. Empty edits before the
// first span delay it; later ones leave a gap. An edit of no duration shows
// the rest of the media. Media that an earlier edit showed is not shown
// again (each sample has one entry): an edit reaching back starts where the
// one before it ended, and one wholly behind it is left out.
std::vector<EditSpan> editSpans(const std::vector<VQMp4Edit>& edits, int64_t scale, int64_t movieScale)
{
    std::vector<EditSpan> spans;
    __int128 at = 0; // movie units
    for (const VQMp4Edit& edit : edits) {
        const int64_t begin = toMs(at, movieScale);
        at += edit.segmentDuration;
        if (edit.mediaTime == -1)
            continue;
        EditSpan span;
        span.presentation = begin;
        span.mediaStart = toMs(edit.mediaTime > 0 ? edit.mediaTime : 0, scale);
        if (edit.segmentDuration != 0) {
            const int64_t length = toMs(edit.segmentDuration, movieScale);
            span.mediaEnd = span.mediaStart > INT64_MAX - length ? INT64_MAX : span.mediaStart + length;
        }
        if (!spans.empty()) {
            const int64_t shown = spans.back().mediaEnd;
            if (span.mediaEnd <= shown)
                continue;
            if (span.mediaStart < shown) {
                const int64_t skipped = shown - span.mediaStart;
                span.presentation = span.presentation > INT64_MAX - skipped ? INT64_MAX : span.presentation + skipped;
                span.mediaStart = shown;
            }
        }
        spans.push_back(span);
        if (span.mediaEnd == INT64_MAX)
            break;
    }
    return spans;
}

// The first span that ends after the time (spans.size() past the last).
size_t spanAt(const std::vector<EditSpan>& spans, int64_t time)
{
    const auto at = std::upper_bound(spans.begin(), spans.end(), time,
                                     [](int64_t t, const EditSpan& span) { return t < span.mediaEnd; });
    return static_cast<size_t>(at - spans.begin());
}

// Decode times in milliseconds of a track's table samples one after the
// other, truncated as their presentation times are; without composition
// offsets they are the presentation times.
class DecodeTimes {
public:
    DecodeTimes(const VQMp4Track& t, int64_t scale) : t_(t), scale_(static_cast<uint64_t>(scale)) {}

    int64_t next(int64_t presentation)
    {
        if (t_.compositionOffsets.empty() || t_.chunkedSound)
            return presentation;
        while (pair_ < t_.timeToSample.size() && inPair_ >= t_.timeToSample[pair_].count) {
            base_ += static_cast<unsigned __int128>(t_.timeToSample[pair_].count) * t_.timeToSample[pair_].value * 1000u / scale_;
            ++pair_;
            inPair_ = 0;
        }
        if (pair_ >= t_.timeToSample.size())
            return presentation;
        const unsigned __int128 time = base_ + static_cast<unsigned __int128>(inPair_) * t_.timeToSample[pair_].value * 1000u / scale_;
        ++inPair_;
        return clampTime(time);
    }

private:
    const VQMp4Track& t_;
    uint64_t scale_;
    size_t pair_ = 0;
    uint32_t inPair_ = 0;
    unsigned __int128 base_ = 0;
};

} // namespace

// The edit list for presentation: each edit shows its media at its place on
// the track's time line; empty edits ahead of the first delay the track.
// A sample outside every edit is cut from the output (a picture is decoded
// for those that need it, sound is dropped) and stamped at the edge of the
// edit after it (0 before the first, the end after the last); with several
// edits, samples that no edit reads leave the index, as in FFmpeg's reading. The first edit's sound before its start is the encoder's
// priming (markPriming). Movie fragments are only moved by the first edit:
// they keep what comes before it, as FFmpeg's reading does.
void VQPlayerSplitterMP4::applyEdits(VQMp4Track& t)
{
    const int64_t scale = t.timescale != 0 ? t.timescale : 1000;
    const int64_t movieScale = movieHeader.timescale != 0 ? movieHeader.timescale : 1000;
    const std::vector<EditSpan> spans = editSpans(t.edits, scale, movieScale);
    __int128 delay = 0;
    for (const VQMp4Edit& edit : t.edits) {
        if (edit.mediaTime != -1)
            break;
        delay += static_cast<__int128>(edit.segmentDuration) * 1000 / movieScale;
    }
    const __int128 start = spans.empty() ? 0 : spans.front().mediaStart;
    const bool sound = t.handlerType == kHandlerSound;
    if (start > 0 && sound && !t.chunkedSound)
        markPriming(t);
    // Without a span (or on other tracks) every sample only moves.
    const bool placeTable = !spans.empty() && (t.handlerType == kHandlerVideo || sound);
    const uint32_t tableCount = placeTable ? t.sampleCount - static_cast<uint32_t>(t.fragmentSamples.size()) : 0;
    if (placeTable) {
        // As FFmpeg reads an edit after the first: its first sample in
        // decode order starts it, the samples after it following on in
        // decode time; pictures also lose the first edit's lead of
        // presentation over decode time.
        std::vector<int64_t> anchors(spans.size(), INT64_MIN);
        // The samples each edit reads in decode order: pictures from the
        // key picture before its first one to its last one.
        std::vector<std::pair<uint32_t, uint32_t>> reads(spans.size(), {UINT32_MAX, 0});
        int64_t lead = 0;
        {
            int64_t firstDecode = INT64_MIN;
            int64_t firstShown = INT64_MAX;
            DecodeTimes decode(t, scale);
            uint32_t lastKey = 0;
            for (uint32_t i = 0; i < tableCount; ++i) {
                const int64_t time = t.entries[i].timestamp;
                const int64_t dts = decode.next(time);
                if (t.entries[i].type == kVQFrameKey)
                    lastKey = i;
                const size_t k = spanAt(spans, time);
                if (k < spans.size() && time >= spans[k].mediaStart) {
                    if (reads[k].first == UINT32_MAX)
                        reads[k].first = k == 0 ? 0 : lastKey;
                    reads[k].second = i;
                    if (k == 0) {
                        if (firstDecode == INT64_MIN)
                            firstDecode = dts;
                        firstShown = std::min(firstShown, time);
                    } else if (anchors[k] == INT64_MIN) {
                        anchors[k] = dts;
                    }
                }
            }
            if (!sound && firstDecode != INT64_MIN)
                lead = firstShown - firstDecode;
        }
        const int64_t firstTime = tableCount > 0 ? t.entries[0].timestamp : 0;
        size_t read = 0;
        for (uint32_t i = 0; i < tableCount; ++i) {
            VQIndexEntry& e = t.entries[i];
            const int64_t time = e.timestamp;
            const size_t k = spanAt(spans, time);
            __int128 placed = 0;
            bool cut = false;
            if (k == spans.size()) {
                const EditSpan& last = spans.back();
                placed = static_cast<__int128>(last.presentation) + (last.mediaEnd - last.mediaStart);
                cut = true;
            } else {
                const EditSpan& span = spans[k];
                cut = time < span.mediaStart;
                const __int128 origin = k > 0 && !cut && anchors[k] != INT64_MIN
                                            ? static_cast<__int128>(anchors[k]) + lead
                                            : span.mediaStart;
                placed = static_cast<__int128>(time) - origin + span.presentation;
                if (cut && k > 0) {
                    const __int128 previousEnd = static_cast<__int128>(spans[k - 1].presentation) +
                                                 (spans[k - 1].mediaEnd - spans[k - 1].mediaStart);
                    placed = std::max(placed, previousEnd);
                }
            }
            e.timestamp = placed < 0 ? 0 : clampTime(static_cast<unsigned __int128>(placed));
            if (!sound) {
                e.editCut = cut ? 1 : 0;
                // Pictures no edit reads leave the index when there are
                // several edits (dropSamplesPastEnd), as FFmpeg's reading
                // leaves them out: the decoder does not hold back a run of
                // cut pictures longer than a group between two edits.
                while (read < reads.size() && (reads[read].first == UINT32_MAX || i > reads[read].second))
                    ++read;
                if (spans.size() > 1 && (read == reads.size() || i < reads[read].first))
                    e.offset = -1;
            } else if (cut && (k > 0 || time >= spans.front().mediaEnd)) {
                // Sound of the first edit's start keeps its priming cut.
                // Other sound outside the edits is dropped whole, and leaves
                // the index (dropSamplesPastEnd) unless it lies in the second
                // before an edit, from which FFmpeg's reading decodes for the
                // decoder's delay: the decoder's state then is the same.
                e.editCut = INT32_MAX;
                const int64_t preroll = k < spans.size() ? std::max(spans[k].mediaStart - 1000, firstTime) : INT64_MAX;
                if (k == spans.size() || i + 1 >= tableCount || t.entries[i + 1].timestamp <= preroll)
                    e.offset = -1;
            }
        }
    }
    const __int128 shift = delay - start;
    if (shift == 0)
        return;
    for (uint32_t i = tableCount; i < t.sampleCount; ++i) {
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
