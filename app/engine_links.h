// The engine operations Corvane calls, gathered in one place: start-up and
// exit of the process-wide objects, renderer views and rectangles, volume,
// snapshots and the file-level helpers of the conversion command. Every
// function tolerates a null player or a player without renderers.
#pragma once

#include "foundation/rect.h"
#include "player/player_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Start-up steps, in the order the dialog calls them; none is fatal.
void AppLoadCodecLibraries();
// Builds the display devices once per process; 1 when they exist.
int32_t AppInitDisplayDevices(VQWindow focus);
void AppReleaseDisplayDevices();
void AppLoadEncoderLibrary();

// Renderer settings of the player's video renderer.
void AppSetZoomRect(VQPlayerHandle* player, const VQRectF& zoom);
void AppSetViewWindow(VQPlayerHandle* player, int32_t index, VQWindow window);
void AppSetViewSourceRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect);
void AppSetViewTargetRect(VQPlayerHandle* player, int32_t index, const VQRectF& rect);
void AppSetNavigationWindow(VQPlayerHandle* player, VQWindow window);
void AppSetRedrawAlways(VQPlayerHandle* player);

// Volume 0..100 of the player's audio renderer.
void AppSetVolume(VQPlayerHandle* player, int32_t volume);

// A bottom-up BGR24 copy of the renderer's current picture, rows padded to
// 4 bytes: what a Windows bitmap file stores.
struct AppBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;
};
// 1 when the player's renderer has a current picture and it was converted.
int32_t AppTakeSnapshot(VQPlayerHandle* player, AppBitmap* bitmap);

// Transport-stream test and the two converters. A converter writes
// path + ".vqg" (replacing an earlier one) and returns 1 when it holds at
// least one packet.
int32_t AppIsTransportStreamFile(const std::string& path);
int32_t AppConvertTS(const std::string& path);
int32_t AppConvertAVS(const std::string& path);

