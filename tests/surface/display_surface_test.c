/* Tests of libvistrel through its public header: surfaces are shown on a
 * private Xvfb and the root window is read back to check what reached the
 * screen.
 * Usage: display_surface_test shm|noshm CASE (the server with or without
 * MIT-SHM; CASE is one of the names in the table at the end). */
#define _GNU_SOURCE
#include "vistrel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures;

#define CHECK(cond, ...)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            ++failures;                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);       \
            fprintf(stderr, __VA_ARGS__);                                                  \
            fputc('\n', stderr);                                                           \
        }                                                                                  \
    } while (0)

/* ---- private X server ---- */

static pid_t serverPid;

static int startServer(int withShm)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    serverPid = fork();
    if (serverPid < 0)
        return 0;
    if (serverPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "800x600x24", "-nolisten",
               "tcp", withShm ? "+extension" : "-extension", "MIT-SHM", (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    char number[32] = {0};
    size_t used = 0;
    struct pollfd waitFor = {fds[0], POLLIN, 0};
    while (used + 1 < sizeof number && !strchr(number, '\n') && poll(&waitFor, 1, 30000) > 0) {
        ssize_t got = read(fds[0], number + used, sizeof number - 1 - used);
        if (got <= 0)
            break;
        used += (size_t)got;
    }
    close(fds[0]);
    if (!strchr(number, '\n'))
        return 0;
    char display[40];
    snprintf(display, sizeof display, ":%d", atoi(number));
    setenv("DISPLAY", display, 1);
    return 1;
}

static void stopServer(void)
{
    if (serverPid <= 0)
        return;
    kill(serverPid, SIGTERM);
    waitpid(serverPid, NULL, 0);
}

/* ---- colours and pictures ---- */

typedef struct {
    int r, g, b;
} Rgb;

enum { kWhite, kYellow, kCyan, kGreen, kMagenta, kRed, kBlue, kBlack, kGrey, kColourCount };

static const Rgb kColours[kColourCount] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},    {255, 0, 255},
    {255, 0, 0},     {0, 0, 255},   {0, 0, 0},     {128, 128, 128},
};

/* BT.601 video-range Y, U, V of a colour. */
static void yuvOf(Rgb c, unsigned char* y, unsigned char* u, unsigned char* v)
{
    *y = (unsigned char)lround(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255);
    *u = (unsigned char)lround(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255);
    *v = (unsigned char)lround(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255);
}

/* A picture of width x height: inside the top-left barsWidth x barsHeight,
 * eight vertical bars whose order is reversed in the lower half; elsewhere
 * the flat colour `outside`. */
typedef struct {
    int width, height;
    int barsWidth, barsHeight;
    int outside;
} Picture;

static int colourAt(const Picture* p, int x, int y)
{
    if (x >= p->barsWidth || y >= p->barsHeight)
        return p->outside;
    int bar = x * 8 / p->barsWidth;
    return y < p->barsHeight / 2 ? bar : 7 - bar;
}

static Picture bars(int width, int height)
{
    Picture p = {width, height, width, height, kBlack};
    return p;
}

static Picture flat(int width, int height, int colour)
{
    Picture p = {width, height, 0, 0, colour};
    return p;
}

/* A YUY2 image of the picture; bytes between rows are filled with a value
 * that shows up as a wrong colour if they are ever copied. The pair at x
 * takes the colour of pixel x (bar edges fall on even columns). */
typedef struct {
    unsigned char* bytes;
    DisplaySurfaceImage image;
} Yuy2Image;

static Yuy2Image makeImage(const Picture* p, int stride)
{
    Yuy2Image out;
    out.bytes = malloc((size_t)stride * (size_t)p->height);
    memset(out.bytes, 0xEE, (size_t)stride * (size_t)p->height);
    for (int y = 0; y < p->height; ++y) {
        unsigned char* row = out.bytes + (size_t)y * (size_t)stride;
        for (int x = 0; x < p->width; x += 2) {
            unsigned char Y, U, V;
            yuvOf(kColours[colourAt(p, x, y)], &Y, &U, &V);
            row[2 * x] = Y;
            row[2 * x + 1] = U;
            if (x + 1 < p->width) {
                row[2 * x + 2] = Y;
                row[2 * x + 3] = V;
            }
        }
    }
    out.image.data = out.bytes;
    out.image.width = p->width;
    out.image.height = p->height;
    out.image.stride = stride;
    return out;
}

