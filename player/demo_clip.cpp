// Drawing, encoding and interleaving of the demo clip.
#include "player/demo_clip.h"

#include "codec/audio_decoder_g711.h"
#include "codec/h264_encoder.h"
#include "codec/pixel_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cstdlib>

namespace {

// 5x7 glyphs, one byte per row, bit 4 leftmost.
struct Glyph {
    char c;
    uint8_t rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

// Returns null for a character that has no glyph, such as the space in " ms"; drawText then draws
// nothing but still moves on by one cell.
const Glyph* glyphFor(char c)
{
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.c == c)
            return &glyph;
    }
    return nullptr;
}

// A triangle wave over period p: 0..255..0.
int triangle(int value, int period)
{
    // The second modulo brings negative values into range: value -3 with period 10 gives -3, then
    // 7, so the wave continues smoothly below zero.
    const int phase = ((value % period) + period) % period;
    // The period has to be even and at least 2. With 512, phase 256 gives exactly 255; an odd
    // period would overshoot 255 at its top, and a period of 1 would divide by zero.
    const int half = period / 2;
    return (phase < half ? phase : period - phase) * 255 / half;
}

// x and y count samples of the given plane, so callers halve picture coordinates for planes 1 and
// 2. Nothing is clipped here; callers stay inside the plane.
uint8_t* pixel(VQImage* image, int plane, int x, int y)
{
    return image->plane[plane] + static_cast<ptrdiff_t>(image->stride[plane]) * y + x;
}

void fillRect(VQImage* image, int x0, int y0, int x1, int y1, int luma, int cb, int cr)
{
    // The left and top edges move down to even numbers so that the loops start on a chroma sample:
    // x0 = 5 fills from 4. The right and bottom edges are exclusive and only clipped to the
    // picture.
    x0 = std::max(0, x0) & ~1;
    y0 = std::max(0, y0) & ~1;
    x1 = std::min(image->width, x1);
    y1 = std::min(image->height, y1);
    for (int y = y0; y < y1; ++y) {
        // A rectangle that lies wholly right of the picture has x1 below x0; without the max the
        // negative width would become a huge size_t.
        std::memset(pixel(image, 0, x0, y), luma, static_cast<size_t>(std::max(0, x1 - x0)));
        if ((y & 1) == 0) {
            // One chroma sample covers 2 x 2 pixels, so it is written on even rows and in steps of
            // two columns.
            for (int x = x0; x < x1; x += 2) {
                *pixel(image, 1, x / 2, y / 2) = static_cast<uint8_t>(cb);
                *pixel(image, 2, x / 2, y / 2) = static_cast<uint8_t>(cr);
            }
        }
    }
}

// Darkens a rectangle to half its luma and half its colour.
void shadeRect(VQImage* image, int x0, int y0, int x1, int y1)
{
    x0 = std::max(0, x0) & ~1;
    y0 = std::max(0, y0) & ~1;
    x1 = std::min(image->width, x1);
    y1 = std::min(image->height, y1);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Luma keeps a third of its distance from black (16) and chroma a third of its
            // distance from neutral (128): luma 160 becomes 64, chroma 98 becomes 118.
            uint8_t* p = pixel(image, 0, x, y);
            *p = static_cast<uint8_t>(16 + (*p - 16) / 3);
            // Four pixels share a chroma sample. Shading it just at the even corner keeps it from
            // being reduced once for each of them.
            if ((x & 1) == 0 && (y & 1) == 0) {
                for (int plane = 1; plane < 3; ++plane) {
                    uint8_t* c = pixel(image, plane, x / 2, y / 2);
                    *c = static_cast<uint8_t>(128 + (*c - 128) / 3);
                }
            }
        }
    }
}

// Draws text with its top-left corner at (x, y), `scale` pixels per dot.
void drawText(VQImage* image, const std::string& text, int x, int y, int scale)
{
    for (char c : text) {
        if (const Glyph* glyph = glyphFor(c)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph->rows[row] & (0x10 >> col))
                        fillRect(image, x + col * scale, y + row * scale, x + (col + 1) * scale,
                                 y + (row + 1) * scale, 235, 128, 128);
        }
        // A cell is five dots of glyph and one dot of gap, and it is passed even when the
        // character has no glyph.
        x += 6 * scale;
    }
}

