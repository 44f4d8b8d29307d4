// What kind of file a name names, as the input opener and the embedding
// header both speak of it (a public record header: standard headers only).
#pragma once

#include <cstdint>

enum class VQFileKind : int32_t {
    Missing,
    Regular,
    BlockDevice,
    Directory,
    Fifo,
    CharacterDevice,
    Socket,
    Other,
};
