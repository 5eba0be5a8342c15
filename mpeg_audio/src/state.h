// The decoder's per-stream state.
#pragma once
#include <cmath>
#include <cstdint>

constexpr unsigned reservoir_size = 4096;
constexpr unsigned reservoir_mask = reservoir_size - 1;
constexpr unsigned power_table_size = 8207;  // 15 + 2^13 - 1: largest escaped value
// 2^(g/4) for g = -326 (global gain 0 less the largest long or short band
// offset of the full-rate rows) to 45 (global gain 255).
constexpr unsigned gain_table_size = 372;
constexpr int gain_table_offset = 326;

// |i|^(4/3) as the power table holds it.
inline float power_four_thirds(unsigned i) { return static_cast<float>(std::pow(i, 4.0 / 3.0)); }

// Synthesis history of one channel: 16 slots of the matrixed vector, each kept
// in the two arrangements the window reads at even and odd ages. Slot p is
// also stored at p + 16, so that the 16 vectors from any slot on lie in a row.
struct synthesis_history {
    alignas(16) float slots[32][64];
    uint16_t position;  // slot of the newest vector, 0..15
};

struct mpeg_audio_state {
    float overlap[2][2][576];  // channel, half (chosen by the granule toggle), [slot][subband]
    synthesis_history synthesis[2];
    uint8_t reservoir[reservoir_size];
    uint16_t reservoir_write;
    uint16_t reservoir_fill;
    uint8_t granule_toggle;
    float* power_table;  // i^(4/3)
    float* gain_table;   // 2^((i - 326) / 4)
};
