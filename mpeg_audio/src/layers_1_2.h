// Layers I and II: data read straight from the frame, no reservoir.
#pragma once
#include <mpa_tables/mpa_tables.h>

#include <cstdint>

#include "frame_header.h"
#include "state.h"

// A sample code requantised, before its scale factor. The product stays in
// double so that the value is the formula's, rounded once, then to float.
inline float requantise(const mpa_tables::mpa_quantiser& q, uint32_t code) {
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(code) - q.mid) * q.c_step);
}

// Both return false for a rejected frame; `bytes_read` is the position just
// past the last bit read, from the start of `data`.
bool decode_layer1(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read);
bool decode_layer2(mpeg_audio_state& st, const uint8_t* data, uint32_t length, const frame_header& h, float* out,
                   uint32_t& bytes_read);
