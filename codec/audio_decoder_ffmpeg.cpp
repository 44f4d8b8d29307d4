// FFmpeg audio decoding on top of send/receive. Every frame FFmpeg delivers
// for one packet is converted to signed 16-bit (more than two channels
// down-mixed to stereo) and appended to one block.
#include "codec/audio_decoder_ffmpeg.h"

#include "codec/ffmpeg_codec_id.h"
#include "codec/ffmpeg_libs.h"
#include "foundation/codec_id.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Longer configurations are not an AudioSpecificConfig a container carries.
constexpr int32_t kMaxAacConfig = 64;

// Decodes packets through FFmpeg into one block of signed 16-bit samples and hands it out as it is
// or converted to the caller's format. Decode sends a packet, and collectFrames gathers its
// frames, using a first resampler where the sample format differs. GetSamples then returns that
// block or passes it through a second resampler. All of this state hangs on state_, which exists
// only between a successful Open and Close.
bool decodingBound()
{
    return FFmpegDecodingBound() && gAvutil.av_samples_get_buffer_size;
}

// Checked apart from decoding, so streams whose frames are already interleaved 16-bit still decode
// when the resampling library is absent.
bool resamplingBound()
{
    return gSwresample.swr_alloc_set_opts2 && gSwresample.swr_init && gSwresample.swr_convert &&
           gSwresample.swr_free && gAvutil.av_channel_layout_from_mask;
}

// The engine's layout code for a block of `channels` channels: the FFmpeg
// masks of stereo and mono, 0 otherwise.
int32_t layoutCodeOfChannels(int channels)
{
    if (channels == 2)
        return 3;
    if (channels == 1)
        return 4;
    return 0;
}

// The FFmpeg mask a layout code stands for. The codes are FFmpeg masks, so a
// stream described with more channels keeps its own mask.
uint64_t maskOfLayoutCode(int32_t code)
{
    return code > 0 ? static_cast<uint64_t>(code) : 0;
}

// FFmpeg's default layout for a channel count, for frames that carry a count
// but no channel order.
uint64_t defaultMask(int channels)
{
    static constexpr uint64_t kDefaults[] = {
        0, AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO, AV_CH_LAYOUT_2POINT1, AV_CH_LAYOUT_4POINT0,
        AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1,
        AV_CH_LAYOUT_7POINT1};
    const bool known = channels > 0 && channels < static_cast<int>(std::size(kDefaults));
    return known ? kDefaults[channels] : 0;
}

AVSampleFormat ffmpegSampleFormat(int32_t code)
{
    if (code == 0)
        return AV_SAMPLE_FMT_U8;
    if (code == 1)
        return AV_SAMPLE_FMT_S16;
    return AV_SAMPLE_FMT_NONE;
}

uint64_t frameMask(const AVFrame& frame)
{
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE && frame.ch_layout.u.mask != 0)
        return frame.ch_layout.u.mask;
    return defaultMask(frame.ch_layout.nb_channels);
}

// Blocks hold one or two channels: more are down-mixed to stereo.
int blockChannels(const AVFrame& frame)
{
    return frame.ch_layout.nb_channels > 2 ? 2 : frame.ch_layout.nb_channels;
}

void freeResampler(SwrContext** resampler)
{
    if (*resampler && gSwresample.swr_free)
        gSwresample.swr_free(resampler);
    *resampler = nullptr;
}

// A resampler between two layouts given as channel masks; null on failure.
// Between different layouts it mixes with libswresample's standard matrix
// (centre and surround at -3 dB, no LFE), the mix of ffmpeg's `-ac 2`.
SwrContext* makeResampler(uint64_t outMask, AVSampleFormat outFormat, int outRate, uint64_t inMask,
                          AVSampleFormat inFormat, int inRate)
{
    if (!resamplingBound() || outMask == 0 || outFormat == AV_SAMPLE_FMT_NONE || outRate <= 0 ||
        inMask == 0 || inFormat == AV_SAMPLE_FMT_NONE || inRate <= 0)
        return nullptr;
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    if (gAvutil.av_channel_layout_from_mask(&outLayout, outMask) < 0 ||
        gAvutil.av_channel_layout_from_mask(&inLayout, inMask) < 0)
        return nullptr;
    SwrContext* resampler = nullptr;
    if (gSwresample.swr_alloc_set_opts2(&resampler, &outLayout, outFormat, outRate, &inLayout,
                                        inFormat, inRate, 0, nullptr) < 0 ||
        gSwresample.swr_init(resampler) < 0) {
        freeResampler(&resampler);
        return nullptr;
    }
    return resampler;
}

