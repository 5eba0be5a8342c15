/*
 * Pins the tuning tables by sampling them: the record's layout, the choice of a row by profile and
 * bit rate, and individual values from the default and from chosen rows. Each selection writes
 * into a record supplied by the caller, which the checks then read field by field.
 */
#include <gtest/gtest.h>

#include "aac_core_tuning.h"

// 692 - 660 leaves 32 bytes from the start of the stereo parameters to the end of the record, so a
// field inserted before them shifts the offset and fails here.
TEST(Tuning, RecordLayout) {
    EXPECT_EQ(sizeof(aac_core_tuning), 692u);
    EXPECT_EQ(offsetof(aac_core_tuning, stereo_preproc_params), 660u);
}

TEST(Tuning, SelectionByProfileAndRate) {
    struct row {
        int profile, bit_rate;
        int bandwidth, max_reservoir_bits, block_switching, stereo_preproc;
        float scf_tolerance_long;
    };
    // bandwidth and the scalefactor tolerance identify the row; default: 17000 and 1.
    const row cases[] = {
        {2, 48000, 10000, 240000, 0, 1, 1.25f},   // LC 1
        {2, 56000, 10000, 240000, 0, 1, 1.25f},   // first row holding the rate wins
        {2, 56001, 12500, 320000, 0, 1, 1.3f},    // LC 2
        {2, 100000, 15250, 448000, 1, 0, 1.15f},  // LC 4
        {2, 512000, 20000, 500000, 1, 0, 0.7f},   // LC 7, inclusive top
        {2, 40000, 17000, 500000, 1, 0, 1.0f},    // no row: default
        {2, 512001, 17000, 500000, 1, 0, 1.0f},
        {3, 24000, 11025, 0, 1, 0, 1.0f},         // SBR 1 with an empty reservoir
        {3, 50000, 11025, 240000, 1, 0, 1.15f},   // SBR 2
        {4, 48000, 11025, 240000, 0, 1, 1.15f},   // SBR+PS 1
        {4, 40000, 17000, 500000, 0, 0, 1.0f},    // default, block switching off for SBR+PS
        {7, 48000, 10000, 240000, 0, 1, 1.25f},   // any other profile reads the LC table
    };
    for (const row& c : cases) {
        // The record is deliberately left unset in each pass, so a checked field has to come from
        // the selection itself.
        aac_core_tuning t;
        aac_core_select_tuning(c.profile, 44100, c.bit_rate, 2, &t);
        SCOPED_TRACE(testing::Message() << "profile " << c.profile << " rate " << c.bit_rate);
        EXPECT_EQ(t.bandwidth, c.bandwidth);
        EXPECT_EQ(t.max_reservoir_bits, c.max_reservoir_bits);
        EXPECT_EQ(t.block_switching, c.block_switching);
        EXPECT_EQ(t.stereo_preproc, c.stereo_preproc);
        EXPECT_FLOAT_EQ(t.long_scf_tolerance, c.scf_tolerance_long);
        // These four values are the same for every case, including those that fall back to the
        // default.
        EXPECT_EQ(t.rate_control, 1);
        EXPECT_EQ(t.pns, 1);
        EXPECT_EQ(t.intensity, 0);
        EXPECT_EQ(t.long_tonality_method, 6);
    }
}

// Most array checks read an element past the first, so values shifted within a table would be
// noticed.
TEST(Tuning, DefaultRecordValues) {
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    EXPECT_EQ(t.min_bit_rate, 96000);
    EXPECT_EQ(t.max_bit_rate, 256000);
    EXPECT_FLOAT_EQ(t.min_snr_limit_db, 3.0f);
    EXPECT_FLOAT_EQ(t.short_band_floor_db[4], 30.5f);
    EXPECT_FLOAT_EQ(t.long_band_floor_db[2], 40.0f);
    EXPECT_FLOAT_EQ(t.long_band_curve_2[5], 8.0f);
    EXPECT_FLOAT_EQ(t.tns_long.threshold, 1.41f);
    EXPECT_EQ(t.tns_short.analysis_start_hz, 3750);
    EXPECT_FLOAT_EQ(t.short_bit_save_spend[7], 0.425f);
    EXPECT_FLOAT_EQ(t.stereo_preproc_params[5], 1200.0f);
}

// One record is reused for four selections, so a field must be overwritten rather than left over:
// tns_short.lag_window has to go from 0.2 to 0.25 at the second call.
TEST(Tuning, RowSpecificFields) {
    aac_core_tuning t;
    aac_core_select_tuning(2, 44100, 96000, 2, &t);   // LC 4
    EXPECT_EQ(t.long_intensity_start_hz, 10250);
    EXPECT_FLOAT_EQ(t.tns_short.lag_window, 0.2f);
    EXPECT_FLOAT_EQ(t.block_switch_param_2, 8.0f);
    aac_core_select_tuning(4, 44100, 50000, 2, &t);   // SBR+PS 1
    EXPECT_FLOAT_EQ(t.tns_long.lag_window, 0.3f);
    EXPECT_FLOAT_EQ(t.tns_short.lag_window, 0.25f);
    EXPECT_FLOAT_EQ(t.short_bit_save_spend[7], 0.7f);
    aac_core_select_tuning(3, 44100, 30000, 2, &t);   // SBR 1
    EXPECT_FLOAT_EQ(t.stereo_preproc_params[0], 9.0f);
    EXPECT_EQ(t.reservoir_growth, 0);
    // 30000 and 45000 fall into different rows of the same profile, so only the bit rate separates
    // this selection from the previous one.
    aac_core_select_tuning(3, 44100, 45000, 2, &t);   // SBR 2
    EXPECT_FLOAT_EQ(t.demand_pe_mid, 6010.7f);
    EXPECT_FLOAT_EQ(t.block_switch_param_1, 13.0f);
}
