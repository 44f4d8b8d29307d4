// The GL renderer's draw/present cycle. Draw uploads a new picture on every
// adapter the main window touches and converts it into that adapter's
// display texture, with overlay slot 0 blended in; Present draws the views
// (navigation, main, sub-views) into their windows, blends slots 1 and 2
// over the main and navigation windows, and swaps.
#include "render/gl/video_render_gl.h"

#include "codec/pixel_format.h"
#include "foundation/log.h"
#include "render/gl/display_devices_gl.h"
#include "render/gl/gl_programs.h"
#include "render/gl/overlay_layer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A window the renderer draws into, with its EGL surface (on the adapter of
// the screen the window is on).
struct WindowRecord {
    VQWindow window = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    int32_t adapter = -1;
    uint32_t damageSeen = 0;  // damage count at the last present
    uint32_t damageDrawn = 0; // damage count when the current draw began
    bool intervalSet = false; // swaps of the surface do not wait for vblank
    // Where the window is, read once per drawing cycle by Draw for the cycle.
    VQXWindowInfo info;
    bool known = false; // info was read (false: the window is gone)
};

// One adapter's GL objects: the context, the upload textures of the
// current layout and the display texture with its framebuffer. The display
// texture is as large as the largest view shows the picture (at most the
// picture's size), so small windows cost small conversions.
struct AdapterState {
    EGLContext context = EGL_NO_CONTEXT;
    EGLConfig contextConfig = nullptr;
    bool programsBuilt = false;
    VQGLProgram programs[kVQGLProgramCount];
    GLuint vertexArray = 0;
    GLuint planes[3] = {0, 0, 0};
    int32_t uploadFormat = kVQPixNone;
    int32_t uploadWidth = 0;
    int32_t uploadHeight = 0;
    int32_t uploadSteps[3] = {1, 1, 1}; // every how many rows of a plane go up
    uint64_t uploaded = 0; // the serial of the picture in the planes (0: none)
    bool uploadedFlip = false; // the planes hold a bottom-up picture
    GLuint displayTexture = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    GLuint framebuffer = 0;
    GLuint overlayTexture = 0;
    bool displayValid = false; // the display texture shows the planes (and slot 0)
    bool drawn = false; // this cycle's Draw prepared the display texture
};

// Byte width and rows of each plane's texture for a format, the program
// that converts it and how that program reads it; false for formats the
// renderer does not show.
struct UploadLayout {
    int32_t planeCount = 0;
    int32_t bytes[3] = {0, 0, 0};
    int32_t rows[3] = {0, 0, 0};
    VQGLProgramKind program = kVQGLConvertPlanarYuv;
    int32_t chromaShiftX = 0;
    int32_t chromaShiftY = 0;
    bool fullRange = false;
};

bool uploadLayout(int32_t format, int32_t w, int32_t h, UploadLayout* layout)
{
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    const bool full = format == kVQPixYUVJ420 || format == kVQPixYUVJ422;
    switch (format) {
    case kVQPixI420:
    case kVQPixYUVJ420:
        *layout = UploadLayout{3, {w, cw, cw}, {h, ch, ch}, kVQGLConvertPlanarYuv, 1, 1, full};
        return true;
    case kVQPixYUV422:
    case kVQPixYUVJ422:
        *layout = UploadLayout{3, {w, cw, cw}, {h, h, h}, kVQGLConvertPlanarYuv, 1, 0, full};
        return true;
    case kVQPixYUV444:
        *layout = UploadLayout{3, {w, w, w}, {h, h, h}, kVQGLConvertPlanarYuv, 0, 0, false};
        return true;
    case kVQPixRGBP:
        *layout = UploadLayout{3, {w, w, w}, {h, h, h}, kVQGLConvertRGBP, 0, 0, false};
        return true;
    case kVQPixGRAY8:
        // Grey pictures use the full range, as libswscale reads them.
        *layout = UploadLayout{1, {w, 0, 0}, {h, 0, 0}, kVQGLConvertGray, 0, 0, true};
        return true;
    case kVQPixYUY2:
        *layout = UploadLayout{1, {4 * cw, 0, 0}, {h, 0, 0}, kVQGLConvertYUY2, 0, 0, false};
        return true;
    case kVQPixNV12:
        *layout = UploadLayout{2, {w, 2 * cw, 0}, {h, ch, 0}, kVQGLConvertNV12, 0, 0, false};
        return true;
    case kVQPixBGR24:
        *layout = UploadLayout{1, {3 * w, 0, 0}, {h, 0, 0}, kVQGLConvertBGR24, 0, 0, false};
        return true;
    case kVQPixBGR32:
        *layout = UploadLayout{1, {4 * w, 0, 0}, {h, 0, 0}, kVQGLConvertBGR32, 0, 0, false};
        return true;
    default:
        return false;
    }
}