static int showPicture(DisplaySurface* s, const Picture* p, int stride)
{
    Yuy2Image image = makeImage(p, stride);
    int result = DisplaySurfaceShowImage(s, &image.image);
    free(image.bytes);
    return result;
}

static DisplaySurface* createSurface(int width, int height, int left, int top, int right,
                                     int bottom)
{
    DisplaySurfaceParams params = {width, height, 0, left, top, right, bottom};
    return DisplaySurfaceCreate(&params);
}

/* ---- reading the screen back ---- */

enum { kScreenWidth = 800, kScreenHeight = 600 };

static Display* screen;
static const Rgb kRootColour = {32, 64, 96};

static unsigned long pixelOf(Rgb c)
{
    return (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | (unsigned long)c.b;
}

static void paintRoot(void)
{
    Window root = DefaultRootWindow(screen);
    XSetWindowBackground(screen, root, pixelOf(kRootColour));
    XClearWindow(screen, root);
    XSync(screen, False);
}

static int closeTo(unsigned long pixel, Rgb c)
{
    int r = (int)(pixel >> 16 & 0xff), g = (int)(pixel >> 8 & 0xff), b = (int)(pixel & 0xff);
    return abs(r - c.r) <= 3 && abs(g - c.g) <= 3 && abs(b - c.b) <= 3;
}

typedef struct {
    int left, top, right, bottom;
} Rect;

/* The part of a rectangle that lies on the screen. */
static Rect onScreen(Rect r)
{
    Rect v = {r.left < 0 ? 0 : r.left, r.top < 0 ? 0 : r.top,
              r.right > kScreenWidth ? kScreenWidth : r.right,
              r.bottom > kScreenHeight ? kScreenHeight : r.bottom};
    return v;
}

/* The expected colour of screen pixel (x, y), or -1 where any is fine. */
typedef int (*Expectation)(const void* context, int x, int y);

/* Compares every screen pixel of the rectangle with the expectation and
 * returns how many were compared; reports the first few mismatches. */
static int checkScreen(const char* what, Rect r, Expectation expected, const void* context)
{
    Rect v = onScreen(r);
    if (v.right <= v.left || v.bottom <= v.top)
        return 0;
    XImage* grab = XGetImage(screen, DefaultRootWindow(screen), v.left, v.top,
                             (unsigned)(v.right - v.left), (unsigned)(v.bottom - v.top), AllPlanes,
                             ZPixmap);
    CHECK(grab != NULL, "%s: root window read back", what);
    if (!grab)
        return 0;
    int compared = 0, reported = 0;
    for (int y = v.top; y < v.bottom; ++y) {
        for (int x = v.left; x < v.right; ++x) {
            int colour = expected(context, x, y);
            if (colour < 0)
                continue;
            ++compared;
            unsigned long pixel = XGetPixel(grab, x - v.left, y - v.top) & 0xffffff;
            Rgb want = colour == kColourCount ? kRootColour : kColours[colour];
            if (!closeTo(pixel, want) && reported < 5) {
                ++reported;
                CHECK(0, "%s: screen (%d, %d) is %06lx, expected %06lx", what, x, y, pixel,
                      pixelOf(want));
            }
        }
    }
    XDestroyImage(grab);
    return compared;
}

static int expectFlat(const void* context, int x, int y)
{
    (void)x;
    (void)y;
    return *(const int*)context;
}

static void checkRoot(const char* what, Rect r)
{
    int root = kColourCount;
    checkScreen(what, r, expectFlat, &root);
}

/* The frame of one-pixel strips just outside a rectangle shows the root. */
static void checkFrameIsRoot(const char* what, Rect r)
{
    Rect strips[4] = {{r.left - 1, r.top - 1, r.right + 1, r.top},
                      {r.left - 1, r.bottom, r.right + 1, r.bottom + 1},
                      {r.left - 1, r.top, r.left, r.bottom},
                      {r.right, r.top, r.right + 1, r.bottom}};
    for (int i = 0; i < 4; ++i)
        checkRoot(what, strips[i]);
}

/* A surface's picture scaled to its destination rectangle. Pixels whose
 * source position lies within a source pixel of a colour edge are skipped,
 * so any sampling that does not blend colours passes. */
typedef struct {
    const Picture* picture; /* what the surface holds, surface-sized */
    Rect dest;
} Scaled;

static int expectScaled(const void* context, int x, int y)
{
    const Scaled* s = context;
    const Picture* p = s->picture;
    int dw = s->dest.right - s->dest.left, dh = s->dest.bottom - s->dest.top;
    int sx = (int)(((x - s->dest.left) + 0.5) * p->width / dw);
    int sy = (int)(((y - s->dest.top) + 0.5) * p->height / dh);
    int colour = colourAt(p, sx, sy);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = sx + dx, ny = sy + dy;
            if (nx < 0 || ny < 0 || nx >= p->width || ny >= p->height)
                continue;
            if (colourAt(p, nx, ny) != colour)
                return -1;
        }
    }
    return colour;
}

