// `vqtool bench render`: time of one Draw + Present of a 1920x1080 I420
// picture into a 1280x720 window with the GL and the X11 renderers, beside
// a plain memcpy of the same picture.
#include "bench/bench.h"
#include "tools/command.h"

#include "codec/codec_libraries.h"
#include "codec/pixel_format.h"
#include "render/display_devices.h"
#include "render/gl/video_render_gl.h"
#include "render/x11/video_render_x11.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Measures the mean time a renderer needs to take in, draw and present a new picture, and prints
// it beside the time of a memory copy of the same size. runRender checks the arguments, opens the
// display and a mapped window, then passes each renderer to timeRenderer, which paints a picture,
// submits it and runs one render cycle. The GL renderer is destroyed before its display devices
// are released, and only then does the X11 renderer take over the same window.
constexpr int kPictureWidth = 1920;
constexpr int kPictureHeight = 1080;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

// The steady clock never jumps with changes of the system time, so the difference of two readings
// is a true duration.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A gradient with moving bars, so that every frame differs.
void paint(VQImage* image, int frame)
{
    // The sum wraps at 256: x 200, y 50, frame 1 gives 258, stored as 2. Each frame shifts the
    // pattern by 8, so it repeats after 32 frames.
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            image->plane[0][y * image->stride[0] + x] = static_cast<uint8_t>((x + y + frame * 8) & 0xFF);
    // Both chroma planes get one flat value. An I420 chroma plane has half the rows, 540 for a
    // height of 1080, and whole strides are filled, padding included.
    for (int p = 1; p < 3; ++p)
        std::memset(image->plane[p], p == 1 ? 90 : 170,
                    static_cast<size_t>(image->stride[p]) * (image->height / 2));
}

Window makeWindow(Display* display)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth,
                                        kWindowHeight, 0, 0, BlackPixel(display, DefaultScreen(display)));
    // Selected before mapping; otherwise MapNotify might not be delivered and the loop below would
    // wait forever.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // Events of other types that arrive before MapNotify are taken off the queue and dropped.
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    XSync(display, False);
    return window;
}

// One render cycle, as the player manager runs it; false when nothing was
// drawn.
bool drawAndPresent(VQPlayerVideoRenderBase& renderer)
{
    VQRenderCycle cycle(renderer);
    if (cycle.Draw() != 1)
        return false;
    cycle.Present();
    return true;
}

// Mean milliseconds of Draw + Present with a new picture every cycle; -1
// when the renderer draws nothing.
double timeRenderer(VQPlayerVideoRenderBase& renderer, Window window, int iterations)
{
    renderer.SetWindow(window);
    // Submitting hands back the renderer's previous picture, empty at
    // first; it is given a buffer before being painted again.
    VQPicture picture;
    // Allocates only when the picture at hand has no valid image; otherwise the buffer that came
    // back from the renderer is painted again. False means the allocation failed.
    auto prepare = [&](int frame) {
        if (!IsValidImage(picture.image) &&
            !AllocateImage(kVQPixI420, kPictureWidth, kPictureHeight, &picture.image))
            return false;
        paint(&picture.image, frame);
        return true;
    };
    // Three untimed cycles keep the first allocations and first-draw set-up out of the mean.
    for (int i = 0; i < 3; ++i) {
        if (!prepare(i))
            return -1;
        renderer.SubmitPicture(&picture);
        if (!drawAndPresent(renderer))
            return -1;
    }
    double total = 0;
    for (int i = 0; i < iterations; ++i) {
        if (!prepare(i))
            return -1;
        // The clock starts after painting, so the total covers submitting, drawing and presenting
        // but not making the picture.
        const double start = nowMs();
        renderer.SubmitPicture(&picture);
        if (!drawAndPresent(renderer))
            return -1;
        total += nowMs() - start;
    }
    return total / iterations;
}

double timeMemcpy(int iterations)
{
    // Packed I420 takes 1.5 bytes per pixel: 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
    const size_t bytes = static_cast<size_t>(ImageSize(kPictureWidth, kPictureHeight, kVQPixI420));
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    double total = 0;
    for (int i = 0; i < iterations; ++i) {
        // Changing one source byte per round keeps the copies from being identical work that could
        // be merged.
        from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        const double start = nowMs();
        std::memcpy(to.data(), from.data(), bytes);
        total += nowMs() - start;
    }
    // The volatile read uses the copied data, so the compiler cannot drop the copies as unused.
    volatile uint8_t keep = to[static_cast<size_t>(iterations) % bytes];
    (void)keep;
    return total / iterations;
}

int runRender(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    int iterations = 50;
    std::string value;
    bool error = false;
    if (VQToolTakeValue(args, "--iterations", &value, &error))
        iterations = std::atoi(value.c_str());
    // Whatever is left in args after the option was taken is unknown. Text that atoi cannot read
    // becomes 0 and is refused here too, which also protects the division by iterations.
    if (error || !args.empty() || iterations <= 0)
        return VQToolError("bench render", "usage: vqtool bench render [--iterations N]",
                           kVqToolUsage);
    // Has to come before the other Xlib calls of the process.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return VQToolError("bench render", "no X display");
    const Window window = makeWindow(display);
    LoadCodecLibraries();

    // A renderer that is unavailable or draws nothing is only reported; the later measurements
    // still run and the command returns 0.
    if (InitDisplayDevices(window)) {
        auto gl = std::make_unique<VQPlayerVideoRenderGL>();
        const double ms = timeRenderer(*gl, window, iterations);
        gl.reset();
        ReleaseDisplayDevices();
        if (ms >= 0)
            std::printf("render_gl_1080p_to_720p: %.3f ms\n", ms);
        else
            VQToolError("bench render", "the GL renderer drew nothing");
    } else {
        VQToolError("bench render", "no OpenGL ES 3 display devices; GL renderer not timed");
    }
    {
        // The block ends this renderer's life before the window and the display are closed.
        VQPlayerVideoRenderX11 x11;
        const double ms = timeRenderer(x11, window, iterations);
        if (ms >= 0)
            std::printf("render_x11_1080p_to_720p: %.3f ms\n", ms);
        else
            VQToolError("bench render", "the X11 renderer drew nothing");
    }
    std::printf("memcpy_i420_1080p: %.3f ms\n", timeMemcpy(iterations));
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

const VQBench bench("render", "Draw + Present of 1080p I420 into 720p, GL and X11, beside memcpy",
                    "usage: vqtool bench render [--iterations N]\n", runRender);

} // namespace
