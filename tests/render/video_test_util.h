// Helpers of the video renderer tests: test pictures with known colours in
// every format the renderers take, and windows of the test's own X
// connection whose pixels are read back.
#pragma once

// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>

#include "codec/pixel_format.h"
#include "foundation/media_records.h"
#include "render/video_render_base.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

// Builds pictures whose colour at each pixel is known and reads window pixels back as Rgb, so a
// test can compare what a renderer showed with what went in. makePicture asks a colour function
// for each pixel, converts through toYuv where the format needs it and stores the bytes in that
// format's layout. TestDisplay shares one X connection between its methods, which use it
// unchecked, so a test runs REQUIRE_DISPLAY before creating a window. drawOnce and drawUntilDrawn
// then run render cycles, and Pixel and near check the outcome.
struct Rgb {
    int r, g, b;
};

inline std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Each channel is judged by itself and the limit is inclusive: with tolerance 3, 200 matches 203
// but not 204.
inline bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The test picture, 64 x 48: a grey ring around a centre half split into
// four quadrants.
constexpr int kPicW = 64;
constexpr int kPicH = 48;
const Rgb kRing{100, 100, 100};
// Row by row: top left, top right, bottom left, bottom right, the order testColour's index counts
// in.
const Rgb kQuadrants[4] = {{200, 40, 40}, {40, 190, 60}, {50, 60, 210}, {220, 210, 50}};

// The centre covers x 16..47 and y 12..35. The point (40, 30) is in the lower half (2) and the
// right half (1), so it takes kQuadrants[3]. All borders lie on even coordinates, so no 2 x 2
// chroma block mixes two colours.
inline Rgb testColour(int x, int y)
{
    if (x < 16 || x >= 48 || y < 12 || y >= 36)
        return kRing;
    return kQuadrants[(y >= 24 ? 2 : 0) + (x >= 32 ? 1 : 0)];
}