bool intersects(const VQRect& a, const VQRect& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

void setTextureDefaults(GLenum filter)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A pixel rectangle of a width x height target as clip coordinates, with the
// target's row 0 at the bottom (textures) or the top (windows).
void setQuad(const VQGLProgram& program, const VQRect& r, int32_t width, int32_t height,
             bool topDown)
{
    const float x0 = 2.0f * r.left / width - 1.0f;
    const float x1 = 2.0f * r.right / width - 1.0f;
    float y0 = 2.0f * r.top / height - 1.0f;
    float y1 = 2.0f * r.bottom / height - 1.0f;
    if (topDown) {
        y0 = -y0;
        y1 = -y1;
    }
    // Corner (0, 0) of the quad is the rectangle's first row for textures
    // and its last row for windows.
    if (topDown)
        glUniform4f(program.position, x0, y1, x1, y0);
    else
        glUniform4f(program.position, x0, y0, x1, y1);
}

} // namespace

struct VQGLRenderState {
    // The renderer's own X connection and, per adapter, its own EGL display
    // on it: opened at the first drawing, closed with the devices.
    std::unique_ptr<VQXDisplay> x;
    EGLDisplay egl[kVQMaxAdapters] = {};
    bool noConfigContext[kVQMaxAdapters] = {};
    bool openFailed = false; // logged once
    AdapterState adapters[kVQMaxAdapters];
    uint64_t pictureSerial = 0; // counts the pictures taken
    std::vector<WindowRecord> windows;
    VQOverlayLayer overlay;
    int32_t refusedFormat = kVQPixNone; // the last format logged as not shown
};

namespace {

EGLConfig configForVisual(EGLDisplay egl, VisualID visual)
{
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES3_BIT_KHR, EGL_NONE};
    EGLConfig configs[256];
    EGLint count = 0;
    if (!eglChooseConfig(egl, wanted, configs, 256, &count))
        return nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0;
        if (eglGetConfigAttrib(egl, configs[i], EGL_NATIVE_VISUAL_ID, &id) &&
            static_cast<VisualID>(id) == visual)
            return configs[i];
    }
    return nullptr;
}

void destroySurface(EGLDisplay egl, WindowRecord* record)
{
    if (record->surface != EGL_NO_SURFACE && egl != EGL_NO_DISPLAY)
        eglDestroySurface(egl, record->surface);
    record->surface = EGL_NO_SURFACE;
    record->adapter = -1;
    record->intervalSet = false;
}

} // namespace

VQPlayerVideoRenderGL::VQPlayerVideoRenderGL()
    : manager(&VQDisplayDevices()), state(std::make_unique<VQGLRenderState>())
{
    rendererKind = kVQVideoRenderGL;
    auto devicesGuard = manager->Lock();
    manager->renderers.push_back(this);
}

VQPlayerVideoRenderGL::~VQPlayerVideoRenderGL()
{
    auto devicesGuard = manager->Lock();
    auto& list = manager->renderers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    DropDevices();
}

std::shared_lock<std::shared_mutex> VQPlayerVideoRenderGL::LockBeforeRender()
{
    return manager->LockShared();
}

