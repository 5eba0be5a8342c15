// Temporal noise shaping: per window a linear-prediction error filter along
// frequency, chosen when it saves bits, and its tns_data.
#pragma once
#include <cstdint>

#include "bit_writer.h"
#include "channel_state.h"

namespace stream_engine {

struct TnsConfig {
    int sampleRate = 0;
    int startBandLong = 0, startBandShort = 0;
    int maxBandsLong = 0, maxBandsShort = 0;
    int maxOrderLong = 12, maxOrderShort = 7;
    float shortGainThreshold = 1.4f;
    int bitMarginLong = 200, bitMarginShort = 200;
    float lagLong[21] = {}, lagShort[21] = {};
};

// False when the rate has no row (the record then stays without TNS bands).
bool tnsSetup(int sampleRate, TnsConfig& cfg);

struct TnsAnalysisResult {
    float gainDb[kMaxBands];  // per band (of one window) energy change, <= 0
};

// Analyses and, where chosen, filters the channel's spectrum in place
// (window-major 128-line windows for EIGHT_SHORT). swbOffset/numSwb are the
// band table of the window length, lineLimit the bandwidth line per window.
// partner: the first channel of the pair when this is its second channel
// (its filters may be reused; the reused filter is then the one applied).
// noiseRatio: the model's threshold-to-energy ratio per band, kTnsRatioStride
// entries per window; a filter whose synthesis would carry coding noise far
// above a band's masking threshold is refused (without the ratios every band
// is taken to carry and to mask the same share of its energy).
constexpr int kTnsRatioStride = 64;
void tnsAnalyse(const TnsConfig& cfg, int windowSequence, int numSwb, int maxSfb, const int32_t* swbOffset,
                int lineLimit, float* spectrum, TnsRecord& rec, bool enabled, const TnsRecord* partner,
                float stereoSimilarity, float* gainDb, const float* noiseRatio = nullptr);

// Applies a window's recorded filter (upward FIR) to lines [first, end).
void tnsFilter(const TnsWindow& win, float* lines, int count);
// Decoder-side inverse (all-pole) of tnsFilter, for round trips.
void tnsInverseFilter(const TnsWindow& win, float* lines, int count);
// Dequantised reflection coefficient of an index.
float tnsDequantize(int index, int resolution);

// out[b] = sum in line order of x[k]^2 in double over band b's lines below
// limit, for bands from .. to - 1 (several bands side by side); x holds the
// lines from line base on.
void bandSquares(const float* x, int base, const int32_t* bandOffsets, int from, int to, int limit, double* out);
// The analysis weights smoothed backward then forward over [first, end):
// w[k] = (w[k + 1] + w[k]) / 2 down from end - 2, then w[k] = (w[k - 1] +
// w[k]) / 2 up from first + 1. normalRange: every weight lies in
// [2^-80, 2^80], which allows a faster form with the same results.
void smoothWeights(float* w, int first, int end, bool normalRange);

// tns_data of the channel (nothing when not present); returns the bits.
int writeTnsData(const TnsRecord& rec, int windowSequence, BitWriter& w);

}  // namespace stream_engine
