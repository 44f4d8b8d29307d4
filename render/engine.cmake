# Platform libraries of the output layer: X11 with MIT-SHM, EGL and GLES for
# the video renderers, cairo for overlays, ALSA for sound. Only the files
# under render/gl, render/x11 and render/alsa include their headers.
pkg_check_modules(VQ_RENDER_DEPS REQUIRED IMPORTED_TARGET x11 xext egl glesv2 cairo alsa)
target_link_libraries(vqengine PUBLIC PkgConfig::VQ_RENDER_DEPS)