namespace {

void releaseAdapter(VQGLRenderState& s, int32_t index)
{
    AdapterState& a = s.adapters[index];
    const EGLDisplay egl = s.egl[index];
    for (WindowRecord& record : s.windows)
        if (record.adapter == index)
            destroySurface(egl, &record);
    if (a.context != EGL_NO_CONTEXT && egl != EGL_NO_DISPLAY) {
        // The context's textures and programs go with it.
        eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(egl, a.context);
    }
    a = AdapterState{};
}

// Gives up every adapter's GL objects, the EGL displays and the connection.
void closeDisplays(VQGLRenderState& s)
{
    for (int32_t i = 0; i < kVQMaxAdapters; ++i) {
        releaseAdapter(s, i);
        if (s.egl[i] != EGL_NO_DISPLAY)
            eglTerminate(s.egl[i]);
        s.egl[i] = EGL_NO_DISPLAY;
    }
    s.x.reset();
}

WindowRecord* findRecord(VQGLRenderState& s, VQWindow window)
{
    for (WindowRecord& record : s.windows)
        if (record.window == window)
            return &record;
    return nullptr;
}

// The surface of a window on an adapter, made on first use with the config
// that matches the window's visual.
EGLSurface surfaceFor(VQGLRenderState& s, WindowRecord* record, int32_t index,
                      const VQXWindowInfo& info)
{
    if (record->surface != EGL_NO_SURFACE && record->adapter == index)
        return record->surface;
    if (record->surface != EGL_NO_SURFACE)
        destroySurface(s.egl[record->adapter], record);
    const EGLDisplay egl = s.egl[index];
    EGLConfig config = configForVisual(egl, XVisualIDFromVisual(info.visual));
    if (!config)
        return EGL_NO_SURFACE;
    AdapterState& a = s.adapters[index];
    if (a.context == EGL_NO_CONTEXT) {
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION_KHR, 3, EGL_NONE};
        const bool anyConfig = s.noConfigContext[index];
        a.context = eglCreateContext(egl, anyConfig ? EGL_NO_CONFIG_KHR : config,
                                     EGL_NO_CONTEXT, attributes);
        if (a.context == EGL_NO_CONTEXT)
            return EGL_NO_SURFACE;
        a.contextConfig = anyConfig ? nullptr : config;
    } else if (a.contextConfig && a.contextConfig != config) {
        // Without config-less contexts, windows must share the context's.
        return EGL_NO_SURFACE;
    }
    record->surface = eglCreateWindowSurface(egl, config,
                                             static_cast<EGLNativeWindowType>(record->window),
                                             nullptr);
    if (record->surface == EGL_NO_SURFACE)
        return EGL_NO_SURFACE;
    record->adapter = index;
    return record->surface;
}

bool makeCurrent(VQDisplayDeviceManager& devices, VQGLRenderState& s, int32_t index,
                 WindowRecord* record)
{
    AdapterState& a = s.adapters[index];
    const EGLDisplay egl = s.egl[index];
    if (!eglMakeCurrent(egl, record->surface, record->surface, a.context)) {
        if (eglGetError() == EGL_CONTEXT_LOST)
            devices.MarkLost(index);
        return false;
    }
    if (!record->intervalSet) {
        eglSwapInterval(egl, 0);
        record->intervalSet = true;
    }
    if (!a.programsBuilt) {
        if (!VQGLBuildPrograms(a.programs))
            return false;
        glGenVertexArrays(1, &a.vertexArray);
        a.programsBuilt = true;
    }
    glBindVertexArray(a.vertexArray);
    return true;
}

// The rows of a plane of rows rows that go up when every step-th goes: the
// middle row of each group of step.
int32_t rowsUploaded(int32_t rows, int32_t step)
{
    const int32_t first = step / 2;
    return rows > first ? (rows - first + step - 1) / step : 1;
}

