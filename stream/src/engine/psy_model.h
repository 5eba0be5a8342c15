// Band thresholds of the coded frame: band energies, a light spreading to
// the neighbouring bands, a signal-to-mask offset and the threshold in quiet.
#pragma once
#include <cstdint>

#include "channel_state.h"

namespace stream_engine {

// Threshold in quiet of a frequency in kHz, in dB (the larger of two curves).
float athSelectDb(float fkHz);

struct BandPsy {
    float energy[kMaxBands];
    float threshold[kMaxBands];  // allowed noise power of the whole band
};

// Fills energies and thresholds of the channel's coded bands from its
// (grouped) spectrum. quietLine is the per-line threshold in quiet of each
// band of one window (long or short table), bark its centre in Bark, smrDb
// the signal-to-mask offset.
void bandThresholds(const ChannelCoding& ch, const float* quietLine, const float* bark, float smrDb, BandPsy& out);

// Centre of each band of a table in Bark.
void bandBarks(int sampleRate, int numSwb, const int32_t* swbOffset, int windowLines, float* out);

// Per-line threshold in quiet of each band of a table.
void quietPerLine(int sampleRate, int numSwb, const int32_t* swbOffset, int windowLines, float* out);

// Perceptual entropy of the bands.
double bandPe(const ChannelCoding& ch, const BandPsy& psy);

}  // namespace stream_engine