// Converts one decoded frame to signed 16-bit, more than two channels
// down-mixed to stereo in the same step, and appends it to state.s16; false
// when it cannot be converted.
bool appendFrameAsS16(VQFFAudioDecoder& state, const AVFrame& frame)
{
    const int inChannels = frame.ch_layout.nb_channels;
    const int channels = blockChannels(frame);
    if (channels <= 0 || frame.nb_samples <= 0)
        return false;
    const int bytes = gAvutil.av_samples_get_buffer_size(nullptr, channels, frame.nb_samples,
                                                        AV_SAMPLE_FMT_S16, 1);
    if (bytes <= 0 || state.s16.len > INT32_MAX - bytes ||
        !state.s16.Reserve(state.s16.len + bytes))
        return false;
    uint8_t* out = state.s16.data + state.s16.len;
    if (frame.format == AV_SAMPLE_FMT_S16 && inChannels == channels) {
        std::memcpy(out, frame.data[0], static_cast<size_t>(bytes));
        state.s16.len += bytes;
        return true;
    }
    const VQResamplerKey key{frame.format, frameMask(frame), inChannels, frame.sample_rate};
    if (!state.s16Resampler || !(state.s16Input == key)) {
        freeResampler(&state.s16Resampler);
        // Same rate; the layout changes only when channels are down-mixed.
        const uint64_t outMask = inChannels == channels ? key.channelMask : AV_CH_LAYOUT_STEREO;
        state.s16Resampler =
            makeResampler(outMask, AV_SAMPLE_FMT_S16, frame.sample_rate, key.channelMask,
                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate);
        if (!state.s16Resampler)
            return false;
        state.s16Input = key;
    }
    const int converted =
        gSwresample.swr_convert(state.s16Resampler, &out, frame.nb_samples,
                                const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted <= 0)
        return false;
    state.s16.len += converted * channels * 2;
    return true;
}

// Receives every frame of the packet just sent into one S16 block; with
// append, after what the block holds (a packet the parser cut in several).
void collectFrames(VQFFAudioDecoder& state, bool append = false)
{
    if (!append)
        state.s16.len = 0;
    VQAudioFormatTriple format = append ? state.current.format : VQAudioFormatTriple{};
    bool first = state.s16.len == 0;
    while (gAvcodec.avcodec_receive_frame(state.context, state.frame) >= 0) {
        const AVFrame& frame = *state.frame;
        const int32_t layout = layoutCodeOfChannels(blockChannels(frame));
        // A block has one format: frames that change it mid-packet are dropped.
        if (first || (layout == format.channelLayout && frame.sample_rate == format.sampleRate)) {
            if (appendFrameAsS16(state, frame) && first) {
                format = {1, layout, frame.sample_rate};
                first = false;
            }
        }
        gAvutil.av_frame_unref(state.frame);
    }
    state.current = VQAudioSamples{};
    state.current.data = state.s16.data;
    state.current.size = state.s16.len;
    state.current.format = format;
}

