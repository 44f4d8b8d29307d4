// A file source over bytes in memory, with faults on demand: from a chosen
// offset on every read fails (returns what lies before the offset, then
// nothing), or one read that crosses a chosen offset comes back short. Used
// by the fault-injection tests and the splitter fuzz targets.
#pragma once

#include "source/file_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

class VQMemoryFileSource : public VQPlayerFileSourceBase {
public:
    enum class Fault { None, FailFrom, ShortOnce, ShortAlways };

    explicit VQMemoryFileSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    VQMemoryFileSource(const uint8_t* bytes, size_t size) : bytes_(bytes, bytes + size) {}

    // FailFrom: reads stop at offset and every later read returns 0 bytes.
    // ShortOnce: the first read that crosses offset ends there. ShortAlways:
    // every read that crosses offset ends there (the bytes after it can still
    // be read by a read that starts at or after it).
    void SetFault(Fault fault, int64_t offset)
    {
        fault_ = fault;
        faultOffset_ = offset;
        shortDone_ = false;
        failed_ = false;
    }
    // Makes Open fail.
    void SetOpenFails(bool fails) { openFails_ = fails; }
    int32_t ReadCount() const { return reads_; }
    bool Failed() const { return failed_; }

    int32_t Open(const char*) override
    {
        open_ = !openFails_;
        position_ = 0;
        return open_ ? 1 : 0;
    }
    int64_t GetSize() override { return open_ ? static_cast<int64_t>(bytes_.size()) : 0; }
    int64_t GetPosition() override { return open_ ? position_ : 0; }
    int64_t SeekTo(int64_t offset) override { return Seek(offset, 0); }
    int64_t Seek(int64_t offset, int32_t origin) override
    {
        if (!open_)
            return 0;
        int64_t base = 0;
        if (origin == 1)
            base = position_;
        else if (origin == 2)
            base = static_cast<int64_t>(bytes_.size());
        else if (origin != 0)
            return 0;
        if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset))
            return 0;
        position_ = base + offset;
        return position_;
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        if (!open_ || !buffer || count <= 0)
            return 0;
        ++reads_;
        const int64_t size = static_cast<int64_t>(bytes_.size());
        int64_t end = position_ >= size ? position_ : std::min(size, position_ + count);
        if (fault_ == Fault::FailFrom && end > faultOffset_) {
            failed_ = true;
            end = std::max(position_, faultOffset_);
        } else if ((fault_ == Fault::ShortAlways || (fault_ == Fault::ShortOnce && !shortDone_)) &&
                   position_ < faultOffset_ && end > faultOffset_) {
            shortDone_ = true;
            end = faultOffset_;
        }
        const int32_t done = static_cast<int32_t>(end - position_);
        if (done > 0)
            std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(done));
        position_ += std::max(done, 0);
        return std::max(done, 0);
    }
    int32_t Close() override
    {
        open_ = false;
        return 1;
    }
    int32_t IsOpen() override { return open_ ? 1 : 0; }

private:
    std::vector<uint8_t> bytes_;
    bool open_ = false;
    int64_t position_ = 0;
    Fault fault_ = Fault::None;
    int64_t faultOffset_ = 0;
    bool shortDone_ = false;
    bool failed_ = false;
    bool openFails_ = false;
    int32_t reads_ = 0;
};
