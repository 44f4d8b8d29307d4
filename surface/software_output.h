// Shows the YUY2 surface without XVideo: converted and scaled in software to
// BGRX at the window's size, put into a pixmap that is the window's
// background, so that the server repaints the picture by itself whenever a
// part of the window is uncovered.
#pragma once

#include "shm_segment.h"
#include "surface_output.h"
#include "x_connection.h"
#include "yuy2_scaler.h"

#include <memory>

class SoftwareOutput : public SurfaceOutput {
public:
    // Null when memory or server resources are short.
    static std::unique_ptr<SoftwareOutput> create(XConnection& connection, Window window,
                                                  Visual* visual, int depth, int width, int height,
                                                  int windowWidth, int windowHeight);
    ~SoftwareOutput() override;

    uint8_t* rows() override { return surface_.get(); }
    int pitch() const override { return surfacePitch_; }
    void present(SurfaceWindow& window) override;

private:
    SoftwareOutput(XConnection& connection, Window window)
        : connection_(connection)
        , window_(window)
    {
    }
    bool createSurface(int width, int height);
    bool createImage(Visual* visual, int depth);
    bool createPixmap(int depth);

    XConnection& connection_;
    Window window_;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    std::unique_ptr<uint8_t[]> surface_;
    int surfacePitch_ = 0;
    Yuy2Scaler scaler_;
    ShmSegment shm_;
    XImage* image_ = nullptr;
    std::unique_ptr<uint8_t[]> imagePixels_; // when not in shared memory
    Pixmap pixmap_ = None;
    GC gc_ = nullptr;
};
