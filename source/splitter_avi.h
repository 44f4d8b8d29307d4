// The AVI splitter: the RIFF chunks, the stream headers and formats of the
// header list, the position of the movi list and the idx1 index become the
// frame table of the indexed splitter.
#pragma once

#include "foundation/frame_interval.h"
#include "source/splitter_index.h"

#include <cstdint>
#include <memory>
#include <vector>

class VQBufferedReader;

// The engine's video codec for a stream handler and a BITMAPINFOHEADER's
// biCompression (both as read little-endian); a code no decoder answers to
// stays the handler's (or biCompression's), upper-cased.
uint32_t VQAviVideoCodecOf(uint32_t handler, uint32_t compression);
// The engine's audio codec for a WAVEFORMATEX wFormatTag; 0 for one it
// does not know.
uint32_t VQAviAudioCodecOf(uint16_t formatTag);

// The strh fields, little-endian in the file.
struct VQAviStreamHeader {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    int16_t rcFrame[4] = {0, 0, 0, 0};
};

// BITMAPINFOHEADER.
struct VQAviVideoFormat {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// WAVEFORMATEX, with the MPEG layer-3 fields for wFormatTag 0x55.
struct VQAviAudioFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t wID = 0;
    uint32_t fdwFlags = 0;
    uint16_t nBlockSize = 0;
    uint16_t nFramesPerBlock = 0;
    uint16_t nCodecDelay = 0;
    VQBuffer extra; // the cbSize bytes after WAVEFORMATEX
};

// One strl list.
struct VQAviStream {
    std::vector<VQIndexEntry*> entries; // this stream's frames in idx1 order
    // Frames counted so far, the zero-length chunks writers put in for
    // dropped frames included: the next frame's number.
    uint32_t frameCount = 0;
    std::vector<uint32_t> numbers; // each video entry's frame number
    VQAviStreamHeader header;
    int32_t frameDuration = kVQDefaultFrameInterval; // milliseconds
    std::unique_ptr<VQAviVideoFormat> videoFormat;
    std::unique_ptr<VQAviAudioFormat> audioFormat;
};

// One top-level RIFF chunk; only the first collects streams.
struct VQAviRiff {
    int64_t offset = 0;
    int64_t size = 0; // chunk size + 8
    std::vector<std::unique_ptr<VQAviStream>> streams;
};

class VQPlayerSplitterAVI : public VQPlayerSplitterIndexAllFrame {
public:
    VQPlayerSplitterAVI() = default;
    ~VQPlayerSplitterAVI() override;

    int32_t Open() override;
    int32_t Close() override;

    // File offset of the "LIST" bytes of the movi list; 0 until found.
    int64_t moviOffset = 0;
    std::vector<std::unique_ptr<VQAviRiff>> riffs;

private:
    bool readRiffHeader(VQBufferedReader& reader);
    void walkRiff(VQBufferedReader& reader, int64_t end);
    // false when a chunk runs past the list: the RIFF walk ends too.
    bool walkHeaderList(VQBufferedReader& reader, int64_t end);
    bool walkStreamList(VQBufferedReader& reader, int64_t end);
    void readStreamHeader(VQBufferedReader& reader, int64_t size);
    void readStreamFormat(VQBufferedReader& reader, int64_t size);
    void readIndex(VQBufferedReader& reader, int64_t size);
    // Whether idx1 offsets count from the file's start, told from the
    // record's chunk id at either reading.
    bool offsetsAreAbsolute(VQBufferedReader& reader, uint32_t ckid, uint32_t chunkOffset) const;
    int32_t finish(VQBufferedReader& reader);
    // MPEG-4 Part 2 stores a B picture after the reference it precedes: the
    // stream's pictures get the times of their display order.
    // False when the frames cannot be read.
    bool reorderMpeg4Times(VQBufferedReader& reader, VQAviStream& stream);
    // The same for H.264, by picture order counts.
    bool reorderH264Times(VQBufferedReader& reader, VQAviStream& stream);
    // The stream's stored times (ascending) handed out in display order:
    // shown lists the entries' indexes in the order they are shown.
    static void assignDisplayTimes(VQAviStream& stream, const std::vector<size_t>& shown, size_t depth);

    std::vector<std::unique_ptr<VQAviStream>>* streams();

    bool indexReadFailed_ = false;
};
