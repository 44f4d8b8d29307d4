// Picture order count types 0, 1 and 2. Memory-management operation 5 (which
// restarts the counts like an IDR picture) is not looked for: it sits behind
// the reference list fields the parser does not read.
#include "codec/h264_poc.h"

#include <algorithm>

// Derives a picture's order count from its slice header plus the state left by earlier pictures.
// Type 0 extends the transmitted low bits with a tracked high part, while types 1 and 2 build on
// frame_num extended past its wraps. The branch taken updates its own state, so a repeated or
// misplaced call shifts later results.
int64_t VQH264Poc::Next(const VQSpsInfo& sps, const VQSliceHeader& slice)
{
    const bool idr = slice.nalType == 5;
    const bool reference = slice.nalRefIdc != 0;
    int64_t top = 0;
    int64_t bottom = 0;
    if (sps.pocType == 0) {
        if (idr) {
            prevPocMsb_ = 0;
            prevPocLsb_ = 0;
        }
        const int64_t maxLsb = int64_t{1} << sps.log2MaxPocLsb;
        const int64_t lsb = slice.pocLsb;
        int64_t msb = prevPocMsb_;
        // A jump of half the range or more is taken as a wrap. With maxLsb 16 and msb 0, lsb 2
        // after 14 gives top 18, and lsb 14 after 2 gives top -2.
        if (lsb < prevPocLsb_ && prevPocLsb_ - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevPocLsb_ && lsb - prevPocLsb_ > maxLsb / 2)
            msb -= maxLsb;
        top = msb + lsb;
        bottom = slice.fieldPic ? top : top + slice.deltaPocBottom;
        if (reference) {
            prevPocMsb_ = msb;
            prevPocLsb_ = lsb;
        }
    } else {
        const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
        int64_t offset = 0;
        // A frame_num below the previous one has wrapped: with maxFrameNum 16, going from 15 to 0
        // adds 16 to the offset.
        if (!idr)
            offset = prevFrameNumOffset_ + (prevFrameNum_ > slice.frameNum ? maxFrameNum : 0);
        prevFrameNumOffset_ = offset;
        prevFrameNum_ = slice.frameNum;
        if (sps.pocType == 1) {
            const int64_t cycle = sps.pocCycleLength;
            int64_t absFrameNum = cycle != 0 ? offset + slice.frameNum : 0;
            if (!reference && absFrameNum > 0)
                --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t deltaPerCycle = 0;
                for (int64_t i = 0; i < cycle; ++i)
                    deltaPerCycle += sps.offsetForRefFrame[i];
                // With two offsets {2, 4} and absFrameNum 4, one whole cycle gives 6 and positions
                // 0 and 1 add 6 more, so expected is 12.
                const int64_t cycles = (absFrameNum - 1) / cycle;
                const int64_t inCycle = (absFrameNum - 1) % cycle;
                expected = cycles * deltaPerCycle;
                for (int64_t i = 0; i <= inCycle; ++i)
                    expected += sps.offsetForRefFrame[i];
            }
            if (!reference)
                expected += sps.offsetForNonRefPic;
            top = expected + slice.deltaPoc[0];
            bottom = slice.fieldPic ? expected + sps.offsetForTopToBottomField + slice.deltaPoc[0]
                                    : top + sps.offsetForTopToBottomField + slice.deltaPoc[1];
        } else {
            // Steps of two leave room for non-reference pictures: at offset 0, frame_num 3 gives 6
            // for a reference and 5 otherwise.
            const int64_t count = idr ? 0 : 2 * (offset + slice.frameNum) - (reference ? 0 : 1);
            top = bottom = count;
        }
    }
    if (slice.fieldPic)
        return slice.bottomField ? bottom : top;
    return std::min(top, bottom);
}