// The gap after the last character is not counted: four characters at scale 2 take 4 * 12 - 2 = 46
// pixels.
int textWidth(const std::string& text, int scale)
{
    return static_cast<int>(text.size()) * 6 * scale - scale;
}

// Moving colour field: hues drift across and down, brightness in slow waves.
void drawBackground(VQImage* image, int index)
{
    const int w = image->width;
    const int h = image->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* luma = pixel(image, 0, 0, y);
        // Luma runs from 70 to 160 in diagonal stripes, because x and y add up in the phase. Each
        // picture shifts the phase by six pixels.
        for (int x = 0; x < w; ++x)
            luma[x] = static_cast<uint8_t>(70 + triangle(x + y + index * 6, 2 * w) * 90 / 255);
    }
    // Chroma planes have half the size, rounded up, so an odd width or height would still have its
    // last column or row coloured.
    for (int y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* cb = pixel(image, 1, 0, y);
        uint8_t* cr = pixel(image, 2, 0, y);
        for (int x = 0; x < (w + 1) / 2; ++x) {
            // Both chroma values stay within 86..170. Cb makes one full wave across the width,
            // since x * 2 covers the period w; Cr makes one down the height, since y * 4 covers 2
            // * h.
            cb[x] = static_cast<uint8_t>(128 + (triangle(x * 2 + index * 4, w) - 128) / 3);
            cr[x] = static_cast<uint8_t>(128 + (triangle(y * 4 + index * 3, h * 2) - 128) / 3);
        }
    }
}

// A ball that bounces off the picture's edges.
void drawBall(VQImage* image, int index)
{
    const int w = image->width;
    const int h = image->height;
    const int radius = std::max(4, h / 10);
    const int spanX = w - 2 * radius;
    const int spanY = h - 2 * radius;
    // The triangle's period is twice the span, so the centre moves about 7 pixels per picture to
    // one side and then back. At 640 x 480 the radius is 48 and spanX 544; picture 10 has phase
    // 70, triangle 32, and cx = 48 + 68 = 116.
    const int cx = radius + triangle(index * 7, 2 * spanX) * spanX / 255;
    const int cy = radius + triangle(index * 5, 2 * spanY) * spanY / 255;
    // Cb and Cr swing in opposite directions around 128, so the hue changes while the ball moves;
    // the cycle of 512 at 9 per picture takes about 57 pictures.
    const int cb = 128 + (triangle(index * 9, 512) - 128) / 2;
    const int cr = 128 - (triangle(index * 9, 512) - 128) / 2;
    for (int y = std::max(0, cy - radius); y < std::min(h, cy + radius); ++y) {
        for (int x = std::max(0, cx - radius); x < std::min(w, cx + radius); ++x) {
            const int dx = x - cx;
            const int dy = y - cy;
            const int d2 = dx * dx + dy * dy;
            if (d2 >= radius * radius)
                continue;
            // Lit from the top left.
            const int light = 235 - ((dx + radius / 2) * (dx + radius / 2) +
                                     (dy + radius / 2) * (dy + radius / 2)) * 120 /
                                        (4 * radius * radius);
            *pixel(image, 0, x, y) = static_cast<uint8_t>(std::max(40, light));
            // A chroma sample takes the ball's colour when the top-left pixel of its 2 x 2 block
            // is inside the circle.
            if ((x & 1) == 0 && (y & 1) == 0) {
                *pixel(image, 1, x / 2, y / 2) = static_cast<uint8_t>(cb);
                *pixel(image, 2, x / 2, y / 2) = static_cast<uint8_t>(cr);
            }
        }
    }
}

// The frame number and time, large, on a shaded panel; a bar below shows
// the position within the current second.
void drawCounters(VQImage* image, int index)
{
    const int w = image->width;
    const int h = image->height;
    const int scale = std::max(2, h / 48);
    const std::string number = "#" + std::to_string(index);
    const std::string time = std::to_string(static_cast<int64_t>(index) * kVQDemoFrameMs) + " ms";
    const int margin = 2 * scale;
    const int lineHeight = 9 * scale;
    // The panel is sized for the wider of the two lines, so it grows with the number of digits.
    const int panelWidth = std::max(textWidth(number, scale), textWidth(time, scale)) + 2 * margin;
    const int x0 = margin;
    const int y0 = margin;
    // Shading comes before the text; the other way round it would darken the digits as well.
    shadeRect(image, x0, y0, x0 + panelWidth, y0 + 2 * lineHeight + 2 * margin);
    drawText(image, number, x0 + margin, y0 + margin, scale);
    drawText(image, time, x0 + margin, y0 + margin + lineHeight, scale);
    const int barHeight = std::max(4, h / 45);
    const int barY = h - 2 * barHeight;
    shadeRect(image, 0, barY, w, barY + barHeight);
    // Counts 1..25, so the bar is never empty and is full on the last picture of a second. Picture
    // 30 gives 6, which is 153 of 640 pixels.
    const int within = (index % kVQDemoFrameRate) + 1;
    fillRect(image, 0, barY, w * within / kVQDemoFrameRate, barY + barHeight, 200, 90, 180);
}

