/*
 * Turns bit rates and sample rates into a default audio bandwidth and into tuning values written
 * to the encoder state. The bandwidth functions interpolate between fixed points. Separately,
 * applyTuning picks the row with the nearest bit rate from the table that suits the stream and
 * copies its words into the state. It reads the bit rate, channel count and sample rates from that
 * same state, so these must be set first, with channelCount not zero.
 */
#include "tuning.h"

#include <cmath>
#include <cstdlib>

#include "state.h"
#include "tuning_tables.h"
#include "vmath/vmath.h"

namespace {

struct BandwidthEntry {
    int32_t key;  // bit/s per channel
    int32_t hz;
};

// Keys must ascend and end with -1, since the search stops at the first key past the rate.
constexpr BandwidthEntry kBandwidth[] = {
    {4001, 3000},   {8001, 3400},   {10001, 4000},  {12001, 4500},  {14001, 5000},  {16001, 6000},
    {20001, 7500},  {24001, 8500},  {28001, 10500}, {32001, 12500}, {40001, 14000}, {48001, 15000},
    {56001, 15000}, {64001, 15750}, {80001, 17250}, {96001, 18750}, {128001, 22050}, {144001, 22050},
    {192001, 22050}, {225001, 22050}, {256001, 22050}, {-1, -1}};

constexpr BandwidthEntry kBandwidthWide[] = {
    {4001, 3000},   {8001, 3400},   {10001, 4000},  {12001, 4500},  {14001, 5000},  {16001, 6000},
    {20001, 7500},  {24001, 8500},  {28001, 10500}, {32001, 12500}, {40001, 14000}, {48001, 15000},
    {56001, 15000}, {64001, 15750}, {80001, 17995}, {96001, 18750}, {128001, 22050}, {-1, -1}};

int32_t interpolateBandwidth(const BandwidthEntry* table, int32_t rate, int32_t fullRateFrom) {
    if (rate < 4000) return 4000;
    if (rate >= fullRateFrom) return 22050;
    // Rates at or below the first key (4000 and 4001) take the first entry.
    if (rate <= table[0].key) return table[0].hz;
    // Lower becomes the last entry with a key below the rate, upper the first with a key above it.
    // For 9000 these are 8001 and 10001, giving 3400 + 999 / 2000 * 600 = 3699.7, truncated to
    // 3699 and raised to 3700.
    int lower = 0;
    while (table[lower + 1].key != -1 && table[lower + 1].key < rate) ++lower;
    int upper = 1;
    while (table[upper].key != -1 && table[upper].key <= rate) ++upper;
    // Keeps the end mark's -1 from being interpolated as if it were a key.
    if (table[upper].key == -1) return table[lower].hz;
    const BandwidthEntry lo = table[lower], up = table[upper];
    const float x = static_cast<float>(rate);
    return static_cast<int32_t>(static_cast<float>(lo.hz) + (x - static_cast<float>(lo.key)) /
                                                                static_cast<float>(up.key - lo.key) *
                                                                static_cast<float>(up.hz - lo.hz)) +
           1;
}

const StreamTuningRecord& nearestRow(const StreamTuningRecord* table, int64_t key) {
    const StreamTuningRecord* best = table;
    // The strict comparison keeps the earlier row on a tie: 36000 takes the 32000 row of
    // kCbrTuning, not the 40000 one.
    for (const StreamTuningRecord* row = table; row->key != -1; ++row)
        if (std::llabs(row->key - key) < std::llabs(best->key - key)) best = row;
    return *best;
}

// A field already moved off its default is kept, so a second applyTuning does not replace a value
// the first one changed. A field deliberately set to the default cannot be told apart from an
// untouched one.
void setIfDefault(float& field, float value, float defaultValue) {
    if (field == defaultValue) field = value;
}

}  // namespace

int32_t defaultBandwidthForBitrate(int32_t rate) { return interpolateBandwidth(kBandwidth, rate, 225000); }

int32_t defaultBandwidthForBitrateAlt(int32_t rate) { return interpolateBandwidth(kBandwidthWide, rate, 128000); }

