// The MP4 splitter: the movie box's sample tables of every track, and the
// samples of every movie fragment ('moof'), become index entries (all in one
// block) found through the chunk offsets and track runs; the first video and
// the first audio track are merged into the frame table, their times moved by
// the tracks' edit lists.
#pragma once

#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "source/es_descriptor.h"
#include "source/splitter_index.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VQBufferedReader;
struct VQMp4Box;

struct VQMp4VideoEntry {
    uint32_t entryType = 0; // 'avc1', 'mp4v', ...
    uint16_t width = 0;
    uint16_t height = 0;
    VQEsDescriptor esDescriptor; // zero without an 'esds' box
    VQAvcConfig avcConfig; // empty without an 'avcC' box
    bool hasAvcConfig = false;
    VQHevcConfig hevcConfig; // empty without an 'hvcC' box
    bool hasHevcConfig = false;
};

struct VQMp4AudioEntry {
    uint32_t entryType = 0; // 'mp4a', ...
    uint16_t channelCount = 0;
    uint16_t sampleSize = 0; // bits
    uint32_t sampleRate = 0; // 16.16 fixed point
    VQEsDescriptor esDescriptor; // from the entry, or from its QuickTime 'wave' box
    uint16_t soundVersion = 0; // QuickTime sound description version
    uint32_t bytesPerFrame = 0; // version 1: bytes of one sample of every channel
    uint32_t pcmFlags = 0; // version 2 ('lpcm'): 1 float, 2 big-endian, 4 signed
    bool littleEndian = false; // 'enda' box of 'in24' and 'in32' sound
    // Opus: the OpusHead the decoder takes, rebuilt from the 'dOps' box, and
    // the samples its decoder drops from the start (its pre-skip).
    VQBuffer opusHead;
    uint16_t opusPreSkip = 0;
};

// A sample of a movie fragment's track run.
struct VQMp4FragmentSample {
    int64_t offset = 0;
    uint32_t size = 0;
    uint64_t decodeTime = 0; // track timescale units
    int64_t compositionOffset = 0;
    bool sync = false;
};

// One edit of an 'elst' box.
struct VQMp4Edit {
    uint64_t segmentDuration = 0; // movie timescale units
    int64_t mediaTime = 0; // track timescale units; -1 for an empty edit
};

struct VQMp4TimePair {
    uint32_t count = 0;
    uint32_t value = 0; // delta, or composition offset (signed in version 1)
};

struct VQMp4ChunkRun {
    uint32_t firstChunk = 0;
    uint32_t samplesPerChunk = 0;
    uint32_t descriptionIndex = 0;
};

struct VQMp4Track {
    uint32_t timescale = 0; // units per second; 0 is taken as 1000
    uint32_t trackId = 0;
    int32_t rotation = 0; // degrees clockwise the track matrix turns the picture: 0, 90, 180, 270
    uint32_t handlerType = 0;
    std::string handlerName;
    std::unique_ptr<VQMp4VideoEntry> videoEntry;
    std::unique_ptr<VQMp4AudioEntry> audioEntry;
    std::vector<VQMp4TimePair> timeToSample; // 'stts'
    std::vector<VQMp4TimePair> compositionOffsets; // 'ctts'
    uint32_t compositionVersion = 0;
    std::vector<VQMp4ChunkRun> sampleToChunk; // 'stsc'
    bool hasSampleSizes = false; // 'stsz'
    uint32_t sampleSize = 0;
    uint32_t sizeCount = 0;
    std::vector<uint32_t> sizeTable;
    bool hasCompactSizes = false; // 'stz2'
    uint32_t compactSizeCount = 0;
    std::vector<uint32_t> compactSizeTable;
    std::vector<int64_t> chunkOffsets32; // 'stco', widened
    std::vector<int64_t> chunkOffsets64; // 'co64'
    bool hasSyncSamples = false; // 'stss'
    std::vector<uint32_t> syncSamples;
    std::vector<VQMp4Edit> edits; // 'elst'
    // 'trex' defaults of the movie's fragments.
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    std::vector<VQMp4FragmentSample> fragmentSamples; // from every 'moof', in file order
    uint64_t fragmentDecodeTime = 0; // where the next fragment without 'tfdt' starts
    bool chunkedSound = false; // raw sound: one entry per chunk rather than per sample
    uint32_t sampleCount = 0;
    VQIndexEntry* entries = nullptr; // this track's run in the entry block
};