// Nearest A-law byte (as the engine expands it) for every 16-bit sample.
const std::array<uint8_t, 65536>& aLawEncodeTable()
{
    // Built on the first call and kept, because the search makes 65536 * 256 comparisons.
    // Initialisation of a local static is thread-safe.
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (int s = -32768; s < 32768; ++s) {
            int best = 0;
            int bestDistance = 1 << 30;
            for (int b = 0; b < 256; ++b) {
                const int distance = std::abs(G711ALawSample(static_cast<uint8_t>(b)) - s);
                // The strict comparison keeps the lowest byte value when two bytes expand to
                // equally near samples, which makes the table deterministic.
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = b;
                }
            }
            t[static_cast<size_t>(s + 32768)] = static_cast<uint8_t>(best);
        }
        return t;
    }();
    return table;
}

} // namespace

// The background overwrites every pixel, so one image can be reused for picture after picture. The
// counters come last to stay readable when the ball passes beneath them. The result depends on
// nothing but the index and the image's size.
void VQDemoClip::DrawPicture(VQImage* picture, int32_t index)
{
    drawBackground(picture, index);
    drawBall(picture, index);
    drawCounters(picture, index);
}

namespace {

constexpr int kBeepSamples = kVQDemoAudioRate / 10;

// One 100 ms beep: an integer resonator (2 cos(w) in Q14, first value
// 8000 sin(w)) with 10 ms fades at both ends.
std::array<int16_t, kBeepSamples> makeBeep(int coefficient, int start)
{
    constexpr int kFade = kVQDemoAudioRate / 100;
    std::array<int16_t, kBeepSamples> beep{};
    int previous = 0, current = start;
    // Entry 0 stays zero, the sine's value there; start is the value for n = 1.
    for (int n = 1; n < kBeepSamples; ++n) {
        // The gain is the distance to the nearer end, at most kFade (80 samples): n = 40 plays at
        // half volume and n = 799 at 1/80, so the beep neither starts nor stops with a click.
        const int fade = std::min({n, kBeepSamples - n, kFade});
        beep[static_cast<size_t>(n)] = static_cast<int16_t>(current * fade / kFade);
        // Uses sin((n+1)w) = 2 cos(w) sin(nw) - sin((n-1)w); the shift by 14 removes the
        // coefficient's scale. The recurrence runs on the unfaded value, as fading it would
        // disturb the tone.
        const int next = ((coefficient * current) >> 14) - previous;
        previous = current;
        current = next;
    }
    return beep;
}

} // namespace

// A beep at the start of every second, 440 Hz, or 880 Hz every fifth second;
// silence between.
void VQDemoClip::FillAudioBlock(uint8_t* bytes, int32_t index)
{
    constexpr int kSamples = kVQDemoAudioRate * kVQDemoAudioBlockMs / 1000;
    static const std::array<int16_t, kBeepSamples> low = makeBeep(30831, 2710);
    static const std::array<int16_t, kBeepSamples> high = makeBeep(25248, 5099);
    const std::array<uint8_t, 65536>& encode = aLawEncodeTable();
    // Positions count from the start of the clip, so a beep of 800 samples continues across blocks
    // of 320 without a seam, and any block can be made on its own. Block 25 starts at sample 8000,
    // the low beep of second 1.
    const int64_t first = static_cast<int64_t>(index) * kSamples;
    for (int i = 0; i < kSamples; ++i) {
        const int64_t at = first + i;
        const int position = static_cast<int>(at % kVQDemoAudioRate);
        const auto& beep = (at / kVQDemoAudioRate) % 5 == 0 ? high : low;
        const int sample = position < kBeepSamples ? beep[static_cast<size_t>(position)] : 0;
        bytes[i] = encode[static_cast<size_t>(sample + 32768)];
    }
}

