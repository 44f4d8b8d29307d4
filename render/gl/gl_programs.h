// The shader programs of the GL renderer: one per source layout that turns
// uploaded planes into RGB (BT.601), one that stretches the RGB picture into
// a view, one that blends an overlay layer.
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>

enum VQGLProgramKind : int32_t {
    kVQGLConvertPlanarYuv = 0, // I420, 4:2:2 and 4:4:4: Y, Cb, Cr planes
    kVQGLConvertYUY2,
    kVQGLConvertNV12,
    kVQGLConvertBGR24,
    kVQGLConvertBGR32,
    kVQGLConvertGray, // Y only
    kVQGLConvertRGBP, // R, G, B planes
    kVQGLStretch,
    kVQGLOverlay,
    kVQGLProgramCount,
};

// Uniform locations of one program (-1 where it has none).
struct VQGLProgram {
    GLuint id = 0;
    GLint position = -1; // vec4: x0, y0, x1, y1 in clip coordinates
    GLint texCoord = -1; // vec4: u0, v0, u1, v1
    GLint planes[3] = {-1, -1, -1};
    GLint flip = -1;      // int: planes are stored bottom-up
    GLint fullRange = -1; // int: YUV uses the full 0..255 range
    GLint chromaShift = -1; // ivec2: log2 of the chroma subsampling across, down
    GLint scale = -1;       // vec2: picture pixels per display-texture pixel
    GLint average = -1;     // int: average 2 x 2 picture points per pixel
};

// The conversions that sample every plane at the same normalised place
// (vTexCoord from uTexCoord); the others fetch bytes at gl_FragCoord.
constexpr bool VQGLIsPlanarConversion(VQGLProgramKind kind)
{
    return kind == kVQGLConvertPlanarYuv || kind == kVQGLConvertGray || kind == kVQGLConvertRGBP;
}

// Compiles and links every program in the current context. False (with
// the failure logged) when a program does not build.
bool VQGLBuildPrograms(VQGLProgram programs[kVQGLProgramCount]);
