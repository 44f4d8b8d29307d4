// A sink that writes what would be played into a RIFF WAVE file, paced like
// a sound card (VQ_AUDIO=wav:PATH, or wav-replace:PATH to replace an existing
// file). The file is written under a temporary name and takes its name when
// the sink closes, complete; a file that cannot be created or written sets
// the renderer's failure.
#pragma once

#include "foundation/output_file.h"
#include "render/audio_render_paced.h"

#include <string>

class VQPlayerAudioRenderWav : public VQPlayerAudioRenderPaced {
public:
    explicit VQPlayerAudioRenderWav(std::string filePath, bool replaceExisting = false)
        : path(std::move(filePath)), replace(replaceExisting)
    {
        rendererKind = kVQAudioRenderWav;
    }
    ~VQPlayerAudioRenderWav() override { Shutdown(); }

    std::string path;
    bool replace;

protected:
    int32_t OpenSink() override;
    int32_t ConsumeChunk(const uint8_t* chunk, int32_t size) override;
    void CloseSink() override;

private:
    // Writes the header with the current sizes at the start of the file.
    bool writeHeader();
    void fail();

    VQOutputFile file;
    uint32_t dataBytes = 0;
};