StreamTuningRecord selectCbrTuning(int32_t bitRatePerChannel, float sampleRate) {
    if (sampleRate < 8000.0f) sampleRate = 8000.0f;
    if (sampleRate > 48000.0f) sampleRate = 48000.0f;
    // The factor is 1 / 44100, which brings the rate to the tables' 44100 Hz scale: 64000 at 48000
    // Hz becomes about 58800 and takes the 56000 row.
    const float scaled = static_cast<float>(bitRatePerChannel) / (sampleRate * 2.2675737e-5f);
    return nearestRow(kCbrTuning, static_cast<int64_t>(scaled));
}

StreamTuningRecord selectSbrModeTuning(int32_t bitRate, float inputSampleRate, int32_t layout) {
    // Also serves two channels at an input rate without a table of its own.
    const StreamTuningRecord* table = kSbrTuningOneChannel;
    if (layout == 2) {
        if (inputSampleRate == 44100.0f) table = kSbrTuningStereo44100;
        if (inputSampleRate == 48000.0f) table = kSbrTuningStereo48000;
        if (inputSampleRate == 88200.0f) table = kSbrTuningStereo88200;
    }
    return nearestRow(table, bitRate);
}

void applyTuning(StreamEncoderState* s) {
    const bool sbr = s->sbrEnabled != 0;
    const int32_t perChannel = s->targetBitRate / s->channelCount;
    // SBR rows are keyed by the whole stream's bit rate; from three channels up, SBR streams use
    // the plain table per channel at the core rate.
    const StreamTuningRecord row =
        sbr && s->channelCount < 3
            ? selectSbrModeTuning(s->targetBitRate, static_cast<float>(s->inputSampleRate),
                                  s->psEnabled == 1 ? 1 : s->channelCount)
            : selectCbrTuning(perChannel, static_cast<float>(s->coreSampleRate));

    const float ratio = static_cast<float>(perChannel) / static_cast<float>(s->coreSampleRate);
    if (ratio < 1.33333f || sbr) {
        s->stereoRatioShort = vmath::pow(10.0f, 0.5f);
        if (sbr) s->stereoRatioLong = vmath::pow(10.0f, 0.5f);
    }
    s->transientRatio = 1.0f / row.transientDivisor;
    if (s->coreSampleRate <= 32000) s->peSwitchThreshold = 290.0f;
    // Must follow the 32000 test, which lower rates pass too and whose 290 this replaces.
    if (s->coreSampleRate <= 24000) s->peSwitchThreshold = 420.0f;

    setIfDefault(s->tonalMaskingLongDb, row.tonalMaskingLongDb, 18.0f);
    setIfDefault(s->tonalMaskingShortDb, row.tonalMaskingShortDb, 18.0f);
    setIfDefault(s->noiseMaskingLongDb, row.noiseMaskingLongDb, 6.0f);
    setIfDefault(s->noiseMaskingShortDb, row.noiseMaskingShortDb, 6.0f);
    s->maskOffsetLongDb = row.maskOffsetLongDb;
    s->maskOffsetShortDb = row.maskOffsetShortDb;
    s->spreadingLongUpper = row.spreadingLongUpper;
    s->spreadingLongLower = row.spreadingLongLower;
    s->spreadingShortUpper = row.spreadingShortUpper;
    s->spreadingShortLower = row.spreadingShortLower;
    s->psyFrequencyLimit[0] = s->psyFrequencyLimit[1] = row.psyFrequencyLimit;
    s->athMinOfCurves = row.athMinOfCurves;
    s->athOffsetDb = row.athOffsetDb;
    s->sfSmoothingLong = row.sfSmoothingLong;
    s->sfSmoothingShort = row.sfSmoothingShort;
    s->psyFrequencySplit = static_cast<int32_t>(row.psyFrequencySplit);
    s->psyTuningValue = row.psyTuningValue;
    if (row.stereoFactorLong != kTuningKeep) s->stereoFactorLong = row.stereoFactorLong;
    if (row.stereoFactorShort != kTuningKeep) s->stereoFactorShort = row.stereoFactorShort;
}
