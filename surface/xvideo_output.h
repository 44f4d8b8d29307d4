// Shows the YUY2 surface through an XVideo port that takes YUY2 images: the
// surface is the port's image itself and the server converts and scales it to
// the window.
#pragma once

#include "shm_segment.h"
#include "surface_output.h"
#include "x_connection.h"

#include <X11/extensions/Xvlib.h>

#include <memory>

class XVideoOutput : public SurfaceOutput {
public:
    // Null when the server has no free port that takes YUY2 images of this
    // size for the window's visual.
    static std::unique_ptr<XVideoOutput> create(XConnection& connection, Window window,
                                                VisualID visual, int width, int height,
                                                int windowWidth, int windowHeight);
    ~XVideoOutput() override;

    uint8_t* rows() override;
    int pitch() const override { return image_->pitches[0]; }
    void present(SurfaceWindow& window) override;

private:
    XVideoOutput(XConnection& connection, Window window)
        : connection_(connection)
        , window_(window)
    {
    }
    bool grabPort(VisualID visual);
    bool portFits(XvPortID port) const;
    bool createImage();
    void prepareColourKey();

    XConnection& connection_;
    Window window_;
    int width_ = 0;
    int height_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    XvPortID port_ = 0;
    bool portGrabbed_ = false;
    ShmSegment shm_;
    XvImage* image_ = nullptr;
    std::unique_ptr<uint8_t[]> imageBytes_; // when not in shared memory
    GC gc_ = nullptr;
};
