// A sink that writes what would be played into a RIFF WAVE file, paced like
// a sound card (VQ_AUDIO=wav:PATH).
#pragma once

#include "render/audio_render_paced.h"

#include <cstdio>
#include <string>

class VQPlayerAudioRenderWav : public VQPlayerAudioRenderPaced {
public:
    explicit VQPlayerAudioRenderWav(std::string filePath) : path(std::move(filePath))
    {
        rendererKind = kVQAudioRenderWav;
    }
    ~VQPlayerAudioRenderWav() override { Shutdown(); }

    std::string path;

protected:
    int32_t OpenSink() override;
    int32_t ConsumeChunk(const uint8_t* chunk) override;
    void CloseSink() override;

private:
    void writeHeader();

    std::FILE* file = nullptr;
    uint32_t dataBytes = 0;
};