// (Re)creates the upload textures when the layout of the picture or the
// rows kept of each plane changed.
bool ensurePlanes(AdapterState& a, const VQImage& image, const UploadLayout& layout,
                  const int32_t (&steps)[3])
{
    if (a.uploadFormat == image.format && a.uploadWidth == image.width &&
        a.uploadHeight == image.height && a.planes[0] &&
        std::equal(steps, steps + 3, a.uploadSteps))
        return true;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (layout.bytes[0] > maxSize || image.height > maxSize)
        return false;
    glDeleteTextures(3, a.planes);
    a.planes[0] = a.planes[1] = a.planes[2] = 0;
    a.uploadFormat = kVQPixNone;
    a.uploaded = 0;
    glGenTextures(layout.planeCount, a.planes);
    for (int32_t i = 0; i < layout.planeCount; ++i) {
        glBindTexture(GL_TEXTURE_2D, a.planes[i]);
        setTextureDefaults(GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, layout.bytes[i],
                     rowsUploaded(layout.rows[i], steps[i]), 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    std::copy(steps, steps + 3, a.uploadSteps);
    a.uploadFormat = image.format;
    a.uploadWidth = image.width;
    a.uploadHeight = image.height;
    return true;
}

// (Re)creates the display texture and its framebuffer at width x height.
bool ensureDisplay(AdapterState& a, int32_t width, int32_t height)
{
    if (a.displayTexture && a.displayWidth == width && a.displayHeight == height)
        return true;
    glDeleteTextures(1, &a.displayTexture);
    glDeleteFramebuffers(1, &a.framebuffer);
    a.displayTexture = 0;
    a.framebuffer = 0;
    a.displayValid = false;
    a.displayWidth = a.displayHeight = 0;
    glGenTextures(1, &a.displayTexture);
    glBindTexture(GL_TEXTURE_2D, a.displayTexture);
    setTextureDefaults(GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &a.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, a.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, a.displayTexture,
                           0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete)
        return false;
    a.displayWidth = width;
    a.displayHeight = height;
    return true;
}

// Uploads every plane, or every uploadSteps-th row of it; bottom-up
// pictures (negative strides) go up from their lowest row and are turned
// upright by the shader. False when a plane
// is missing, a stride is too short for its row, or orientations differ.
bool uploadPlanes(AdapterState& a, const VQImage& image, const UploadLayout& layout, bool* flip)
{
    *flip = image.stride[0] < 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int32_t i = 0; i < layout.planeCount; ++i) {
        const int32_t stride = image.stride[i];
        const int32_t pitch = stride < 0 ? -stride : stride;
        if (!image.plane[i] || pitch < layout.bytes[i] || (stride < 0) != *flip)
            return false;
        const uint8_t* lowest = image.plane[i];
        if (stride < 0)
            lowest += static_cast<ptrdiff_t>(stride) * (layout.rows[i] - 1);
        const int32_t step = a.uploadSteps[i];
        const int32_t first = layout.rows[i] > step / 2 ? step / 2 : 0;
        glBindTexture(GL_TEXTURE_2D, a.planes[i]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch * step);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, layout.bytes[i],
                        rowsUploaded(layout.rows[i], step), GL_RED, GL_UNSIGNED_BYTE,
                        lowest + static_cast<ptrdiff_t>(first) * pitch);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

// Blends a recorded overlay layer over the bound target, whose viewport
// shows width x height layer pixels (filtered when it shows them smaller).
void blendOverlay(AdapterState& a, const VQOverlayLayer& layer, int32_t width, int32_t height,
                  bool topDown, bool smaller = false)
{
    const VQRect& r = layer.area;
    if (!a.overlayTexture)
        glGenTextures(1, &a.overlayTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.overlayTexture);
    setTextureDefaults(smaller ? GL_LINEAR : GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r.right - r.left, r.bottom - r.top, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, layer.pixels.data());
    const VQGLProgram& program = a.programs[kVQGLOverlay];
    glUseProgram(program.id);
    setQuad(program, r, width, height, topDown);
    // The layer's first row sits at corner (0, 0) for textures, at (0, 1)
    // for windows.
    if (topDown)
        glUniform4f(program.texCoord, 0, 1, 1, 0);
    else
        glUniform4f(program.texCoord, 0, 0, 1, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_BLEND);
}

} // namespace

namespace {

// Watches the windows of the views and forgets those no longer used (all of
// them when the views' windows changed). True when a window was damaged
// since it was last presented.
bool trackWindows(const VQPlayerVideoRenderBase& r, VQGLRenderState& s, bool windowsChanged)
{
    VQXDisplay& x = *s.x;
    VQWindow wanted[kVQViewCount];
    r.GetViewWindows(wanted);
    auto inUse = [&](VQWindow w) {
        return std::find(wanted, wanted + kVQViewCount, w) != wanted + kVQViewCount;
    };
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (!windowsChanged && inUse(it->window)) {
            ++it;
            continue;
        }
        if (it->adapter >= 0)
            destroySurface(s.egl[it->adapter], &*it);
        x.Unwatch(it->window);
        it = s.windows.erase(it);
    }
    bool damaged = false;
    for (VQWindow w : wanted) {
        if (!w)
            continue;
        WindowRecord* record = findRecord(s, w);
        if (!record) {
            x.Watch(w);
            WindowRecord added;
            added.window = w;
            s.windows.push_back(added);
            record = &s.windows.back();
        }
        record->damageDrawn = x.DamageCount(w);
        damaged = damaged || record->damageDrawn != record->damageSeen;
    }
    return damaged;
}

// Reads where every watched window is, once per cycle; forgets the surface
// of a window its owner destroyed.
void readWindows(VQGLRenderState& s)
{
    for (WindowRecord& record : s.windows) {
        record.known = s.x->GetInfo(record.window, &record.info);
        if (!record.known && record.adapter >= 0)
            destroySurface(s.egl[record.adapter], &record);
    }
}

// The distinct windows of the views, in view order: views that share a
// window are drawn into it together and it is swapped once.
std::vector<VQWindow> windowsInViewOrder(const VQPlayerVideoRenderBase& r)
{
    VQWindow windows[kVQViewCount];
    r.GetViewWindows(windows);
    std::vector<VQWindow> order;
    for (VQWindow w : windows)
        if (w && std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
    return order;
}

// Where each view shown in window w lands on the adapter's monitor; false
// when none of them shows anything there.
bool placeViews(const VQPlayerVideoRenderBase& r, VQWindow w, const VQXWindowInfo& info,
                const VQRect& monitor, VQViewRects (&rects)[kVQViewCount],
                bool (&shows)[kVQViewCount])
{
    const VQImage& image = r.current.image;
    bool any = false;
    for (int32_t v = 0; v < kVQViewCount; ++v) {
        VQWindow viewWindow;
        VQRectF source, target;
        r.GetView(v, &viewWindow, &source, &target);
        shows[v] = viewWindow == w &&
                   VQComputeViewRects(info.client, monitor, source, target, image.width,
                                      image.height, &rects[v]) != 0;
        any = any || shows[v];
    }
    return any;
}

// The display texture's size on an adapter: the picture's size scaled by
// the largest magnification of any view there (target pixels per source
// pixel, across and down apart), never above the picture's own size.
void displaySize(const VQPlayerVideoRenderBase& r, const VQDisplayAdapter& adapter,
                 const VQGLRenderState& s, int32_t* width, int32_t* height)
{
    const VQImage& image = r.current.image;
    double across = 0;
    double down = 0;
    for (const WindowRecord& record : s.windows) {
        if (!record.known || record.info.root != adapter.root)
            continue;
        VQViewRects rects[kVQViewCount];
        bool shows[kVQViewCount] = {};
        if (!placeViews(r, record.window, record.info, adapter.monitor, rects, shows))
            continue;
        for (int32_t v = 0; v < kVQViewCount; ++v) {
            if (!shows[v])
                continue;
            const VQRect& t = rects[v].target;
            const VQRect& f = rects[v].source;
            across = std::max(across, static_cast<double>(t.right - t.left) / (f.right - f.left));
            down = std::max(down, static_cast<double>(t.bottom - t.top) / (f.bottom - f.top));
        }
    }
    auto scaled = [](int32_t size, double factor) {
        if (factor <= 0 || factor >= 1)
            return size;
        return std::clamp(static_cast<int32_t>(std::ceil(size * factor)), 1, size);
    };
    *width = scaled(image.width, across);
    *height = scaled(image.height, down);
}

// Converts the uploaded planes into the display texture, turning bottom-up
// pictures upright; a smaller texture averages each pixel's footprint.
void convertToDisplay(const AdapterState& a, const VQImage& image, const UploadLayout& layout)
{
    const VQGLProgram& program = a.programs[layout.program];
    glBindFramebuffer(GL_FRAMEBUFFER, a.framebuffer);
    glViewport(0, 0, a.displayWidth, a.displayHeight);
    glUseProgram(program.id);
    for (int32_t p = 0; p < layout.planeCount; ++p) {
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, a.planes[p]);
    }
    const bool smaller = a.displayWidth < image.width || a.displayHeight < image.height;
    if (VQGLIsPlanarConversion(layout.program)) {
        // Sampled planes: unfiltered at the picture's size (exact), filtered
        // down to half of it; below that unfiltered again, since the planes
        // are then read sparsely and four texels per sample cost far more
        // (cache misses: measured 3.5 ms more per 1080p picture shown at
        // 320 x 180) for little less aliasing.
        const bool filtered =
            smaller && 2 * a.displayWidth >= image.width && 2 * a.displayHeight >= image.height;
        for (int32_t p = 0; p < layout.planeCount; ++p) {
            glActiveTexture(GL_TEXTURE0 + p);
            setTextureDefaults(filtered ? GL_LINEAR : GL_NEAREST);
        }
        if (a.uploadedFlip)
            glUniform4f(program.texCoord, 0, 1, 1, 0);
        else
            glUniform4f(program.texCoord, 0, 0, 1, 1);
    }
    glUniform4f(program.position, -1, -1, 1, 1);
    glUniform1i(program.flip, a.uploadedFlip ? 1 : 0);
    glUniform1i(program.fullRange, layout.fullRange ? 1 : 0);
    glUniform2i(program.chromaShift, layout.chromaShiftX, layout.chromaShiftY);
    glUniform2f(program.scale, static_cast<float>(image.width) / static_cast<float>(a.displayWidth),
                static_cast<float>(image.height) / static_cast<float>(a.displayHeight));
    glUniform1i(program.average, smaller ? 1 : 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Steps 2 to 4 on one adapter, with the main window's surface current: the
// planes get the current picture when it is not in them yet; the display
// texture is converted from them again when the planes changed, its size
// changed, a redraw was asked (overlay slot 0 may draw something else) or
// it holds nothing valid, and gets overlay slot 0. True when the texture is
// ready to present.
bool prepareDisplay(VQPlayerVideoRenderBase& r, VQDisplayDeviceManager& devices,
                    VQGLRenderState& s, int32_t index, WindowRecord* mainRecord,
                    const UploadLayout& layout, bool redraw)
{
    AdapterState& a = s.adapters[index];
    const VQImage& image = r.current.image;
    const EGLSurface surface = surfaceFor(s, mainRecord, index, mainRecord->info);
    if (surface == EGL_NO_SURFACE || !makeCurrent(devices, s, index, mainRecord))
        return false;
    int32_t width = 0;
    int32_t height = 0;
    displaySize(r, devices.adapters[index], s, &width, &height);
    // Below half the picture's height the planes are sampled unfiltered, so
    // only the rows sampled need to go up (the upload is most of the cost of
    // a small view).
    int32_t steps[3] = {1, 1, 1};
    if (VQGLIsPlanarConversion(layout.program) && 2 * height < image.height)
        for (int32_t p = 0; p < layout.planeCount; ++p)
            steps[p] = std::max(1, layout.rows[p] / height);
    if (!ensurePlanes(a, image, layout, steps) || !ensureDisplay(a, width, height))
        return false;
    // 2. Upload.
    if (a.uploaded != s.pictureSerial) {
        a.displayValid = false;
        if (!uploadPlanes(a, image, layout, &a.uploadedFlip))
            return false;
        a.uploaded = s.pictureSerial;
    }
    if (redraw)
        a.displayValid = false;
    if (a.displayValid)
        return true;
    // 3. Convert into the display texture.
    convertToDisplay(a, image, layout);
    // 4. Overlay slot 0, on the picture itself.
    if (r.renderCallback && VQRecordOverlay(r.renderCallback, kVQOverlayPicture, r.current,
                                            image.width, image.height, r.callbackUser,
                                            &s.overlay))
        blendOverlay(a, s.overlay, image.width, image.height, false,
                     width < image.width || height < image.height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    a.displayValid = true;
    return true;
}

// Prepares the display texture of every adapter the main window is on and
// gives up the GL objects of those it left.
void drawAdapters(VQPlayerVideoRenderBase& r, VQDisplayDeviceManager& devices,
                  VQGLRenderState& s, bool redraw)
{
    const VQImage& image = r.current.image;
    UploadLayout layout;
    const bool supported = uploadLayout(image.format, image.width, image.height, &layout);
    if (!supported && s.refusedFormat != image.format) {
        LogError("gl: pictures of pixel format %d are not shown", image.format);
        s.refusedFormat = image.format;
    }
    WindowRecord* mainRecord = findRecord(s, r.mainWindow);
    const bool mainKnown = mainRecord && mainRecord->known;
    for (int32_t i = 0; i < devices.adapterCount; ++i) {
        AdapterState& a = s.adapters[i];
        const VQDisplayAdapter& adapter = devices.adapters[i];
        a.drawn = false;
        if (devices.IsLost(i) || !mainKnown)
            continue;
        // 1. Surfaces on this adapter only while the main window is on it.
        const VQXWindowInfo& main = mainRecord->info;
        if (main.root != adapter.root || !intersects(main.client, adapter.monitor)) {
            releaseAdapter(s, i);
            continue;
        }
        if (supported)
            a.drawn = prepareDisplay(r, devices, s, i, mainRecord, layout, redraw);
    }
}

} // namespace

namespace {

// The renderer's own connection and EGL displays, opened when first needed.
bool openDisplays(const VQDisplayDeviceManager& devices, VQGLRenderState& s)
{
    if (s.x)
        return true;
    if (s.openFailed)
        return false;
    s.x = VQXDisplay::Open();
    for (int32_t i = 0; s.x && i < devices.adapterCount; ++i) {
        s.egl[i] = VQOpenAdapterDisplay(s.x->display, devices.adapters[i].index,
                                        &s.noConfigContext[i]);
        if (s.egl[i] == EGL_NO_DISPLAY) {
            closeDisplays(s);
            break;
        }
    }
    if (!s.x) {
        LogError("gl: the renderer's own X connection or EGL display cannot be opened");
        s.openFailed = true;
        return false;
    }
    return true;
}

} // namespace

int32_t VQPlayerVideoRenderGL::Draw()
{
    VQDisplayDeviceManager& devices = *manager;
    if (devices.adapterCount == 0 || !mainWindow)
        return 0;
    VQGLRenderState& s = *state;
    if (!openDisplays(devices, s))
        return 0;
    s.x->Pump();
    const bool damaged = trackWindows(*this, s, TakeWindowsChanged());
    const int32_t taken = TakeNewPicture();
    if (!IsValidImage(current.image))
        return 0;
    const bool redraw = TakeRedraw();
    if (!(taken || redraw || damaged))
        return 0;
    if (taken)
        ++s.pictureSerial;
    readWindows(s);
    drawAdapters(*this, devices, s, redraw);
    return 1;
}

namespace {

// Stretches the view's source part of the display texture into its target
// in a window of width x height, then blends the view's overlay slot (the
// main window's and the navigation window's) over the window.
void drawView(VQPlayerVideoRenderBase& r, VQGLRenderState& s, AdapterState& a, int32_t view,
              const VQViewRects& rects, const VQXWindowInfo& info, const VQRect& monitor)
{
    const VQImage& image = r.current.image;
    const int32_t width = info.client.right - info.client.left;
    const int32_t height = info.client.bottom - info.client.top;
    // The target in this window's own coordinates.
    const VQRect& t = rects.target;
    const int32_t dx = monitor.left - info.client.left;
    const int32_t dy = monitor.top - info.client.top;
    const VQRect local{t.left + dx, t.top + dy, t.right + dx, t.bottom + dy};
    const VQRect& src = rects.source;
    const VQGLProgram& program = a.programs[kVQGLStretch];
    glUseProgram(program.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.displayTexture);
    setQuad(program, local, width, height, true);
    const float w0 = static_cast<float>(image.width);
    const float h0 = static_cast<float>(image.height);
    glUniform4f(program.texCoord, src.left / w0, src.bottom / h0, src.right / w0, src.top / h0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (view != kVQViewMain && view != kVQViewNavigation)
        return;
    const VQOverlaySlot slot = view == kVQViewMain ? kVQOverlayWindow : kVQOverlayNavigation;
    if (r.renderCallback && VQRecordOverlay(r.renderCallback, slot, r.current, width, height,
                                            r.callbackUser, &s.overlay))
        blendOverlay(a, s.overlay, width, height, true);
}

// Draws the views shown in window w on adapter index and swaps it.
void presentWindow(VQPlayerVideoRenderBase& r, VQDisplayDeviceManager& devices,
                   VQGLRenderState& s, int32_t index, VQWindow w)
{
    AdapterState& a = s.adapters[index];
    const VQDisplayAdapter& adapter = devices.adapters[index];
    WindowRecord* record = findRecord(s, w);
    if (!record || !record->known)
        return;
    const VQXWindowInfo& info = record->info;
    if (info.root != adapter.root)
        return;
    VQViewRects rects[kVQViewCount];
    bool shows[kVQViewCount] = {};
    if (!placeViews(r, w, info, adapter.monitor, rects, shows))
        return;
    const EGLSurface surface = surfaceFor(s, record, index, info);
    if (surface == EGL_NO_SURFACE || !makeCurrent(devices, s, index, record))
        return;
    glViewport(0, 0, info.client.right - info.client.left, info.client.bottom - info.client.top);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int32_t v = 0; v < kVQViewCount; ++v)
        if (shows[v])
            drawView(r, s, a, v, rects[v], info, adapter.monitor);
    if (!eglSwapBuffers(s.egl[index], surface) && eglGetError() == EGL_CONTEXT_LOST)
        devices.MarkLost(index);
}

// Ends a cycle: no context stays current, so that the next cycle (or a
// release) may come from another thread, and the damage drawn is seen.
void finishPresent(VQDisplayDeviceManager& devices, VQGLRenderState& s)
{
    for (int32_t i = 0; i < devices.adapterCount; ++i)
        eglMakeCurrent(s.egl[i], EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (WindowRecord& record : s.windows)
        record.damageSeen = record.damageDrawn;
    // Errors from windows destroyed meanwhile arrive here and are ignored;
    // the pixels are on the server when Present returns.
    if (s.x)
        s.x->Sync();
}

} // namespace

void VQPlayerVideoRenderGL::Present()
{
    VQDisplayDeviceManager& devices = *manager;
    VQGLRenderState& s = *state;
    const std::vector<VQWindow> order = windowsInViewOrder(*this);
    for (int32_t i = 0; i < devices.adapterCount && s.x; ++i) {
        const AdapterState& a = s.adapters[i];
        if (!a.drawn || !a.displayValid || devices.IsLost(i))
            continue;
        for (VQWindow w : order)
            presentWindow(*this, devices, s, i, w);
    }
    finishPresent(devices, s);
}

void VQPlayerVideoRenderGL::ReleaseSurfaces()
{
    VQDisplayDeviceManager& devices = *manager;
    auto devicesGuard = devices.Lock();
    auto guard = LockRender();
    for (int32_t i = 0; i < devices.adapterCount; ++i)
        releaseAdapter(*state, i);
    redrawAlways = 1; // drawn again on new surfaces
}

void VQPlayerVideoRenderGL::DropDevices()
{
    VQDisplayDeviceManager& devices = *manager;
    auto guard = LockRender();
    VQGLRenderState& s = *state;
    for (int32_t i = 0; i < devices.adapterCount; ++i)
        releaseAdapter(s, i);
    for (WindowRecord& record : s.windows)
        if (s.x)
            s.x->Unwatch(record.window);
    s.windows.clear();
    closeDisplays(s);
    s.openFailed = false; // devices that come back are tried again
    MarkWindowsChanged();
}
