// Jizhun to Guangdian profile transcoder: the engine decodes the input unit
// by unit; headers are written again from the values it parsed, and each
// slice is re-coded while it is decoded, through a syntax-element source
// that reads the variable-length element and writes it arithmetic-coded with
// the models the decoder will choose at the same point.
#include "avsdec/avs_transcode.h"

#include "avsdec/avs_aec.h"
#include "avsdec/avs_context.h"
#include "avsdec/avs_mb_layer.h"
#include "avsdec/avs_stream_writer.h"
#include "avsdec/avs_tables.h"

#include <cstdlib>

namespace {

// Weighting quantisation written with --weighting: parameter set 2 with
// its own deltas, model 3, and chroma QP offsets.
constexpr int kWqIndex = 2;
constexpr int kWqModel = 3;
constexpr int kWqDeltas[6] = {10, -8, 12, 20, -6, 30};
constexpr int kWqChromaDeltaCb = 3;
constexpr int kWqChromaDeltaCr = -2;

// Returns the index of the first 00 00 01 at or after from, or d.size() when there is none, which
// callers use both as the "not found" mark and as the end of the last unit.
size_t findStartCode(const std::vector<uint8_t>& d, size_t from)
{
    for (size_t i = from; i + 2 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return d.size();
}

// Reads variable-length elements from the input slice and writes each as
// arithmetic-coded bins.
struct TranscodeSource {
    static constexpr bool kTracksAec = true;
    AvsBitReader* br;
    AvsAecEncoder* enc;
    std::string* error;
    bool failed = false;
    int pendingCbpCode = -1; // intra pattern code that came with mb_type

    // Keeps the first reason and sets failed, which slice() turns into failed_ and so ends the
    // whole run. A method that returns -1 without calling this does not by itself stop Run, which
    // goes on with the next unit.
    void fail(const char* what)
    {
        if (!failed)
            *error = what;
        failed = true;
    }

    // Coding a bin also adapts the model of its context, so contexts and bin order must match what
    // the arithmetic decoder will use; one extra or misplaced bin spoils the rest of the slice.
    void bin(int context, int b) { enc->Decision(context, b); }

    // Writes v zeros and a closing 1, with the context moving up by one per bin until it stays at
    // first + span. With span 3 and v 5 the zeros use offsets 0, 1, 2, 3, 3 and the 1 uses offset
    // 3.
    void unary(int first, int span, int v)
    {
        for (int k = 0; k < v; ++k)
            bin(first + (k < span ? k : span), 0);
        bin(first + (v < span ? v : span), 1);
    }

    // Like unary, but v == max has no closing 1, since max zeros already identify it. contexts
    // needs max entries, and v must not exceed max.
    void truncatedUnary(const int* contexts, int max, int v)
    {
        for (int k = 0; k < v; ++k)
            bin(contexts[k], 0);
        if (v < max)
            bin(contexts[v], 1);
    }

    // Order-0 Exp-Golomb in bypass bins: len zeros, a 1, then the low len bits of g + 1. For g 4,
    // v is 5 and len is 2, giving 0 0 1 0 1. The 64-bit v keeps g + 1 from wrapping at the largest
    // g.
    void expGolombBypass(uint32_t g)
    {
        uint64_t v = uint64_t(g) + 1;
        int len = 0;
        while ((v >> len) > 1)
            ++len;
        for (int i = 0; i < len; ++i)
            enc->Bypass(0);
        enc->Bypass(1);
        for (int i = len - 1; i >= 0; --i)
            enc->Bypass(int((v >> i) & 1));
    }

    // The first field of a field pair ends at mb_half; otherwise the limit is the full macroblock
    // count.
    int sliceEnd(const AvsDecContext* ctx) const
    {
        return (ctx->field_pair && !ctx->second_field) ? ctx->mb_half : ctx->mb_total;
    }

    int skipRun(AvsDecContext* ctx)
    {
        uint32_t run = AvsReadUe(br);
        uint32_t remaining = uint32_t(sliceEnd(ctx) - ctx->mb_index);
        // The clamp also bounds the unary code below, which spends one bin per skipped macroblock.
        // It relies on mb_index not being past sliceEnd, because the difference is taken as
        // unsigned.
        if (run > remaining)
            run = remaining; // the slice ends at the field or picture end anyway
        if (run == 0 && !AvsMoreData(br)) {
            fail("a slice without macroblocks cannot be written arithmetic-coded");
            return -1;
        }
        unary(kAvsAecSkipRun, 3, int(run));
        return int(run);
    }

    bool endAfterRun(AvsDecContext*, int run)
    {
        // No end bin goes with an empty run: skipRun has already rejected an empty run with no
        // data behind it, so a macroblock must follow.
        if (run == 0)
            return false;
        bool end = !AvsMoreData(br);
        enc->Fixed(end);
        return end;
    }

    bool endOfSlice(AvsDecContext* ctx)
    {
        bool end = !AvsMoreData(br);
        if (!end && ctx->inter_allowed && ctx->pic.skip_mode_flag) {
            // A final empty skip run ends the slice as well.
            AvsBitReader probe = *br;
            // The probe is a copy, so the real reader stays in front of the run. Without this
            // look-ahead the next skipRun would meet a zero run with no data left and fail the
            // transcode.
            if (AvsReadUe(&probe) == 0 && !AvsMoreData(&probe))
                end = true;
        }
        enc->Fixed(end);
        return end;
    }

    bool broken() const { return failed; }

    int mbType(AvsDecContext* ctx)
    {
        const int skip = ctx->pic.skip_mode_flag;
        // With skip_mode_flag set, skipped macroblocks are coded as runs and the type numbers
        // start one later, so the flag is added back. The 64-bit sum cannot wrap even for the
        // largest code.
        uint64_t t = uint64_t(AvsReadUe(br)) + uint64_t(skip);
        if (ctx->pic.picture_coding_type == kAvsPictureB) {
            uint64_t n = t + kAvsMbBSkip;
            int type, v;
            if (n <= kAvsMbB8x8) {
                type = int(n);
                v = type - kAvsMbBSkip - skip;
            } else {
                if (n - 30 > 63)
                    return -1;
                // Numbers past the inter types mean intra plus a pattern code in a single element.
                // The arithmetic syntax codes the two apart, so the pattern waits here until
                // intraCbp writes it.
                pendingCbpCode = int(n - 30);
                type = kAvsMbI8x8;
                // One past the last inter type, so all intra macroblocks share this bin string
                // whatever their pattern code.
                v = kAvsMbTypeCount - kAvsMbBSkip - skip;
            }
            // The first bin separates v 0 from the rest, and a unary code of v - 1 follows. For v
            // 3 the bins are 1, then 0 0 1.
            bin(AvsAecMbTypeBFirstContext(ctx), v != 0);
            if (v > 0)
                unary(kAvsAecMbTypeBNext + 1, 6, v - 1);
            return type;
        }
        uint64_t n = t + kAvsMbPSkip;
        int type, v;
        if (n <= kAvsMbP8x8) {
            if (n == kAvsMbPSkip) {
                fail("P_Skip coded as mb_type (skip_mode_flag 0) has no arithmetic code");
                return -1;
            }
            type = int(n);
            v = type - 1;
        } else {
            if (n - 6 > 63)
                return -1;
            pendingCbpCode = int(n - 6);
            type = kAvsMbI8x8;
            // Intra gets the shortest string in P pictures, a single 1, whereas in B pictures it
            // gets the longest.
            v = 0;
        }
        unary(kAvsAecMbTypeP, 4, v);
        return type;
    }

    int lumaMode(AvsDecContext*, int, int predicted)
    {
        static constexpr int kContexts[4] = {kAvsAecLumaMode, kAvsAecLumaMode + 1,
                                             kAvsAecLumaMode + 2, kAvsAecLumaMode + 3};
        int v, mode;
        if (AvsReadBit(br)) {
            v = 0;
            mode = predicted;
        } else {
            int rem = int(AvsReadBits(br, 2));
            v = rem + 1;
            // The two bits number the modes with the predicted one left out, so values from
            // predicted upwards move up by one. With predicted 2, rem 1 gives mode 1 and rem 2
            // gives mode 3. The bins carry v, not the mode: rem 2 is v 3, written 0 0 0 1.
            mode = rem + (rem >= predicted);
        }
        truncatedUnary(kContexts, 4, v);
        return mode;
    }

    int chromaMode(AvsDecContext* ctx)
    {
        uint32_t c = AvsReadUe(br);
        if (c >= 7)
            return -1;
        // Codes 4 to 6 are accepted as input but exceed the truncated unary range of 0 to 3, so
        // they end the transcode with a message, while 7 and above are just reported as invalid.
        if (c > 3) {
            fail("a chroma intra mode above 3 has no arithmetic code");
            return -1;
        }
        const int contexts[3] = {AvsAecChromaFirstContext(ctx), kAvsAecChromaModeNext,
                                 kAvsAecChromaModeNext};
        truncatedUnary(contexts, 3, int(c));
        return int(c);
    }

    // Writes the four luma bits from bit 0 up, handing the context choice the bits already written
    // for this macroblock. The chroma part c follows: 0 is 0, 1 is 1 0 0, 2 is 1 0 1 and 3 is 1 1,
    // with the second and third bins sharing a context.
    void writeCbp(const AvsDecContext* ctx, int cbp)
    {
        for (int b = 0; b < 4; ++b)
            bin(AvsAecCbpLumaContext(ctx, b, cbp & ((1 << b) - 1)), (cbp >> b) & 1);
        int c = cbp >> 4;
        bin(kAvsAecCbpChroma, c != 0);
        if (c) {
            bin(kAvsAecCbpChroma + 1, c == 3);
            if (c != 3)
                bin(kAvsAecCbpChroma + 1, c == 2);
        }
    }

    int intraCbp(AvsDecContext* ctx, int)
    {
        int code = pendingCbpCode;
        // Cleared on use so that the code cannot leak into a later macroblock. Without a pending
        // code, the pattern is read from the input.
        pendingCbpCode = -1;
        if (code < 0) {
            uint32_t c = AvsReadUe(br);
            if (c > 63)
                return -1;
            code = int(c);
        }
        int cbp = kAvsCbpIntra[code];
        writeCbp(ctx, cbp);
        return cbp;
    }

    int interCbp(AvsDecContext* ctx)
    {
        uint32_t code = AvsReadUe(br);
        if (code > 63)
            return -1;
        int cbp = kAvsCbpInter[code];
        writeCbp(ctx, cbp);
        return cbp;
    }

    int qpDelta(AvsDecContext* ctx)
    {
        // The QP wraps modulo 64, so the delta is written in -32..31.
        int64_t d = AvsReadSe(br);
        // An input of 40 becomes -24, since (72 & 63) - 32 is 8 - 32. Wrapping also caps the unary
        // loop below at 64 zeros.
        int delta = int(((d + 32) & 63) - 32);
        // Interleaves the signs: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4, and -32 becomes 64.
        int m = delta > 0 ? 2 * delta - 1 : -2 * delta;
        for (int k = 0; k < m; ++k)
            bin(AvsAecQpDeltaContext(ctx, k), 0);
        bin(AvsAecQpDeltaContext(ctx, m), 1);
        return delta;
    }

    // Rewrites a fixed-length index as truncated unary. With bits 2, index 1 is 0 1 and index 3 is
    // 0 0 0 with no closing 1; with bits 1, index 0 is 1 and index 1 is 0.
    int refIndex(AvsDecContext* ctx, int list, int block, int bits)
    {
        int v = int(AvsReadBits(br, bits));
        const int max = (1 << bits) - 1;
        for (int k = 0; k < v; ++k)
            bin(AvsAecRefContext(ctx, list, block, k), 0);
        if (v < max)
            bin(AvsAecRefContext(ctx, list, block, v), 1);
        return v;
    }

    // Magnitudes 0, 1 and 2 are 0, 1 0 and 1 1 0. Larger ones start with 1 1 1, then the parity of
    // a - 3 in its own context, then half of a - 3 as bypass Exp-Golomb: 7 gives parity 0 and the
    // value 2. The sign comes last and is left out for zero.
    void writeMvd(int v, int base, int inc)
    {
        int a = v < 0 ? -v : v;
        bin(base + inc, a != 0);
        if (!a)
            return;
        bin(base + 3, a >= 2);
        if (a >= 2) {
            bin(base + 4, a >= 3);
            if (a >= 3) {
                bin(base + 5, (a - 3) & 1);
                expGolombBypass(uint32_t(a - 3) >> 1);
            }
        }
        enc->Bypass(v < 0);
    }

    void mvd(AvsDecContext* ctx, int list, int pos, int* dx, int* dy)
    {
        // Vectors are 16-bit: differences modulo 2^16 give the same vectors.
        *dx = int(int16_t(uint16_t(uint32_t(AvsReadSe(br)))));
        *dy = int(int16_t(uint16_t(uint32_t(AvsReadSe(br)))));
        writeMvd(*dx, kAvsAecMvdX, AvsAecMvdInc(ctx, list, pos, 0));
        writeMvd(*dy, kAvsAecMvdY, AvsAecMvdInc(ctx, list, pos, 1));
    }

    int subType(AvsDecContext*)
    {
        int v = int(AvsReadBits(br, 2));
        bin(kAvsAecSubTypeB, v >> 1);
        // The second bin's context depends on the first bin, so the two halves of the range adapt
        // separately.
        bin(kAvsAecSubTypeB + 1 + (v >> 1), v & 1);
        return v;
    }

    bool weighting(AvsDecContext*)
    {
        int b = int(AvsReadBit(br));
        bin(kAvsAecWeighting, b);
        return b != 0;
    }

    // Reads the whole block as level and run pairs, then codes them in the same order. Contexts
    // depend on the largest magnitude and the position reached by the earlier pairs, so both are
    // updated at the end of each pass. The pairs stay in levels and runs for the caller.
    int residual(AvsDecContext* ctx, int cls, bool chroma, int* levels, int* runs)
    {
        int n = AvsReadVlcPairs(br, cls, levels, runs);
        if (n < 0)
            return -1;
        if (n == 0) {
            fail("an empty coded block has no arithmetic code");
            return -1;
        }
        const int set = AvsAecCoefSet(ctx, chroma);
        int maxLevel = 0, position = 0;
        for (int i = 0; i < n; ++i) {
            int mag = std::abs(levels[i]);
            if (mag > kAvsAecMaxLevel) {
                fail("a coefficient level beyond the arithmetic coder's range");
                return -1;
            }
            const int lb = kAvsAecLevelBase[maxLevel > 5 ? 5 : maxLevel];
            // Empty blocks were rejected above, so the first pair needs no end-of-block bin. Its
            // magnitude is unary: 3 is 0 0 1, the first bin in context set and the others in set +
            // 1.
            if (i == 0) {
                for (int k = 0; k < mag - 1; ++k)
                    bin(set + (k ? 1 : 0), 0);
                bin(set + (mag > 1 ? 1 : 0), 1);
            } else {
                int eobPos = position > 63 ? 63 : position;
                // A 0 says that the block goes on. The bin is coded from two models together, one
                // chosen by position and one by largest level, and both adapt.
                enc->Two(set + kAvsAecCoefEob + eobPos / 2, set + lb, 0);
                // Magnitude 1 is settled by this bin; larger ones continue in unary in the next
                // context, so 4 is 0, then 0 0 1.
                bin(set + lb + 1, mag == 1);
                if (mag > 1) {
                    for (int k = 0; k < mag - 2; ++k)
                        bin(set + lb + 2, 0);
                    bin(set + lb + 2, 1);
                }
            }
            enc->Bypass(levels[i] < 0);
            // Uses maxLevel from before this pair, with separate contexts for magnitude 1 and for
            // larger ones.
            const int rc = set + kAvsAecRunBase[maxLevel > 5 ? 5 : maxLevel] + (mag < 2 ? 0 : 2);
            const int r = runs[i];
            // Run 0 is a single 1; run 3 is 0 in context rc, then 0 0 1 in rc + 1.
            bin(rc, r == 0);
            if (r > 0) {
                for (int k = 0; k < r - 1; ++k)
                    bin(rc + 1, 0);
                bin(rc + 1, 1);
            }
            if (mag > maxLevel)
                maxLevel = mag;
            position += r + 1;
        }
        // The closing 1 uses the same pair of models as the "goes on" bin in the loop, now with
        // the final position and largest level. A list of 65 pairs gets no closing bin.
        if (n < 65) {
            int eobPos = position > 63 ? 63 : position;
            enc->Two(set + kAvsAecCoefEob + eobPos / 2,
                     set + kAvsAecLevelBase[maxLevel > 5 ? 5 : maxLevel], 1);
        }
        return n;
    }
};

// Drives the decoder over the input and collects the output units. The out and error pointers are
// borrowed and must outlive the object, while the decoder context is owned. That context keeps a
// pointer to this object for the slice hook, so the object must stay in place while it runs.
class Transcoder {
public:
    Transcoder(const AvsTranscodeOptions& options, std::vector<uint8_t>* out, std::string* error)
        : options_(options), out_(out), error_(error)
    {
    }
    ~Transcoder() { AvsDecDestroy(ctx_); }

    int Run(const std::vector<uint8_t>& in)
    {
        if (AvsDecCreate(&ctx_) != 0) {
            *error_ = "cannot create a decoder";
            return -1;
        }
        // Without the hook, slices reach the copy branch of unit() and keep their variable-length
        // coding. The same option sets the flag at the end of the picture header, so headers and
        // slices agree.
        if (options_.aec) {
            ctx_->slice_hook = &Transcoder::sliceHook;
            ctx_->slice_hook_user = this;
        }
        // Bytes ahead of the first start code are not carried over.
        size_t s = findStartCode(in, 0);
        if (s == in.size()) {
            *error_ = "no start code in the input";
            return -1;
        }
        while (s < in.size()) {
            // Searching from s + 4 steps over this unit's own prefix and code byte.
            size_t e = findStartCode(in, s + 4);
            if (unit(in, s, e) < 0)
                return -1;
            s = e;
        }
        return 0;
    }

private:
    // Decodes the unit first, because the header writers take their values from the context that
    // decoding fills. With arithmetic coding on, slices are written by the hook from inside the
    // decode call, before it returns.
    int unit(const std::vector<uint8_t>& in, size_t s, size_t e)
    {
        // A prefix at the very end of the input has no code byte, and 0 stands in for it.
        const uint8_t code = s + 3 < e ? in[s + 3] : 0;
        hookWrote_ = false;
        int got = 0;
        AvsDecPicture picture;
        AvsDecDecode(ctx_, in.data() + s, e - s, &got, &picture);
        if (failed_)
            return -1;
        const int startCode = 0x100 | code;
        if (startCode == kAvsSequenceHeader && ctx_->seq_valid) {
            if (ctx_->seq.profile_id != kAvsProfileJizhun) {
                *error_ = "the input is not a Jizhun-profile (0x20) stream";
                return -1;
            }
            writeSequenceHeader();
        } else if ((startCode == kAvsIPicture || startCode == kAvsPbPicture) && ctx_->seq_valid) {
            writePictureHeader(startCode);
        } else if (!hookWrote_) {
            // Remaining units are copied byte for byte, so their escaping is kept as it was.
            // hookWrote_ prevents a re-coded slice from being followed by its original.
            out_->insert(out_->end(), in.begin() + long(s), in.begin() + long(e));
        }
        return 0;
    }

    // Call after Stuffing: bits still pending in the writer are not part of Bytes() and would be
    // left behind.
    void flushUnit()
    {
        out_->insert(out_->end(), w_.Bytes().begin(), w_.Bytes().end());
        w_.Bytes().clear();
    }

    void writeSequenceHeader()
    {
        const AvsSequenceHeader& q = ctx_->seq;
        w_.StartUnit(uint8_t(kAvsSequenceHeader & 0xFF));
        w_.Bits(kAvsProfileGuangdian, 8);
        w_.Bits(uint32_t(q.level_id), 8);
        w_.Bit(q.progressive_sequence);
        w_.Bits(uint32_t(q.horizontal_size), 14);
        w_.Bits(uint32_t(q.vertical_size), 14);
        w_.Bits(uint32_t(q.chroma_format), 2);
        w_.Bits(uint32_t(q.sample_precision), 3);
        w_.Bits(uint32_t(q.aspect_ratio), 4);
        w_.Bits(uint32_t(q.frame_rate_code), 4);
        // The rate is split around a marker bit, low 18 bits first. A value of 300000 is written
        // as 37856, the marker, then 1.
        w_.Bits(q.bit_rate & 0x3FFFF, 18);
        w_.Bit(1);
        w_.Bits(q.bit_rate >> 18, 12);
        w_.Bit(q.low_delay);
        w_.Bit(1);
        w_.Bits(uint32_t(q.bbv_buffer_size), 18);
        w_.Bits(0, 3);
        w_.Stuffing();
        flushUnit();
    }

    // Shared ending of both picture header kinds. The weighting and arithmetic coding fields come
    // from the options, not from the parsed header.
    void writeTail()
    {
        const AvsPictureHeader& h = ctx_->pic;
        w_.Bit(h.loop_filter_disable);
        if (!h.loop_filter_disable) {
            w_.Bit(h.loop_filter_parameter_flag);
            if (h.loop_filter_parameter_flag) {
                w_.Se(h.alpha_c_offset);
                w_.Se(h.beta_offset);
            }
        }
        w_.Bit(options_.weighting);
        if (options_.weighting) {
            w_.Bit(1); // reserved
            w_.Bit(0); // chroma_quant_param_disable
            w_.Se(kWqChromaDeltaCb);
            w_.Se(kWqChromaDeltaCr);
            w_.Bits(kWqIndex, 2);
            w_.Bits(kWqModel, 2);
            for (int d : kWqDeltas)
                w_.Se(d);
        }
        w_.Bit(options_.aec);
    }

    // Each condition must mirror the one the parser applies, since a field too many or too few
    // shifts everything after it.
    void writePictureHeader(int startCode)
    {
        const AvsPictureHeader& h = ctx_->pic;
        w_.StartUnit(uint8_t(startCode & 0xFF));
        w_.Bits(uint32_t(h.bbv_delay), 16);
        w_.Bit(1);     // marker
        w_.Bits(0, 7); // bbv_delay extension
        if (startCode == kAvsIPicture) {
            w_.Bit(h.time_code_flag);
            if (h.time_code_flag)
                w_.Bits(uint32_t(h.time_code), 24);
            w_.Bit(1);
            w_.Bits(uint32_t(h.picture_distance), 8);
            if (ctx_->seq.low_delay)
                w_.Ue(uint32_t(h.bbv_check_times));
            w_.Bit(h.progressive_frame);
            if (!h.progressive_frame)
                w_.Bit(h.picture_structure);
            w_.Bit(h.top_field_first);
            w_.Bit(h.repeat_first_field);
            w_.Bit(h.fixed_picture_qp);
            w_.Bits(uint32_t(h.picture_qp), 6);
            if (!h.progressive_frame && !h.picture_structure)
                w_.Bit(h.skip_mode_flag);
            w_.Bits(0, 4);
        } else {
            w_.Bits(uint32_t(h.picture_coding_type), 2);
            w_.Bits(uint32_t(h.picture_distance), 8);
            if (ctx_->seq.low_delay)
                w_.Ue(uint32_t(h.bbv_check_times));
            w_.Bit(h.progressive_frame);
            if (!h.progressive_frame) {
                w_.Bit(h.picture_structure);
                if (!h.picture_structure)
                    w_.Bit(h.advanced_pred_mode_disable);
            }
            w_.Bit(h.top_field_first);
            w_.Bit(h.repeat_first_field);
            w_.Bit(h.fixed_picture_qp);
            w_.Bits(uint32_t(h.picture_qp), 6);
            if (!(h.picture_coding_type == kAvsPictureB && h.picture_structure == 1))
                w_.Bit(h.picture_reference_flag);
            w_.Bit(h.no_forward_reference_flag);
            w_.Bit(h.pb_field_enhanced_flag);
            w_.Bits(0, 2);
            w_.Bit(h.skip_mode_flag);
        }
        writeTail();
        w_.Stuffing();
        flushUnit();
    }

    // Leaves the unit open and possibly unaligned; slice() adds the alignment, the code bits and
    // the stuffing.
    void writeSliceHeader(int startCode)
    {
        const AvsSliceState& sl = ctx_->slice;
        w_.StartUnit(uint8_t(startCode & 0xFF));
        if (ctx_->seq.vertical_size > kAvsTallPictureHeight)
            w_.Bits(uint32_t(sl.slice_vertical_position_extension), 3);
        if (!ctx_->pic.fixed_picture_qp) {
            w_.Bit(sl.fixed_slice_qp);
            w_.Bits(uint32_t(sl.slice_qp), 6);
        }
        if (ctx_->inter_allowed) {
            w_.Bit(sl.slice_weighting_flag);
            if (sl.slice_weighting_flag) {
                for (int i = 0; i < sl.weighted_refs; ++i) {
                    w_.Bits(uint32_t(sl.luma_scale[i]), 8);
                    // Shifts are signed and go out as 8-bit two's complement, so -3 is written as
                    // 253.
                    w_.Bits(uint32_t(sl.luma_shift[i]) & 255, 8);
                    w_.Bit(1);
                    w_.Bits(uint32_t(sl.chroma_scale[i]), 8);
                    w_.Bits(uint32_t(sl.chroma_shift[i]) & 255, 8);
                    w_.Bit(1);
                }
                w_.Bit(sl.mb_weighting_flag);
            }
        }
    }

    // Plain function for the decoder's callback; user is the Transcoder pointer that Run stored.
    static int sliceHook(AvsDecContext* ctx, int startCode, void* user)
    {
        return static_cast<Transcoder*>(user)->slice(ctx, startCode);
    }

    // Re-codes one slice while the decoder works through it. The encoder is reset for each slice
    // so that its models start from the initial state, and the source reads from the decoder's own
    // bit reader, which therefore has to stand at the first macroblock data.
    int slice(AvsDecContext* ctx, int startCode)
    {
        writeSliceHeader(startCode);
        // The arithmetic code value has to start on a byte boundary.
        w_.AlignWithOnes();
        encoder_.Reset();
        TranscodeSource src{&ctx->br, &encoder_, error_};
        AvsAecInitSlice(ctx);
        int r = avsmb::runAecSlice(ctx, src);
        // Has to come before CodeBits(): it appends the low-end bits that were still held back as
        // a count.
        encoder_.Finish();
        // Going through the writer bit by bit lets emulation prevention see the header and the
        // code value as one payload.
        for (uint8_t b : encoder_.CodeBits())
            w_.Bit(b);
        w_.Stuffing();
        flushUnit();
        hookWrote_ = true;
        if (src.failed)
            failed_ = true;
        return r;
    }

    AvsTranscodeOptions options_;
    std::vector<uint8_t>* out_;
    std::string* error_;
    AvsDecContext* ctx_ = nullptr;
    AvsEscapedWriter w_;
    AvsAecEncoder encoder_;
    // hookWrote_ is cleared for every unit, whereas failed_ stays set once a slice has failed.
    bool hookWrote_ = false;
    bool failed_ = false;
};

} // namespace

// Returns 0, or -1 with a reason in error. in and out must be different vectors, because out is
// emptied before in is read. After a failure, out still holds the units written up to that point.
int AvsTranscodeToGuangdian(const std::vector<uint8_t>& in, const AvsTranscodeOptions& options,
                            std::vector<uint8_t>* out, std::string* error)
{
    out->clear();
    Transcoder t(options, out, error);
    return t.Run(in);
}