// Gives the decoder the codec configuration it needs from the container
// (AAC's AudioSpecificConfig, FLAC's STREAMINFO, the Vorbis and Opus
// headers); false when it cannot be copied.
bool setConfiguration(AVCodecContext* context, uint32_t codec, const VQBuffer& config)
{
    const bool wanted = codec == kVQCodecAAC || codec == kVQCodecFLAC || codec == kVQCodecOpus ||
                        codec == kVQCodecVorbis;
    if (!wanted || config.len <= 0)
        return true;
    if (!gAvutil.av_mallocz || config.len > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    auto* bytes = static_cast<uint8_t*>(
        gAvutil.av_mallocz(static_cast<size_t>(config.len) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes)
        return false;
    std::memcpy(bytes, config.data, static_cast<size_t>(config.len));
    // The context owns it from here and frees it with itself.
    context->extradata = bytes;
    context->extradata_size = config.len;
    return true;
}

// FFmpeg decodes MPEG audio layer 3 with its floating-point decoder and
// layers 1 and 2 with the fixed-point one, which round differently: the
// first frame's layer decides, so that the samples are ffmpeg's.
void chooseMpegAudioDecoder(VQFFAudioDecoder& state, const uint8_t* frame, int size)
{
    state.layerChosen = true;
    constexpr int kLayer3 = 1; // the header's layer bits 01
    if (size < 2 || ((frame[1] >> 1) & 3) != kLayer3 || state.context->codec_id != AV_CODEC_ID_MP2)
        return;
    const AVCodec* codec = FindFFmpegDecoder(AV_CODEC_ID_MP3);
    AVCodecContext* context = codec ? gAvcodec.avcodec_alloc_context3(codec) : nullptr;
    if (!context)
        return;
    context->sample_rate = state.context->sample_rate;
    if (!OpenCodecLocked(context, codec)) {
        FreeCodecContext(&context);
        return;
    }
    FreeCodecContext(&state.context);
    state.context = context;
}

// Sends one whole frame and appends what it decodes to the block.
void decodeParsedFrame(VQFFAudioDecoder& state, const uint8_t* data, int size, int64_t pts)
{
    if (!state.layerChosen)
        chooseMpegAudioDecoder(state, data, size);
    AVPacket& ffPacket = *state.packet;
    ffPacket.data = const_cast<uint8_t*>(data);
    ffPacket.size = size;
    ffPacket.pts = pts;
    const int sent = gAvcodec.avcodec_send_packet(state.context, &ffPacket);
    ffPacket.data = nullptr;
    ffPacket.size = 0;
    if (sent >= 0 || sent == AVERROR(EAGAIN))
        collectFrames(state, true);
}

// The packet through the parser: every frame it completes is decoded into
// one block; a frame the packet ends inside waits for the next packet.
void decodeThroughParser(VQFFAudioDecoder& state, const VQPacket& packet)
{
    state.s16.len = 0;
    state.current = VQAudioSamples{};
    const uint8_t* data = packet.payload.data;
    int size = packet.payload.len;
    while (size > 0) {
        uint8_t* frame = nullptr;
        int frameSize = 0;
        const int used = gAvcodec.av_parser_parse2(state.parser, state.context, &frame, &frameSize,
                                                   data, size, packet.timestamp, packet.timestamp, 0);
        if (used < 0)
            break;
        data += used;
        size -= used;
        if (frameSize > 0)
            decodeParsedFrame(state, frame, frameSize, packet.timestamp);
        else if (used == 0)
            break;
    }
}

// Drops the first count samples of every channel from the current block.
void dropLeadingSamples(VQFFAudioDecoder& state, int32_t count)
{
    const int32_t frameBytes = AudioBytesPerSampleFrame(state.current.format);
    if (count <= 0 || frameBytes <= 0)
        return;
    const int64_t bytes = std::min<int64_t>(static_cast<int64_t>(count) * frameBytes, state.s16.len);
    std::memmove(state.s16.data, state.s16.data + bytes, static_cast<size_t>(state.s16.len - bytes));
    state.s16.len -= static_cast<int32_t>(bytes);
    state.current.size = state.s16.len;
}

// Drops the last count samples of every channel from the current block.
void dropTrailingSamples(VQFFAudioDecoder& state, int32_t count)
{
    const int32_t frameBytes = AudioBytesPerSampleFrame(state.current.format);
    if (count <= 0 || frameBytes <= 0)
        return;
    state.s16.len -= static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(count) * frameBytes, state.s16.len));
    state.current.size = state.s16.len;
}

} // namespace

VQFFAudioDecoder::~VQFFAudioDecoder()
{
    if (parser && gAvcodec.av_parser_close)
        gAvcodec.av_parser_close(parser);
    freeResampler(&s16Resampler);
    freeResampler(&outputResampler);
}

VQPlayerAudioDecoderFFMpeg::~VQPlayerAudioDecoderFFMpeg()
{
    Close();
}

int32_t VQPlayerAudioDecoderFFMpeg::Open(const VQMediaFormat& format)
{
    Close();
    if (!decodingBound())
        return 0;
    const AVCodec* codec = FindFFmpegDecoder(AudioCodecToFFmpeg(format.audio.codec));
    if (!codec)
        return 0;
    auto* state = new (std::nothrow) VQFFAudioDecoder();
    if (!state || !state->Allocate(codec)) {
        delete state;
        return 0;
    }
    state->context->sample_rate = format.audio.sampleRate;
    const uint64_t mask = maskOfLayoutCode(format.audio.channelLayout);
    if (mask && gAvutil.av_channel_layout_from_mask)
        gAvutil.av_channel_layout_from_mask(&state->context->ch_layout, mask);
    if (!setConfiguration(state->context, format.audio.codec, format.audio.config) ||
        !OpenCodecLocked(state->context, codec)) {
        delete state;
        return 0;
    }
    if (format.audio.codec == kVQCodecMPA && gAvcodec.av_parser_init && gAvcodec.av_parser_parse2 &&
        gAvcodec.av_parser_close)
        state->parser = gAvcodec.av_parser_init(codec->id);
    state_ = state;
    return 1;
}

int32_t VQPlayerAudioDecoderFFMpeg::Decode(const VQPacket* packet)
{
    if (!state_)
        return 0;
    VQFFAudioDecoder& state = *state_;
    state.consumed = 0;
    state.samplesReady = 0;
    if (!packet || !packet->payload.data || packet->payload.len <= 0)
        return 0;
    if (state.parser) {
        decodeThroughParser(state, *packet);
    } else {
        AVPacket& ffPacket = *state.packet;
        ffPacket.data = packet->payload.data;
        ffPacket.size = packet->payload.len;
        ffPacket.pts = packet->timestamp;
        const int sent = gAvcodec.avcodec_send_packet(state.context, &ffPacket);
        ffPacket.data = nullptr;
        ffPacket.size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return 0;
        collectFrames(state);
    }
    dropLeadingSamples(state, packet->editCut);
    dropTrailingSamples(state, packet->endCut);
    if (state.current.size <= 0)
        return 0;
    state.consumed = packet->payload.len;
    const VQAudioFormatTriple& format = state.current.format;
    state.samplesReady =
        format.sampleFormat != -1 && format.channelLayout != 0 && format.sampleRate != 0;
    return state.samplesReady;
}