/* Checks the part `area` of a surface's destination rectangle. */
static int checkSurfacePart(const char* what, const Picture* holds, Rect dest, Rect area)
{
    Scaled s = {holds, dest};
    return checkScreen(what, area, expectScaled, &s);
}

static int checkSurface(const char* what, const Picture* holds, Rect dest)
{
    return checkSurfacePart(what, holds, dest, dest);
}

static int rootChildren(void)
{
    Window rootOut, parent, *children = NULL;
    unsigned count = 0;
    XQueryTree(screen, DefaultRootWindow(screen), &rootOut, &parent, &children, &count);
    if (children)
        XFree(children);
    return (int)count;
}

/* ---- cases ---- */

/* Bars shown 1:1, stretched, shrunk, stretched in one direction and partly
 * off the screen; nothing is drawn before the first image or after
 * destruction, and nothing outside the rectangle. */
static void testGeometry(void)
{
    static const struct {
        int width, height;
        Rect dest;
    } cases[] = {
        {320, 240, {40, 40, 360, 280}},   {160, 120, {40, 40, 360, 280}},
        {320, 240, {40, 40, 200, 160}},   {96, 64, {400, 100, 688, 164}},
        {320, 240, {-100, -60, 220, 180}}, {320, 240, {600, 500, 920, 740}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char what[96];
        Rect d = cases[i].dest;
        snprintf(what, sizeof what, "%dx%d at (%d, %d, %d, %d)", cases[i].width,
                 cases[i].height, d.left, d.top, d.right, d.bottom);
        paintRoot();
        DisplaySurface* s = createSurface(cases[i].width, cases[i].height, d.left, d.top,
                                          d.right, d.bottom);
        CHECK(s != NULL, "%s: created", what);
        if (!s)
            continue;
        checkRoot(what, d);
        Picture p = bars(cases[i].width, cases[i].height);
        CHECK(showPicture(s, &p, cases[i].width * 2) == 1, "%s: shown", what);
        Rect v = onScreen(d);
        int compared = checkSurface(what, &p, d);
        CHECK(compared * 10 >= (v.right - v.left) * (v.bottom - v.top) * 8,
              "%s: only %d pixels away from colour edges", what, compared);
        checkFrameIsRoot(what, d);
        CHECK(DisplaySurfaceDestroy(s) == 1, "%s: destroyed", what);
        checkRoot(what, d);
    }
}

/* Only the top-left part of a larger image reaches the surface; the image's
 * row step, not its width, leads from row to row. */
static void testLargerImage(void)
{
    Rect d = {40, 40, 360, 280};
    paintRoot();
    DisplaySurface* s = createSurface(320, 240, d.left, d.top, d.right, d.bottom);
    CHECK(s != NULL, "created");
    if (!s)
        return;
    Picture large = {400, 300, 320, 240, kRed};
    CHECK(showPicture(s, &large, 400 * 2 + 36) == 1, "shown");
    Picture held = bars(320, 240);
    checkSurface("larger image", &held, d);
    checkFrameIsRoot("larger image", d);
    DisplaySurfaceDestroy(s);
}

/* A smaller image replaces only its own rows and columns. */
static void testSmallerImage(void)
{
    Rect d = {40, 40, 360, 280};
    paintRoot();
    DisplaySurface* s = createSurface(320, 240, d.left, d.top, d.right, d.bottom);
    CHECK(s != NULL, "created");
    if (!s)
        return;
    Picture full = bars(320, 240);
    CHECK(showPicture(s, &full, 640) == 1, "bars shown");
    Picture corner = flat(96, 64, kGrey);
    CHECK(showPicture(s, &corner, 96 * 2 + 8) == 1, "corner shown");
    int grey = kGrey;
    checkScreen("smaller image", (Rect){40, 40, 40 + 96, 40 + 64}, expectFlat, &grey);
    checkSurfacePart("rest of the surface", &full, d, (Rect){40 + 96, 40, 360, 280});
    checkSurfacePart("rest of the surface", &full, d, (Rect){40, 40 + 64, 40 + 96, 280});
    DisplaySurfaceDestroy(s);
}

/* Null handles and images, invalid creation parameters, images with nothing
 * to copy, an odd surface width and the ignored mode. */
static void testArguments(void)
{
    DisplaySurfaceImage none = {NULL, 0, 0, 0};
    CHECK(DisplaySurfaceCreate(NULL) == NULL, "null parameters");
    CHECK(DisplaySurfaceShowImage(NULL, &none) == 0, "show on null handle");
    CHECK(DisplaySurfaceDestroy(NULL) == 0, "destroy null handle");

    static const DisplaySurfaceParams invalid[] = {
        {0, 240, 0, 40, 40, 360, 280},       {320, 0, 0, 40, 40, 360, 280},
        {-2, 240, 0, 40, 40, 360, 280},      {320, 240, 0, 40, 40, 40, 280},
        {320, 240, 0, 40, 40, 360, 40},      {320, 240, 0, 360, 40, 40, 280},
        {320, 240, 0, 40, 280, 360, 40},     {320, 240, 0, 40000, 40, 40320, 280},
        {320, 240, 0, 40, 40, 40040, 280},   {40000, 240, 0, 40, 40, 360, 280},
        {320, 240, 0, INT_MIN, 0, INT_MAX, 280},
    };
    for (size_t i = 0; i < sizeof invalid / sizeof invalid[0]; ++i)
        CHECK(DisplaySurfaceCreate(&invalid[i]) == NULL, "invalid parameters %zu", i);

    paintRoot();
    Rect d = {40, 40, 360, 280};
    DisplaySurfaceParams params = {320, 240, 12345, d.left, d.top, d.right, d.bottom};
    DisplaySurface* s = DisplaySurfaceCreate(&params);
    CHECK(s != NULL, "any mode is accepted");
    if (!s)
        return;
    DisplaySurfaceImage noData = {NULL, 320, 240, 640};
    DisplaySurfaceImage negative = {NULL, -5, 240, 640};
    CHECK(DisplaySurfaceShowImage(s, NULL) == 0, "null image");
    CHECK(DisplaySurfaceShowImage(s, &noData) == 0, "image without data");
    checkRoot("nothing shown after refused images", d);
    CHECK(DisplaySurfaceShowImage(s, &none) == 1, "empty image");
    CHECK(DisplaySurfaceShowImage(s, &negative) == 1, "negative width");
    int black = kBlack;
    checkScreen("a new surface is black", d, expectFlat, &black);
    DisplaySurfaceDestroy(s);

    /* Grey has neutral chroma, so the odd last column shows it as well. */
    Rect odd = {500, 40, 601, 91};
    s = createSurface(101, 51, odd.left, odd.top, odd.right, odd.bottom);
    CHECK(s != NULL, "odd size");
    if (!s)
        return;
    Picture p = flat(101, 51, kGrey);
    CHECK(showPicture(s, &p, 101 * 2) == 1, "odd size shown");
    checkSurface("odd size", &p, odd);
    DisplaySurfaceDestroy(s);
}

/* Two surfaces at once keep their own pictures and windows. */
static void testTwoSurfaces(void)
{
    Rect a = {40, 40, 360, 280}, b = {400, 300, 560, 420};
    paintRoot();
    int before = rootChildren();
    DisplaySurface* first = createSurface(320, 240, a.left, a.top, a.right, a.bottom);
    DisplaySurface* second = createSurface(160, 120, b.left, b.top, b.right, b.bottom);
    CHECK(first && second, "both created");
    if (!first || !second)
        return;
    CHECK(rootChildren() == before + 2, "two windows");
    Picture barsA = bars(320, 240), blue = flat(160, 120, kBlue), grey = flat(320, 240, kGrey);
    CHECK(showPicture(first, &barsA, 640) == 1, "first shown");
    CHECK(showPicture(second, &blue, 320) == 1, "second shown");
    checkSurface("first", &barsA, a);
    checkSurface("second", &blue, b);

    CHECK(showPicture(first, &grey, 640) == 1, "first shown again");
    checkSurface("first replaced", &grey, a);
    checkSurface("second unchanged", &blue, b);

    CHECK(DisplaySurfaceDestroy(first) == 1, "first destroyed");
    CHECK(rootChildren() == before + 1, "first window gone");
    checkRoot("first removed", a);
    checkSurface("second kept", &blue, b);
    CHECK(showPicture(second, &blue, 320) == 1, "second shown after the first is gone");
    CHECK(DisplaySurfaceDestroy(second) == 1, "second destroyed");
    CHECK(rootChildren() == before, "second window gone");
    checkRoot("second removed", b);
}

/* Surfaces driven from two threads at once: each thread creates its own,
 * shows a run of alternating pictures and ends on its own last picture. */
typedef struct {
    Rect dest;
    Picture first, last;
    DisplaySurface* surface;
    int shown;
} Worker;

static void* runWorker(void* context)
{
    Worker* w = context;
    w->surface = createSurface(w->first.width, w->first.height, w->dest.left, w->dest.top,
                               w->dest.right, w->dest.bottom);
    if (!w->surface)
        return NULL;
    for (int i = 0; i < 40; ++i)
        w->shown += showPicture(w->surface, i % 2 ? &w->last : &w->first, w->first.width * 2);
    return NULL;
}

static void testThreads(void)
{
    paintRoot();
    Worker workers[2] = {
        {{40, 40, 360, 280}, bars(320, 240), flat(320, 240, kGrey), NULL, 0},
        {{400, 300, 720, 540}, flat(160, 120, kRed), bars(160, 120), NULL, 0},
    };
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i)
        CHECK(pthread_create(&threads[i], NULL, runWorker, &workers[i]) == 0, "thread %d", i);
    for (int i = 0; i < 2; ++i)
        pthread_join(threads[i], NULL);
    for (int i = 0; i < 2; ++i) {
        CHECK(workers[i].surface != NULL && workers[i].shown == 40, "worker %d showed %d", i,
              workers[i].shown);
        checkSurface(i ? "second thread" : "first thread", &workers[i].last, workers[i].dest);
        DisplaySurfaceDestroy(workers[i].surface);
    }
}