VQDemoClip::~VQDemoClip()
{
    ReleaseImage(&picture_);
}

bool VQDemoClip::Open(int32_t width, int32_t height, int32_t seconds, std::string* error)
{
    // The OR of both sizes has its lowest bit set when either is odd, so one test covers both.
    if (width < 64 || height < 64 || width > 4096 || height > 4096 || (width | height) & 1) {
        *error = "size must be even, 64..4096";
        return false;
    }
    if (seconds < 1 || seconds > 3600) {
        *error = "seconds must be 1..3600";
        return false;
    }
    if (!encoder_.Open(width, height, kVQDemoFrameRate, kVQDemoKeyInterval, error))
        return false;
    if (!AllocateImage(kVQPixI420, width, height, &picture_)) {
        *error = "out of memory";
        return false;
    }
    pictures_ = seconds * kVQDemoFrameRate;
    audioBlocks_ = seconds * 1000 / kVQDemoAudioBlockMs;
    return true;
}

// Feeds pictures until one comes out (or the encoder is drained); the bytes
// go to videoBytes_ and video_.
bool VQDemoClip::encodeNextPicture()
{
    while (encodedOut_ < pictures_) {
        // Input stays null once all pictures are submitted; Encode is then called only to fetch
        // the pictures it still holds back.
        const VQImage* input = nullptr;
        // The encoder counts time in picture numbers; the result is turned into milliseconds
        // below, so pts 3 becomes 120 ms.
        const int64_t pts = submitted_;
        if (submitted_ < pictures_) {
            DrawPicture(&picture_, submitted_);
            input = &picture_;
            ++submitted_;
        } else if (encoder_.Delayed() <= 0) {
            // The encoder is drained. failed_ stays false, which lets Next go on with the
            // remaining audio.
            return false;
        }
        VQEncodedPicture encoded;
        const int32_t result = encoder_.Encode(input, pts, &encoded);
        if (result < 0) {
            failed_ = true;
            return false;
        }
        // No picture came out yet, which is normal while the encoder holds pictures back for
        // reordering.
        if (result == 0)
            continue;
        if (!videoBytes_.Assign(encoded.data, encoded.size)) {
            failed_ = true;
            return false;
        }
        video_.type = encoded.type;
        video_.timestamp = encoded.pts * kVQDemoFrameMs;
        // Points into videoBytes_, which must stay untouched while the picture waits behind audio.
        // Next ensures this by encoding again only after pendingVideo_ is cleared.
        video_.data = videoBytes_.data;
        video_.size = videoBytes_.len;
        ++encodedOut_;
        return true;
    }
    return false;
}

bool VQDemoClip::nextAudio(VQDemoFrame* frame)
{
    FillAudioBlock(audio_, audioWritten_);
    frame->type = 32;
    frame->timestamp = static_cast<int64_t>(audioWritten_) * kVQDemoAudioBlockMs;
    frame->data = audio_;
    frame->size = static_cast<int32_t>(sizeof audio_);
    ++audioWritten_;
    return true;
}

// Pictures in decoding order; before each, the audio blocks that start
// before its decoding time (the n-th picture out decodes at n * 40 ms), so
// the clip starts with its first key picture.
bool VQDemoClip::Next(VQDemoFrame* frame)
{
    if (!encoder_.IsOpen() || failed_)
        return false;
    // The picture is encoded before audio is considered, since its place in the output order
    // decides which blocks go first.
    if (!pendingVideo_) {
        if (encodeNextPicture())
            pendingVideo_ = true;
        else if (failed_)
            return false;
    }
    // Without a waiting picture the limit is INT64_MAX, so all remaining audio blocks follow.
    const int64_t videoTime =
        pendingVideo_ ? static_cast<int64_t>(encodedOut_ - 1) * kVQDemoFrameMs : INT64_MAX;
    // The strict comparison puts picture 0 ahead of block 0, both at 0 ms. Then block 0 (0 < 40)
    // precedes picture 1, while block 1 at 40 ms waits until after it.
    if (audioWritten_ < audioBlocks_ &&
        static_cast<int64_t>(audioWritten_) * kVQDemoAudioBlockMs < videoTime)
        return nextAudio(frame);
    if (!pendingVideo_)
        return false;
    pendingVideo_ = false;
    *frame = video_;
    return true;
}
