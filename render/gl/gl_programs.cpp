// Shader sources and their building. Every plane is a single-channel
// texture of bytes; planar layouts are sampled, packed ones (YUY2, NV12,
// BGR) fetched byte by byte; filtering happens when views are stretched. It runs at the picture's own size, or
// smaller when every view shows the picture smaller: each pixel of the
// display texture then averages the conversion at 2 x 2 picture points of
// its footprint.
#include "render/gl/gl_programs.h"

#include "foundation/log.h"

#include <string>

namespace {

// Each program pairs this one vertex shader with a fragment shader chosen by its kind: the
// conversions join the shared header to a body from the table, while stretch and overlay are
// complete sources. The vertex shader needs no vertex buffer, since gl_VertexID 0 to 3 gives the
// corners (0,0), (1,0), (0,1) and (1,1) of a triangle strip, mixed between the ends in uPosition
// and uTexCoord. Building needs a current context, and it stores each program's id and uniform
// locations for the draw calls.
const char* const kVertexShader = R"(#version 300 es
uniform vec4 uPosition;
uniform vec4 uTexCoord;
out vec2 vTexCoord;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(mix(uPosition.xy, uPosition.zw, corner), 0.0, 1.0);
    vTexCoord = mix(uTexCoord.xy, uTexCoord.zw, corner);
}
)";

// Shared by the conversions: byte fetches in picture coordinates, and
// BT.601 YUV to RGB for limited (16..235) or full range.
const char* const kConvertHeader = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D uPlane0;
uniform highp sampler2D uPlane1;
uniform highp sampler2D uPlane2;
uniform int uFlip;
uniform int uFullRange;
uniform ivec2 uChromaShift;
uniform vec2 uScale;
uniform int uAverage;
in vec2 vTexCoord;
out vec4 outColor;
float fetch(highp sampler2D plane, int x, int y)
{
    if (uFlip != 0)
        y = textureSize(plane, 0).y - 1 - y;
    return texelFetch(plane, ivec2(x, y), 0).r * 255.0;
}
vec4 fromYuv(float y, float cb, float cr)
{
    cb -= 128.0;
    cr -= 128.0;
    vec3 rgb;
    if (uFullRange != 0) {
        rgb = vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb);
    } else {
        float l = 1.164383 * (y - 16.0);
        rgb = vec3(l + 1.596027 * cr, l - 0.391762 * cb - 0.812968 * cr, l + 2.017232 * cb);
    }
    return vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
)";

const char* const kConvertBodies[] = {
    // Planar YUV: every plane sampled at the same place (the chroma planes
    // are smaller by the subsampling).
    R"(vec4 convertPlanar(vec2 t)
{
    return fromYuv(texture(uPlane0, t).r * 255.0, texture(uPlane1, t).r * 255.0,
                   texture(uPlane2, t).r * 255.0);
}
)",
    // YUY2: Y0 Cb Y1 Cr per pair of pixels.
    R"(vec4 convertAt(ivec2 p)
{
    int pair = (p.x / 2) * 4;
    return fromYuv(fetch(uPlane0, 2 * p.x, p.y), fetch(uPlane0, pair + 1, p.y),
                   fetch(uPlane0, pair + 3, p.y));
}
)",
    // NV12: Y plane, then Cb Cr pairs.
    R"(vec4 convertAt(ivec2 p)
{
    int pair = (p.x / 2) * 2;
    return fromYuv(fetch(uPlane0, p.x, p.y), fetch(uPlane1, pair, p.y / 2),
                   fetch(uPlane1, pair + 1, p.y / 2));
}
)",
    // BGR24.
    R"(vec4 convertAt(ivec2 p)
{
    int x = 3 * p.x;
    return vec4(fetch(uPlane0, x + 2, p.y), fetch(uPlane0, x + 1, p.y),
                fetch(uPlane0, x, p.y), 255.0) / 255.0;
}
)",
    // BGR32: B, G, R, filler.
    R"(vec4 convertAt(ivec2 p)
{
    int x = 4 * p.x;
    return vec4(fetch(uPlane0, x + 2, p.y), fetch(uPlane0, x + 1, p.y),
                fetch(uPlane0, x, p.y), 255.0) / 255.0;
}
)",
    // Grey: luma over the range uFullRange names, no colour.
    R"(vec4 convertPlanar(vec2 t)
{
    return fromYuv(texture(uPlane0, t).r * 255.0, 128.0, 128.0);
}
)",
    // Planar RGB.
    R"(vec4 convertPlanar(vec2 t)
{
    return vec4(texture(uPlane0, t).r, texture(uPlane1, t).r, texture(uPlane2, t).r, 1.0);
}
)",
};