namespace {

// Converts the current block into the caller's format and buffer.
int32_t convertInto(VQFFAudioDecoder& state, VQAudioSamples* samples)
{
    const VQAudioFormatTriple& in = state.current.format;
    const VQAudioFormatTriple& out = samples->format;
    const VQResamplerKey inKey{in.sampleFormat, maskOfLayoutCode(in.channelLayout), 0, in.sampleRate};
    const VQResamplerKey outKey{out.sampleFormat, maskOfLayoutCode(out.channelLayout), 0,
                                out.sampleRate};
    if (state.outputResampler && (!(state.outputInput == inKey) || !(state.outputOutput == outKey)))
        freeResampler(&state.outputResampler);
    if (!state.outputResampler) {
        state.outputResampler =
            makeResampler(outKey.channelMask, ffmpegSampleFormat(out.sampleFormat), out.sampleRate,
                          inKey.channelMask, ffmpegSampleFormat(in.sampleFormat), in.sampleRate);
        if (!state.outputResampler)
            return 0;
        state.outputInput = inKey;
        state.outputOutput = outKey;
    }
    const int32_t bytesIn = AudioBytesPerSampleFrame(in);
    const int32_t bytesOut = AudioBytesPerSampleFrame(out);
    if (bytesIn == 0 || bytesOut == 0 || !gSwresample.swr_get_delay || !gAvutil.av_rescale_rnd)
        return 0;
    const int inputSamples = state.current.size / bytesIn;
    const int64_t wanted = gAvutil.av_rescale_rnd(
        gSwresample.swr_get_delay(state.outputResampler, in.sampleRate) + inputSamples,
        out.sampleRate, in.sampleRate, AV_ROUND_UP);
    if (wanted <= 0 || wanted > INT32_MAX / bytesOut ||
        !state.output.Reserve(static_cast<int32_t>(wanted) * bytesOut))
        return 0;
    uint8_t* outData = state.output.data;
    const uint8_t* inData = state.current.data;
    const int converted = gSwresample.swr_convert(state.outputResampler, &outData,
                                                  static_cast<int>(wanted), &inData, inputSamples);
    if (converted < 0)
        return 0;
    const int32_t bytes = converted * bytesOut;
    state.output.len = bytes;
    state.converted = state.current;
    state.converted.data = state.output.data;
    state.converted.size = bytes;
    state.converted.format = out;
    if (samples->size != 0 && samples->size < bytes)
        return 0;
    std::memcpy(samples->data, state.output.data, static_cast<size_t>(bytes));
    samples->size = bytes;
    return 1;
}

} // namespace

int32_t VQPlayerAudioDecoderFFMpeg::GetSamples(VQAudioSamples* samples)
{
    if (!state_ || !state_->samplesReady || !samples)
        return 0;
    // A buffer together with a complete format asks for a converted copy. Otherwise the caller
    // gets a reference to the decoder's own block, which the next Decode overwrites.
    if (samples->data && samples->format.sampleRate != 0 && samples->format.channelLayout != 0 &&
        samples->format.sampleFormat != -1)
        return convertInto(*state_, samples);
    *samples = state_->current;
    return 1;
}

int32_t VQPlayerAudioDecoderFFMpeg::GetInputUsed()
{
    return state_ ? state_->consumed : 0;
}

int32_t VQPlayerAudioDecoderFFMpeg::Reset()
{
    if (!state_)
        return 1;
    if (gAvcodec.avcodec_flush_buffers)
        gAvcodec.avcodec_flush_buffers(state_->context);
    if (state_->parser) {
        // A part frame held from before the jump belongs to no later packet.
        gAvcodec.av_parser_close(state_->parser);
        state_->parser = gAvcodec.av_parser_init(state_->context->codec_id);
    }
    state_->consumed = 0;
    state_->samplesReady = 0;
    return 1;
}

const VQAudioFormatTriple* VQPlayerAudioDecoderFFMpeg::GetFormat()
{
    // Points into state_, so it becomes invalid when Close or another Open deletes that state.
    return state_ ? &state_->current.format : nullptr;
}

void VQPlayerAudioDecoderFFMpeg::Close()
{
    // Deleting null does nothing and the pointer is cleared, so Close may be called repeatedly, as
    // Open and the destructor do.
    delete state_;
    state_ = nullptr;
}
