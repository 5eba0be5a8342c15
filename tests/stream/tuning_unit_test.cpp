/*
 * Pins the default bandwidths and the rows picked from the tuning tables for chosen bit rates,
 * sample rates and channel counts. Both bandwidth functions run over the same bit rates, since
 * they agree at some and part at others: 17250 against 17995 at 80000. The row checks compare the
 * key of the chosen record, and a few of its values, so a changed table or tie rule shows up here.
 */
#include <gtest/gtest.h>

#include "tuning.h"

TEST(StreamBandwidth, DefaultsByBitRatePerChannel) {
    const struct {
        int32_t rate, first, second;
    } cases[] = {{3000, 4000, 4000},     {8000, 3400, 3400},     {32000, 12500, 12500}, {48000, 15000, 15000},
                 {64000, 15750, 15750},  {80000, 17250, 17995},  {128000, 22050, 22050}, {150000, 22051, 22050},
                 {224999, 22051, 22050}, {225000, 22050, 22050}, {400000, 22050, 22050}, {4000, 3000, 3000},
                 {4001, 3000, 3000},     {6000, 3200, 3200}};
    for (const auto& c : cases) {
        EXPECT_EQ(defaultBandwidthForBitrate(c.rate), c.first) << c.rate;
        EXPECT_EQ(defaultBandwidthForBitrateAlt(c.rate), c.second) << c.rate;
    }
}

TEST(StreamTuning, CbrRowsByRateScaledTo44100) {
    EXPECT_EQ(selectCbrTuning(64000, 44100.0f).key, 64000);
    // 64000 * 44100 / 48000 = 58800, which is 2800 from 56000 but 5200 from 64000.
    EXPECT_EQ(selectCbrTuning(64000, 48000.0f).key, 56000);  // key 58800
    EXPECT_EQ(selectCbrTuning(68000, 44100.0f).key, 64000);  // halfway: the earlier row
    EXPECT_EQ(selectCbrTuning(10000, 4000.0f).key, 56000);   // rate clamped to 8000: key 55125
    EXPECT_EQ(selectCbrTuning(900000, 96000.0f).key, 512000);
    const StreamTuningRecord row = selectCbrTuning(64000, 44100.0f);
    EXPECT_EQ(row.psyFrequencyLimit, 2250);
    EXPECT_FLOAT_EQ(row.stereoFactorShort, 5.25f);
    EXPECT_FLOAT_EQ(row.transientDivisor, 10.0f);
}

TEST(StreamTuning, SbrRowsByLayoutAndInputRate) {
    EXPECT_EQ(selectSbrModeTuning(48000, 44100.0f, 2).key, 48000);
    EXPECT_FLOAT_EQ(selectSbrModeTuning(48000, 44100.0f, 2).tonalMaskingLongDb, 19.0f);
    EXPECT_EQ(selectSbrModeTuning(24000, 44100.0f, 2).key, 32000);
    // Only the input rate differs from the 19 dB case above, so it takes part in choosing the
    // table.
    EXPECT_FLOAT_EQ(selectSbrModeTuning(48000, 48000.0f, 2).tonalMaskingLongDb, 6.0f);
    EXPECT_EQ(selectSbrModeTuning(64000, 88200.0f, 2).key, 72000);
    EXPECT_EQ(selectSbrModeTuning(18000, 44100.0f, 1).key, 16000);  // halfway: the earlier row
    EXPECT_EQ(selectSbrModeTuning(18000, 32000.0f, 2).key, 16000);  // other rates: one-channel table
    EXPECT_EQ(selectSbrModeTuning(30000, 44100.0f, 1).stereoFactorLong, kTuningKeep);
}
