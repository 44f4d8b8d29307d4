// The x264 settings and the encoding calls of VQH264Encoder.
#include "codec/h264_encoder.h"

#include "codec/ffmpeg_libs.h"

// Opens one x264 encoder with fixed settings, feeds it pictures and returns each coded picture as
// it appears. Open must succeed before Encode gives anything. B pictures delay and reorder the
// output, so after the last picture the caller goes on calling Encode with a null picture until
// Delayed reports 0.
VQH264Encoder::~VQH264Encoder()
{
    if (encoder_ && gX264.x264_encoder_close)
        gX264.x264_encoder_close(encoder_);
}

bool VQH264Encoder::Open(int32_t width, int32_t height, int32_t frameRate, int32_t keyInterval,
                         std::string* error)
{
    // Encode and Delayed call their entry points without testing them again, so they rely on this
    // check.
    if (!gX264.x264_param_default_preset || !gX264.x264_encoder_open_164 ||
        !gX264.x264_encoder_encode || !gX264.x264_picture_init ||
        !gX264.x264_encoder_delayed_frames || !gX264.x264_encoder_close) {
        *error = "the x264 library is not available";
        return false;
    }
    x264_param_t param;
    // The preset fills the whole structure, so it has to come before the single settings below.
    if (gX264.x264_param_default_preset(&param, "medium", nullptr) < 0) {
        *error = "x264 refused its preset";
        return false;
    }
    param.i_threads = 1;
    param.i_lookahead_threads = 1;
    param.b_sliced_threads = 0;
    param.b_deterministic = 1;
    param.i_log_level = X264_LOG_NONE;
    param.i_csp = X264_CSP_I420;
    param.i_width = width;
    param.i_height = height;
    param.i_fps_num = frameRate;
    param.i_fps_den = 1;
    // One tick is one picture: at frameRate 25, pts 50 stands for 2 seconds.
    param.i_timebase_num = 1;
    param.i_timebase_den = frameRate;
    param.b_vfr_input = 0;
    param.i_keyint_max = keyInterval;
    param.i_keyint_min = keyInterval;
    param.i_scenecut_threshold = 0;
    // Closed groups keep B pictures from referring across a key picture, so decoding can start at
    // each one.
    param.b_open_gop = 0;
    param.i_bframe = 2;
    param.i_bframe_adaptive = X264_B_ADAPT_NONE;
    param.i_bframe_pyramid = X264_B_PYRAMID_NONE;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.rc.i_rc_method = X264_RC_CRF;
    param.rc.f_rf_constant = 20;
    encoder_ = gX264.x264_encoder_open_164(&param);
    if (!encoder_) {
        *error = "x264 did not open an encoder";
        return false;
    }
    return true;
}

int32_t VQH264Encoder::Encode(const VQImage* picture, int64_t pts, VQEncodedPicture* out)
{
    if (!encoder_)
        return -1;
    x264_picture_t in;
    x264_picture_t encoded;
    gX264.x264_picture_init(&in);
    // x264 takes a null input as a request to flush; pts is then unused.
    x264_picture_t* input = nullptr;
    if (picture) {
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        for (int plane = 0; plane < 3; ++plane) {
            in.img.plane[plane] = picture->plane[plane];
            in.img.i_stride[plane] = picture->stride[plane];
        }
        in.i_pts = pts;
        in.i_type = X264_TYPE_AUTO;
        input = &in;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = gX264.x264_encoder_encode(encoder_, &nals, &count, input, &encoded);
    if (bytes < 0)
        return -1;
    // Zero bytes is normal while x264 gathers pictures to place its B pictures; *out is left
    // untouched.
    if (bytes == 0)
        return 0;
    // The NAL units of one picture lie back to back in x264's buffer.
    out->type = IS_X264_TYPE_I(encoded.i_type) ? 16 : (IS_X264_TYPE_B(encoded.i_type) ? 18 : 17);
    // This is the number of the picture that came out, not the argument: pictures 0 1 2 3 can come
    // out as 0 3 1 2.
    out->pts = encoded.i_pts;
    out->data = nals[0].p_payload;
    out->size = bytes;
    return 1;
}

int32_t VQH264Encoder::Delayed() const
{
    if (!encoder_)
        return 0;
    return gX264.x264_encoder_delayed_frames(encoder_);
}
