// Bringing the display devices up and down: one EGL display per X screen on
// the engine's own connection.
#include "render/gl/display_devices_gl.h"

#include "foundation/log.h"
#include "render/gl/video_render_gl.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>

namespace {

// Brings up one EGL display per X screen on a single X connection and tears them down again, all
// on one process-wide manager. InitDisplayDevices opens the connection and has
// VQOpenAdapterDisplay prove each screen able to draw OpenGL ES 3; one failing screen undoes the
// whole start. releaseDevices serves both that rollback and the normal shutdown. The public
// functions take the manager's lock exclusively, and an adapterCount above zero is what marks the
// devices as up.
bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t n = std::strlen(name);
    // A hit counts only as a whole space-separated word, so a longer name that merely begins with
    // the wanted one is passed over and the search resumes one character on.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name))
        if ((at == list || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
            return true;
    return false;
}

} // namespace

EGLDisplay VQOpenAdapterDisplay(Display* display, int screen, bool* noConfigContext)
{
    // Client extensions are queried without a display. EGL implementations lacking them return
    // null, which hasExtension treats as an empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_EXT_platform_x11") &&
        !hasExtension(clientExtensions, "EGL_KHR_platform_x11"))
        return EGL_NO_DISPLAY;
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    const EGLint attributes[] = {EGL_PLATFORM_X11_SCREEN_EXT, screen, EGL_NONE};
    EGLDisplay egl = getPlatformDisplay(EGL_PLATFORM_X11_EXT, display, attributes);
    if (egl == EGL_NO_DISPLAY)
        return EGL_NO_DISPLAY;
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(egl, &major, &minor))
        return EGL_NO_DISPLAY;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES3_BIT_KHR, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
    if (!eglChooseConfig(egl, wanted, &config, 1, &count) || count < 1) {
        eglTerminate(egl);
        return EGL_NO_DISPLAY;
    }
    if (noConfigContext)
        *noConfigContext =
            hasExtension(eglQueryString(egl, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
    return egl;
}

namespace {

// Gives every renderer's GL objects up, then the EGL displays and the
// connection. Called with the devices lock held.
void releaseDevices(VQDisplayDeviceManager& m)
{
    // Renderers let go of their GL objects first, while the displays and the connection still
    // exist. They stay registered in the list.
    for (VQPlayerVideoRenderGL* renderer : m.renderers)
        renderer->DropDevices();
    for (int32_t i = 0; i < m.adapterCount; ++i) {
        if (m.adapters[i].egl != EGL_NO_DISPLAY)
            eglTerminate(m.adapters[i].egl);
        m.adapters[i] = VQDisplayAdapter{};
    }
    m.adapterCount = 0;
    m.focusWindow = 0;
    // The connection goes last because the EGL displays were created on it.
    m.x.reset();
}

} // namespace

VQDisplayDeviceManager& VQDisplayDevices()
{
    // Built on first use, and C++ makes that initialisation thread-safe.
    static VQDisplayDeviceManager manager;
    return manager;
}

bool DisplayDevicesAvailable()
{
    VQDisplayDeviceManager& m = VQDisplayDevices();
    auto guard = m.Lock();
    return m.adapterCount > 0;
}

int32_t InitDisplayDevices(VQWindow focusWindow)
{
    VQDisplayDeviceManager& m = VQDisplayDevices();
    auto guard = m.Lock();
    // A repeated call succeeds without touching anything, so the focus window of the first call
    // stays in force.
    if (m.adapterCount > 0)
        return 1;
    m.x = VQXDisplay::Open();
    if (!m.x) {
        LogError("display: no X display");
        return 0;
    }
    Display* display = m.x->display;
    const int32_t count = std::min<int32_t>(ScreenCount(display), kVQMaxAdapters);
    for (int32_t i = 0; i < count; ++i) {
        VQDisplayAdapter& adapter = m.adapters[i];
        adapter = VQDisplayAdapter{};
        adapter.index = i;
        adapter.root = RootWindow(display, i);
        adapter.monitor = VQRect{0, 0, DisplayWidth(display, i), DisplayHeight(display, i)};
        adapter.egl = VQOpenAdapterDisplay(display, i, &adapter.noConfigContext);
        if (adapter.egl == EGL_NO_DISPLAY) {
            LogError("display: screen %d has no OpenGL ES 3 through EGL", i);
            // Limits the rollback to the screens already opened: if screen 2 fails, adapterCount
            // becomes 2 and the displays of screens 0 and 1 are terminated.
            m.adapterCount = i;
            releaseDevices(m);
            return 0;
        }
    }
    if (count <= 0) {
        releaseDevices(m);
        return 0;
    }
    // Set only once every screen has passed, so a failed start never leaves the devices reported
    // as available.
    m.adapterCount = count;
    m.focusWindow = focusWindow;
    LogInfo("display: %d adapter(s) up", count);
    return 1;
}

// Leaves adapterCount at zero, so InitDisplayDevices can bring the devices up afresh afterwards.
void ReleaseDisplayDevices()
{
    VQDisplayDeviceManager& m = VQDisplayDevices();
    auto guard = m.Lock();
    releaseDevices(m);
}