// Values of the movie header; kept, not used.
struct VQMp4MovieHeader {
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    uint32_t timescale = 0;
    uint64_t duration = 0;
    uint32_t nextTrackId = 0;
};

class VQPlayerSplitterMP4 : public VQPlayerSplitterIndexAllFrame {
public:
    VQPlayerSplitterMP4() = default;
    ~VQPlayerSplitterMP4() override;

    int32_t Open() override;
    int32_t Close() override;

    uint32_t majorBrand = 0;
    uint32_t minorVersion = 0;
    std::vector<uint8_t> compatibleBrands;
    VQMp4MovieHeader movieHeader;
    std::vector<std::unique_ptr<VQMp4Track>> tracks;
    // Rotation of the played video track (degrees clockwise, from its matrix).
    int32_t rotation = 0;

private:
    enum class Container {
        File, Movie, Track, Media, MediaInformation, SampleTable, Edits, MovieExtends, Fragment, TrackFragment
    };
    // The track fragment being read.
    struct FragmentState {
        int64_t moofStart = 0;
        int64_t nextDataOffset = 0; // where a run without data offset starts
        VQMp4Track* track = nullptr;
        uint32_t flags = 0;
        int64_t baseOffset = 0;
        uint32_t defaultDuration = 0;
        uint32_t defaultSize = 0;
        uint32_t defaultFlags = 0;
        bool haveDecodeTime = false;
        uint64_t decodeTime = 0;
        bool firstTraf = true;
    };
    using Box = VQMp4Box;

    bool walk(VQBufferedReader& reader, Container container, int64_t end);
    bool handle(VQBufferedReader& reader, Container container, const Box& box);
    bool readFileType(VQBufferedReader& reader, const Box& box);
    bool readMovieHeader(VQBufferedReader& reader, const Box& box);
    bool readTrackHeader(VQBufferedReader& reader, const Box& box);
    bool readMediaHeader(VQBufferedReader& reader, const Box& box);
    bool readHandler(VQBufferedReader& reader, const Box& box);
    bool readSampleTable(VQBufferedReader& reader, const Box& box);
    bool readSampleDescriptions(VQBufferedReader& reader, const Box& box);
    bool readVisualEntry(VQBufferedReader& reader, const Box& entry, VQMp4VideoEntry* video);
    bool readAudioEntry(VQBufferedReader& reader, const Box& entry, VQMp4AudioEntry* audio);
    bool readEditList(VQBufferedReader& reader, const Box& box);
    bool readTrackExtends(VQBufferedReader& reader, const Box& box);
    bool readTrackFragmentHeader(VQBufferedReader& reader, const Box& box);
    bool readDecodeTime(VQBufferedReader& reader, const Box& box);
    bool readTrackRun(VQBufferedReader& reader, const Box& box);
    VQMp4Track* trackById(uint32_t id);
    bool readFragmentRandomAccess(VQBufferedReader& reader);

    int32_t buildIndex();
    bool fillEntries(VQMp4Track& track);
    void fillChunkedSound(VQMp4Track& track);
    void fillFragmentEntries(VQMp4Track& track, VQIndexEntry* e);
    void applyEdits(VQMp4Track& track);
    void markPriming(VQMp4Track& track);
    void dropSamplesPastEnd(VQMp4Track& track, int64_t fileSize);
    void chooseTracks(VQMp4Track** video, VQMp4Track** audio);

    FragmentState fragment_;
    int64_t lastMoof_ = -1; // start of the last 'moof' read
    uint64_t fragmentSampleTotal_ = 0; // samples of every track run read
};
