// Syntax transcoder of AVS video streams: decodes a Jizhun-profile (0x20)
// stream with the engine, keeps every syntax element, and writes the same
// elements as a Guangdian-profile (0x48) stream, arithmetic-coded or
// variable-length coded. Both streams decode to the same pictures (unless
// weighting quantisation is switched on in the output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AvsTranscodeOptions {
    bool aec = true;        // arithmetic coding; false: variable-length codes
    bool weighting = false; // weighting quantisation with a fixed model
};

// 0 on success; -1 with a message in *error.
int AvsTranscodeToGuangdian(const std::vector<uint8_t>& in, const AvsTranscodeOptions& options,
                            std::vector<uint8_t>* out, std::string* error);
