// The per-connection X error hook and the connection's lifetime.
#include "x_connection.h"

#include <X11/Xlibint.h>

#include <cstdlib>
#include <new>

namespace {

XExtData** extensionList(Display* display)
{
    XEDataObject object;
    object.display = display;
    return XEHeadOfExtensionList(object);
}

// The connection owns the record's private pointer; Xlib frees only the
// record when the display closes.
int keepPrivateData(XExtData*)
{
    return 0;
}

} // namespace

struct XConnectionErrorHook {
    static int onError(Display* display, xError*, XExtCodes* codes, int* result)
    {
        XExtData* data = XFindOnExtensionList(extensionList(display), codes->extension);
        if (data && data->private_data)
            ++reinterpret_cast<XConnection*>(data->private_data)->failedRequests_;
        *result = 0;
        return 1;
    }
};

std::unique_ptr<XConnection> XConnection::open()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<XConnection> connection(new (std::nothrow) XConnection(display));
    if (!connection) {
        XCloseDisplay(display);
        return nullptr;
    }
    if (!connection->installErrorHook())
        return nullptr;
    return connection;
}

XConnection::~XConnection()
{
    XCloseDisplay(display_);
}

// A private extension record on this display gives Xlib a hook that it
// consults for every error before the process-wide handler; returning
// nonzero from it marks the error handled. The record's private pointer
// leads the hook back to this connection.
bool XConnection::installErrorHook()
{
    XExtCodes* codes = XAddExtension(display_);
    if (!codes)
        return false;
    auto* data = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
    if (!data)
        return false;
    extensionNumber_ = codes->extension;
    data->number = extensionNumber_;
    data->free_private = keepPrivateData;
    data->private_data = reinterpret_cast<XPointer>(this);
    XAddToExtensionList(extensionList(display_), data);
    XESetError(display_, extensionNumber_, XConnectionErrorHook::onError);
    return true;
}

bool XConnection::syncWithoutErrors()
{
    XSync(display_, False);
    bool clean = failedRequests_ == 0;
    failedRequests_ = 0;
    return clean;
}

void XConnection::syncAndDiscardEvents()
{
    XSync(display_, True);
    failedRequests_ = 0;
}
