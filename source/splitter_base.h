// The splitter interface: a container file handed out as compressed frames,
// forwards and backwards, with key-frame search and seeking by time; and the
// factory that picks the splitter for a file name.
#pragma once

#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "source/container_probe.h"
#include "source/file_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Result codes of the splitter operations. Callers test E_VQ_END by equality
// and treat every other negative value as a hard failure.
constexpr int32_t E_VQ_END = static_cast<int32_t>(0x80001004u);
constexpr int32_t E_VQ_FAIL = static_cast<int32_t>(0x80001000u);
constexpr int32_t E_VQ_NOMEM = static_cast<int32_t>(0x80001001u);
constexpr int32_t E_VQ_NOTOPEN = static_cast<int32_t>(0x80000003u);

// Frame operations take a caller-prepared VQFrame (VQFramePrepare) and return
// 0 or a result code. The position always lies between two frames. Frames
// borrow the splitter's buffers until its next call. Not safe for concurrent
// calls: the owning player makes all calls, one at a time.
// The extent of a file whose index is still being built: above every index
// count (SetPosition(extent) goes to the end, once it is known), with room
// for arithmetic on it.
constexpr int64_t kVQExtentWhileIndexing = INT32_MAX;

class VQPlayerSplitterBase {
public:
    VQPlayerSplitterBase() = default;
    virtual ~VQPlayerSplitterBase() = default;
    VQPlayerSplitterBase(const VQPlayerSplitterBase&) = delete;
    VQPlayerSplitterBase& operator=(const VQPlayerSplitterBase&) = delete;

    // Reads the frame after the position and moves past it.
    virtual int32_t ReadNextFrame(VQFrame* frame) = 0;
    virtual int32_t PeekNextFrame(VQFrame* frame) = 0;
    // First key frame at or after the position: read, or described with the
    // position left just before it.
    virtual int32_t ReadNextKeyFrame(VQFrame* frame) = 0;
    virtual int32_t FindNextKeyFrame(VQFrame* frame) = 0;
    // The frame before the position; the position is left just before it.
    virtual int32_t ReadPrevFrame(VQFrame* frame) = 0;
    virtual int32_t PeekPrevFrame(VQFrame* frame) = 0;
    // Nearest key frame before the position.
    virtual int32_t ReadPrevKeyFrame(VQFrame* frame) = 0;
    virtual int32_t FindPrevKeyFrame(VQFrame* frame) = 0;
    // Milliseconds from the first frame: the position goes just before the
    // key frame at or before that time.
    virtual int32_t SeekTime(int64_t time) = 0;
    // Sets the position directly, clamped to extent.
    virtual int32_t SetPosition(int64_t position) = 0;
    // Moves the position past the frame described by frame.
    virtual int32_t SkipFrame(VQFrame* frame) = 0;
    // Reads the file's headers and prepares the splitter; 0 on success.
    virtual int32_t Open() = 0;
    // Frees what Open built.
    virtual int32_t Close() = 0;

    // Time of the last frame in milliseconds from the first; 0 while it is
    // not known (a file still being indexed). Read from other threads (a
    // player's position queries), hence atomic.
    std::atomic<int64_t> duration{0};
    // Range of SetPosition: file size (VQG) or number of index entries;
    // kVQExtentWhileIndexing while a file is still being indexed.
    int64_t extent = 0;
    std::unique_ptr<VQPlayerFileSourceBase> source;
    VQMediaFormat mediaFormat;
    int32_t opened = 0;
};

// Why VQPlayerSplitterCreateByFileName gave no splitter.
constexpr int32_t kSplitterOpenOk = 0;
constexpr int32_t kSplitterOpenNoFile = 1;       // the name opens no file read by position
constexpr int32_t kSplitterOpenUnrecognised = 2; // no container or stream kind matches the content
constexpr int32_t kSplitterOpenNoSplitter = 3;   // the kind is known but has no splitter in this build
constexpr int32_t kSplitterOpenFailed = 4;       // the splitter refused the file (damaged or unsupported)
constexpr int32_t kSplitterOpenNoMemory = 5;

// Opens a source for the name and the splitter for its content (see
// container_probe.h: the best content score wins, the extension in any case
// breaks ties); null when the file cannot be opened, its content is not
// recognised, or the splitter's Open fails. *why (when given) says which,
// *container (when given) the kind the content was taken for.
std::unique_ptr<VQPlayerSplitterBase> VQPlayerSplitterCreateByFileName(const char* name, int32_t* why = nullptr,
                                                                       VQContainer* container = nullptr);

// The reason as text for log lines: "no such file", "unrecognised format",
// "no reader for ts files", "the mp4 reader refused it (damaged, or a form
// it does not read)", "out of memory".
std::string VQSplitterOpenFailureText(int32_t why, VQContainer container);

// The kind a file's content is taken for (VQContainer::Unknown when the file
// cannot be read or nothing matches).
VQContainer VQProbeFile(const char* name);

// The text after the last '.' of the name's file part (after the last '/' or
// '\'); empty without a dot.
const char* VQSplitterFileExtension(const char* name);
