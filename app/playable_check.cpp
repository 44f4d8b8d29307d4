// The playability check of the files Corvane opens.
#include "app/playable_check.h"

#include "player/vqplayer.h"

std::string WhyFileCannotPlay(const std::string& path)
{
    VQMediaFile* opened = nullptr;
    const int32_t result = VQMediaFileOpen(path.c_str(), &opened);
    if (result != kVQMediaOk)
        return VQMediaResultText(result);
    const VQMediaPtr<VQMediaFile> file(opened);
    VQMediaFileInfo info;
    if (VQMediaFileDescribe(file.get(), &info) != kVQMediaOk)
        return VQMediaResultText(kVQMediaCannotOpen);
    if (!info.streams.hasVideo)
        return "";
    const VQMediaPtr<VQMediaVideoDecoder> decoder(VQMediaVideoDecoderCreate());
    if (!decoder)
        return VQMediaResultText(kVQMediaNoMemory);
    const int32_t described = VQMediaVideoDecoderDescribe(decoder.get(), VQMediaFileFormat(file.get()));
    return described == kVQMediaOk ? "" : VQMediaResultText(described);
}
