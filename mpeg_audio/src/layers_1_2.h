// Layers I and II: data read straight from the frame, no reservoir.
#pragma once
#include <cstdint>

#include "frame_header.h"
#include "state.h"

// Scale factor index -> 2^(1 - index / 3).
float layer12_scalefactor(unsigned index);

// Both return false for a rejected frame; `bytes_read` is the position just
// past the last bit read, from the start of `data`.
bool decode_layer1(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read);
bool decode_layer2(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read);
