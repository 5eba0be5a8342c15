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
// the signal-to-mask offset; minSnr (long bands, or null) the bit rate's
// minimum signal-to-noise ratio per band.
void bandThresholds(const ChannelCoding& ch, const float* quietLine, const float* bark, const float* minSnr, float smrDb,
                    BandPsy& out);

// Centre of each band of a table in Bark.
void bandBarks(int sampleRate, int numSwb, const int32_t* swbOffset, int windowLines, float* out);

// Per-line threshold in quiet of each band of a table.
void quietPerLine(int sampleRate, int numSwb, const int32_t* swbOffset, int windowLines, float* out);

// The smaller x with (a - b x)^2 = c^2 x.
double smallerQuadraticRoot(double a, double b, double c);
// Traunmueller's Bark value of a frequency in Hz.
double barkTraunmueller(double f);
// Per long band the bit-rate dependent minimum signal-to-noise ratio (as a
// power ratio, 10^-1.8 .. 1): the share of the frame's bits each band's
// critical-band width asks for.
void minSnrPerBand(int sampleRate, int bandwidth, int bitRate, int numSwb, const int32_t* swbOffset, float* out);

// Perceptual entropy of the bands.
double bandPe(const ChannelCoding& ch, const BandPsy& psy);

}  // namespace stream_engine