/* A picture that was covered by another window comes back when it is
 * uncovered, without a new image. */
static void testUncovered(void)
{
    Rect d = {40, 40, 360, 280};
    paintRoot();
    DisplaySurface* s = createSurface(320, 240, d.left, d.top, d.right, d.bottom);
    CHECK(s != NULL, "created");
    if (!s)
        return;
    Picture p = bars(320, 240);
    CHECK(showPicture(s, &p, 640) == 1, "shown");

    XSetWindowAttributes attributes = {0};
    attributes.override_redirect = True;
    attributes.background_pixel = pixelOf(kColours[kGrey]);
    Window cover = XCreateWindow(screen, DefaultRootWindow(screen), 0, 0, 300, 200, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(screen, cover);
    XSync(screen, False);
    int grey = kGrey;
    checkScreen("covered", (Rect){40, 40, 300, 200}, expectFlat, &grey);
    XUnmapWindow(screen, cover);
    XSync(screen, False);
    checkSurface("uncovered", &p, d);
    XDestroyWindow(screen, cover);
    DisplaySurfaceDestroy(s);
}

/* Without an X server there is no surface. */
static void testNoDisplay(void)
{
    DisplaySurfaceParams params = {320, 240, 0, 40, 40, 360, 280};
    setenv("DISPLAY", ":59999", 1);
    CHECK(DisplaySurfaceCreate(&params) == NULL, "display that does not exist");
    unsetenv("DISPLAY");
    CHECK(DisplaySurfaceCreate(&params) == NULL, "no DISPLAY");
}

static const struct {
    const char* name;
    void (*run)(void);
    int needsServer;
} kCases[] = {
    {"geometry", testGeometry, 1},         {"larger_image", testLargerImage, 1},
    {"smaller_image", testSmallerImage, 1}, {"arguments", testArguments, 1},
    {"two_surfaces", testTwoSurfaces, 1},   {"threads", testThreads, 1},
    {"uncovered", testUncovered, 1},
    {"no_display", testNoDisplay, 0},
};

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "shm") != 0 && strcmp(argv[1], "noshm") != 0)) {
        fprintf(stderr, "usage: %s shm|noshm CASE\n", argv[0]);
        return 2;
    }
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (strcmp(argv[2], kCases[i].name) != 0)
            continue;
        if (kCases[i].needsServer) {
            if (!startServer(strcmp(argv[1], "shm") == 0)) {
                fprintf(stderr, "could not start Xvfb\n");
                stopServer();
                return 1;
            }
            screen = XOpenDisplay(NULL);
            if (!screen) {
                fprintf(stderr, "could not open %s\n", getenv("DISPLAY"));
                stopServer();
                return 1;
            }
        }
        kCases[i].run();
        if (screen)
            XCloseDisplay(screen);
        stopServer();
        if (failures)
            fprintf(stderr, "%s: %d failed checks\n", kCases[i].name, failures);
        return failures ? 1 : 0;
    }
    fprintf(stderr, "unknown case %s\n", argv[2]);
    return 2;
}
