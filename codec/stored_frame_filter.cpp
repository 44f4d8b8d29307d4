// Length-prefix to start-code conversion and key-frame prefixes.
#include "codec/stored_frame_filter.h"

#include "codec/frame_classify.h"
#include "codec/nal_units.h"

int32_t LengthPrefixedToStartCodes(VQData frame, int32_t lengthSize, VQData keyPrefix,
                                   int32_t type, VQBuffer* out)
{
    return NalLengthPrefixedToStartCodes(VQNalSyntax::H264, frame, lengthSize, keyPrefix, type,
                                         ClassifyH264Frame, out);
}

int32_t LengthPrefixedH265ToStartCodes(VQData frame, int32_t lengthSize, VQData keyPrefix,
                                       int32_t type, VQBuffer* out)
{
    return NalLengthPrefixedToStartCodes(VQNalSyntax::H265, frame, lengthSize, keyPrefix, type,
                                         ClassifyH265Frame, out);
}

void PrefixKeyFrame(VQData frame, VQData keyPrefix, VQBuffer* out)
{
    if (!out->Append(keyPrefix.data, keyPrefix.len))
        return;
    // Emptying out keeps a prefix without its frame from being taken for a picture.
    if (!out->Append(frame.data, frame.len))
        out->len = 0;
}
