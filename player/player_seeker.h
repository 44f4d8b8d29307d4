// VQPlayerSeeker: shows single pictures of a file on request. It has no
// worker: Seek decodes on the caller's thread and presents the picture, which
// suits a preview that follows a slider.
#pragma once

#include "player/player_base.h"

class VQPlayerSeeker : public VQPlayerBase {
public:
    VQPlayerSeeker() : VQPlayerBase(kVQPlayerSeeker) {}
    ~VQPlayerSeeker() override { Close(); }

    int32_t AttachSplitter(std::unique_ptr<VQPlayerSplitterBase> splitter) override;
    int32_t OpenFile(const char* name) override;
    int32_t Seek(int64_t ms, int32_t mode) override;
    int32_t GetPosition(int64_t* out, int32_t ignored) override;
    int32_t GetDuration(int64_t* out, int32_t ignored) override;
};
