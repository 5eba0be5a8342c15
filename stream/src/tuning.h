// Bandwidth defaults by bit rate and the tuning records of constant bit rate.
#pragma once
#include <cstdint>

struct StreamEncoderState;

constexpr float kTuningKeep = 1234567.0f;  // a stereo word of this value leaves its field as it was

// The 29-word tuning row; only the words named here are applied.
struct StreamTuningRecord {
    int32_t key;                 // word 0: bit rate the row stands for
    float unused1, unused2;
    float tonalMaskingLongDb;    // words 3 to 6 apply only over their defaults
    float tonalMaskingShortDb;
    float noiseMaskingLongDb;
    float noiseMaskingShortDb;
    float maskOffsetLongDb, maskOffsetShortDb;
    float spreadingLongUpper, spreadingLongLower, spreadingShortUpper, spreadingShortLower;
    float unused13;
    int32_t psyFrequencyLimit;   // word 14, Hz
    float unused15[5];
    int32_t athMinOfCurves;      // word 20
    float athOffsetDb;
    float sfSmoothingLong, sfSmoothingShort;
    float psyFrequencySplit;     // Hz, truncated when applied
    float psyTuningValue;
    float stereoFactorLong, stereoFactorShort;
    float transientDivisor;      // word 28: transientRatio = 1 / divisor
};
static_assert(sizeof(StreamTuningRecord) == 29 * 4);

int32_t defaultBandwidthForBitrate(int32_t bitRatePerChannel);
int32_t defaultBandwidthForBitrateAlt(int32_t bitRatePerChannel);
StreamTuningRecord selectCbrTuning(int32_t bitRatePerChannel, float sampleRate);
// layout 1: one coded channel; 2: two channels, by the input rate.
StreamTuningRecord selectSbrModeTuning(int32_t bitRate, float inputSampleRate, int32_t layout);
// Chooses and applies the record of a constant-bit-rate stream (after the set-up).
void applyTuning(StreamEncoderState* state);