// Clamping comes before the cast, since a value such as 256 would otherwise wrap to 0.
inline uint8_t clampByte(double v)
{
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// BT.601 in limited range, or full range for the JPEG formats.
inline void toYuv(const Rgb& c, bool full, uint8_t* y, uint8_t* cb, uint8_t* cr)
{
    const double r = c.r, g = c.g, b = c.b;
    // The ring's grey 100 gives luma 100 in full range, but 16 + 219 * 100 / 255, rounded to 102,
    // in limited range; chroma is 128 in both.
    if (full) {
        *y = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
        *cb = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        *cr = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        return;
    }
    *y = clampByte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    *cb = clampByte(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    *cr = clampByte(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
}

// Fills picture with the test pattern in format (one of 0..10), painted by
// colour(x, y); grey pictures get the full-range luma of the colour.
template <typename Colour>
inline bool makePicture(VQPicture* picture, int32_t format, int w, int h, Colour colour)
{
    VQImage& im = picture->image;
    // Releasing first lets one VQPicture be filled again in another format or size.
    ReleaseImage(&im);
    if (!AllocateImage(format, w, h, &im))
        return false;
    const bool full = format == kVQPixYUVJ420 || format == kVQPixYUVJ422;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            uint8_t Y, U, V;
            toYuv(c, full, &Y, &U, &V);
            switch (format) {
            case kVQPixI420:
            case kVQPixYUVJ420:
                im.plane[0][y * im.stride[0] + x] = Y;
                // Four pixels share this sample and each writes it, so the last one, at odd x and
                // odd y, decides; nothing is averaged.
                im.plane[1][(y / 2) * im.stride[1] + x / 2] = U;
                im.plane[2][(y / 2) * im.stride[2] + x / 2] = V;
                break;
            case kVQPixYUV422:
            case kVQPixYUVJ422:
                im.plane[0][y * im.stride[0] + x] = Y;
                // Chroma is halved across only, so the row is y and not y / 2.
                im.plane[1][y * im.stride[1] + x / 2] = U;
                im.plane[2][y * im.stride[2] + x / 2] = V;
                break;
            case kVQPixYUV444:
                im.plane[0][y * im.stride[0] + x] = Y;
                im.plane[1][y * im.stride[1] + x] = U;
                im.plane[2][y * im.stride[2] + x] = V;
                break;
            case kVQPixNV12:
                im.plane[0][y * im.stride[0] + x] = Y;
                // U and V alternate in one plane: for x = 5 they go to bytes 4 and 5 of the chroma
                // row.
                im.plane[1][(y / 2) * im.stride[1] + (x / 2) * 2] = U;
                im.plane[1][(y / 2) * im.stride[1] + (x / 2) * 2 + 1] = V;
                break;
            case kVQPixYUY2: {
                // Four bytes hold two pixels as Y U Y V. For x = 5 the group starts at byte 8 and
                // the luma goes to byte 10.
                uint8_t* pair = im.plane[0] + y * im.stride[0] + (x / 2) * 4;
                pair[(x & 1) * 2] = Y;
                // Here the even pixel supplies the chroma of the pair, while in the planar formats
                // the odd one does.
                if ((x & 1) == 0) {
                    pair[1] = U;
                    pair[3] = V;
                }
                break;
            }
            case kVQPixBGR24: {
                uint8_t* p = im.plane[0] + y * im.stride[0] + x * 3;
                p[0] = static_cast<uint8_t>(c.b);
                p[1] = static_cast<uint8_t>(c.g);
                p[2] = static_cast<uint8_t>(c.r);
                break;
            }
            case kVQPixBGR32: {
                uint8_t* p = im.plane[0] + y * im.stride[0] + x * 4;
                p[0] = static_cast<uint8_t>(c.b);
                p[1] = static_cast<uint8_t>(c.g);
                p[2] = static_cast<uint8_t>(c.r);
                p[3] = 0;
                break;
            }
            case kVQPixGRAY8:
                // Passes full = true whatever the format's own flag says; U and V only receive the
                // unused chroma.
                toYuv(c, true, &im.plane[0][y * im.stride[0] + x], &U, &V);
                break;
            case kVQPixRGBP:
                im.plane[0][y * im.stride[0] + x] = static_cast<uint8_t>(c.r);
                im.plane[1][y * im.stride[1] + x] = static_cast<uint8_t>(c.g);
                im.plane[2][y * im.stride[2] + x] = static_cast<uint8_t>(c.b);
                break;
            default:
                return false;
            }
        }
    }
    im.timestamp = 40;
    picture->header.timestamp = 40;
    return true;
}

inline bool makeTestPicture(VQPicture* picture, int32_t format)
{
    return makePicture(picture, format, kPicW, kPicH, testColour);
}

inline bool makeFlatPicture(VQPicture* picture, int32_t format, const Rgb& colour)
{
    // The lambda refers to the caller's colour, which is enough because makePicture is done with
    // it on return.
    return makePicture(picture, format, kPicW, kPicH, [&](int, int) { return colour; });
}

// The test's own connection to the display the tests run under.
class TestDisplay {
public:
    static Display* Get()
    {
        // Runs once, at the first call, and the result is kept even when it is null. XInitThreads
        // has to precede the other Xlib calls, so nothing should use Xlib before Get.
        static Display* display = [] {
            XInitThreads();
            return XOpenDisplay(nullptr);
        }();
        return display;
    }

    // A mapped window kept off screen by Composite, so no other window can
    // cover its pixels; its background is black.
    static Window Create(int x, int y, int w, int h)
    {
        Display* d = Get();
        Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y,
                                            static_cast<unsigned>(w), static_cast<unsigned>(h),
                                            0, 0, BlackPixel(d, DefaultScreen(d)));
        XSetWindowAttributes attributes;
        // Keeps a window manager from intercepting the map request and moving or resizing the
        // window; it must be set before XMapWindow.
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, window, CWOverrideRedirect, &attributes);
        // With manual redirection the server keeps the contents in off-screen storage and does not
        // paint them to the screen itself.
        XCompositeRedirectWindow(d, window, CompositeRedirectManual);
        // Selected before mapping, or the MapNotify awaited below would not be sent to this
        // client.
        XSelectInput(d, window, StructureNotifyMask);
        XMapWindow(d, window);
        // Blocks until this window is mapped. Other events taken from the shared connection
        // meanwhile are dropped.
        for (;;) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify && event.xmap.window == window)
                break;
        }
        // Later structure events would otherwise pile up in the queue of the shared connection.
        XSelectInput(d, window, NoEventMask);
        XSync(d, False);
        return window;
    }

    static void Destroy(Window window)
    {
        XDestroyWindow(Get(), window);
        XSync(Get(), False);
    }

    static Rgb Pixel(Window window, int x, int y)
    {
        Display* d = Get();
        XSync(d, False);
        XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
        // No image gives -1 in each channel, a value no real pixel can have.
        if (!image)
            return Rgb{-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xC82828 becomes
        // (200, 40, 40).
        return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                   static_cast<int>(p & 0xFF)};
    }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define REQUIRE_DISPLAY()                                                                      \
    do {                                                                                       \
        if (!TestDisplay::Get())                                                               \
            GTEST_SKIP() << "no X display (run the tests with scripts/test, which starts one)"; \
    } while (0)

// Draws and presents once, in one render cycle; the result of Draw.
inline int32_t drawOnce(VQPlayerVideoRenderBase& renderer)
{
    VQRenderCycle cycle(renderer);
    const int32_t drew = cycle.Draw();
    // Any result other than 1 means there is nothing to present, and it is handed back unchanged.
    if (drew == 1)
        cycle.Present();
    return drew;
}

// Draws until a cycle happens (events from the server may take a moment).
template <typename Renderer>
inline bool drawUntilDrawn(Renderer& renderer)
{
    // Up to 200 tries with 5 ms between them, so it gives up after about a second of waiting.
    for (int i = 0; i < 200; ++i) {
        if (drawOnce(renderer) == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