// The planar conversions' entry: the planes are sampled through the
// texture unit (unfiltered at the picture's size, filtered when smaller),
// which llvmpipe does several times faster than texel fetches; uTexCoord
// turns bottom-up pictures upright.
const char* const kPlanarMain = R"(
void main()
{
    outColor = convertPlanar(vTexCoord);
}
)";

// The packed conversions' entry: one picture point per pixel at the
// picture's size, else the mean of four points of the pixel's footprint.
const char* const kConvertMain = R"(
void main()
{
    if (uAverage == 0) {
        outColor = convertAt(ivec2(gl_FragCoord.xy));
        return;
    }
    vec2 centre = gl_FragCoord.xy * uScale;
    vec2 d = 0.25 * uScale;
    outColor = 0.25 * (convertAt(ivec2(centre - d)) + convertAt(ivec2(centre + vec2(d.x, -d.y))) +
                       convertAt(ivec2(centre + vec2(-d.x, d.y))) + convertAt(ivec2(centre + d)));
}
)";

// Alpha is forced to 1, so the view is opaque whatever alpha the picture texture holds.
const char* const kStretchShader = R"(#version 300 es
precision mediump float;
uniform sampler2D uPlane0;
in vec2 vTexCoord;
out vec4 outColor;
void main()
{
    outColor = vec4(texture(uPlane0, vTexCoord).rgb, 1.0);
}
)";

// Overlay layers hold cairo's premultiplied ARGB32, whose bytes are B, G,
// R, A.
const char* const kOverlayShader = R"(#version 300 es
precision mediump float;
uniform sampler2D uPlane0;
in vec2 vTexCoord;
out vec4 outColor;
void main()
{
    outColor = texture(uPlane0, vTexCoord).bgra;
}
)";

// Returns 0 on failure, a value GL never uses for a real shader. glShaderSource copies the text,
// so source need not outlive the call.
GLuint compile(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The zero fill keeps the message terminated even if the driver writes nothing.
        char log[512] = {0};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        LogError("gl: shader does not compile: %s", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool link(VQGLProgram* program, const std::string& fragmentSource)
{
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    if (!vertex || !fragment) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    GLuint id = glCreateProgram();
    glAttachShader(id, vertex);
    glAttachShader(id, fragment);
    glLinkProgram(id);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        LogError("gl: program does not link");
        glDeleteProgram(id);
        return false;
    }
    program->id = id;
    program->position = glGetUniformLocation(id, "uPosition");
    program->texCoord = glGetUniformLocation(id, "uTexCoord");
    program->flip = glGetUniformLocation(id, "uFlip");
    program->fullRange = glGetUniformLocation(id, "uFullRange");
    program->chromaShift = glGetUniformLocation(id, "uChromaShift");
    program->scale = glGetUniformLocation(id, "uScale");
    program->average = glGetUniformLocation(id, "uAverage");
    const char* const planeNames[3] = {"uPlane0", "uPlane1", "uPlane2"};
    glUseProgram(id);
    for (int i = 0; i < 3; ++i) {
        program->planes[i] = glGetUniformLocation(id, planeNames[i]);
        if (program->planes[i] >= 0)
            glUniform1i(program->planes[i], i);
    }
    return true;
}

} // namespace

bool VQGLBuildPrograms(VQGLProgram programs[kVQGLProgramCount])
{
    for (int32_t kind = 0; kind < kVQGLProgramCount; ++kind) {
        std::string fragment;
        if (kind <= kVQGLConvertRGBP)
            fragment = std::string(kConvertHeader) + kConvertBodies[kind] +
                       (VQGLIsPlanarConversion(static_cast<VQGLProgramKind>(kind)) ? kPlanarMain
                                                                                    : kConvertMain);
        else
            fragment = kind == kVQGLStretch ? kStretchShader : kOverlayShader;
        if (!link(&programs[kind], fragment))
            return false;
    }
    return true;
}
