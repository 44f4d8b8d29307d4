// VQPlayerVideoDecoderAVS: the engine's own AVS decoder (avsdec/) behind the
// video decoder interface.
#pragma once

#include "codec/video_decoder.h"
#include "foundation/image.h"

struct AvsDecContext;
struct AvsDecPicture;

// The loop-filter policy new AVS decoders get (the engine's
// loop_filter_skip): 0 filters every picture (conformant output, the
// default), 1 skips B pictures, 2 filters I pictures only, 3 never.
void VQSetAvsLoopFilterSkip(int32_t skip);
int32_t VQGetAvsLoopFilterSkip();

// A non-owning I420 description of a picture the engine returned, with its
// timestamp.
void DescribeAvsPicture(const AvsDecPicture& picture, VQImage* image);

class VQPlayerVideoDecoderAVS : public VQPlayerVideoDecoderBase {
public:
    VQPlayerVideoDecoderAVS() = default;
    ~VQPlayerVideoDecoderAVS() override;

    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetPicture(VQImage* image) override;
    int32_t DrainPicture(VQImage* image) override;
    int32_t Reset() override;
    const VQImage* GetCurrentImage() override;
    void Close() override;

private:
    AvsDecContext* engine_ = nullptr;
    int32_t pictureReady_ = 0;
    // The engine hands out its held anchor on every drain call; it is given
    // out once per end of input so that callers draining until nothing comes
    // get each picture once.
    bool drained_ = false;
    bool threaded_ = false; // the engine decodes B pictures on its workers
    VQImage current_;
};
