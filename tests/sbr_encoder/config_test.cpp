// Tuning-table selection and configuration defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "sbr_enc.h"

// The -1 stored beforehand shows whether the lookup wrote the core rate: 44100 Hz yields half of
// it, while 31999 Hz returns 0 and leaves the -1 in place.
TEST(SbrEncConfig, LookupWritesCoreRateOnlyAboveThirtyTwoKilohertz) {
    int32_t core = -1;
    EXPECT_EQ(sbr_enc_config_lookup(32000, 2, 44100, &core), 1);
    EXPECT_EQ(core, 22050);
    core = -1;
    EXPECT_EQ(sbr_enc_config_lookup(32000, 2, 31999, &core), 0);
    EXPECT_EQ(core, -1);
    EXPECT_EQ(sbr_enc_tuning_row_index(32000, 22050, 2), 24);
}

// Neighbouring rates pin a limit from both sides: 191999 still finds row 31, while 192000 finds
// none and gives -1.
TEST(SbrEncConfig, RowSelection) {
    struct Case { uint32_t rate; int32_t core; int32_t ch; int32_t row; };
    const Case cases[] = {
        {28000, 22050, 1, 6},   // an upper bound belongs to the next row
        {27999, 22050, 1, 5},
        {30000, 24000, 1, 14},  // row 15 has the same key and is never chosen
        {192000, 22050, 2, -1},
        {191999, 22050, 2, 31},
        {10000, 16000, 1, 0},
        {224999, 44100, 2, 39},
    };
    for (const auto& c : cases) EXPECT_EQ(sbr_enc_tuning_row_index(c.rate, c.core, c.ch), c.row) << c.rate;
}

TEST(SbrEncConfig, ApplyTuning) {
    sbr_enc_config c;
    // The fill pattern keeps a field that the defaults fail to set from passing by chance as zero.
    std::memset(&c, 0x5a, sizeof c);
    sbr_enc_config_defaults(&c);
    EXPECT_EQ(c.header_period_ms, 500);
    EXPECT_EQ(c.ps_mode, -1);
    EXPECT_FLOAT_EQ(c.penalty_base, 0.3f);
    EXPECT_EQ(sbr_enc_config_apply_tuning(&c, 30000, 1, 24000, 8, 24000), 1);
    EXPECT_EQ(c.start_freq, 13);
    EXPECT_EQ(c.stop_freq, 10);
    EXPECT_EQ(c.noise_max_level, -3);
    EXPECT_EQ(c.harmonics_compensation, 1);
    EXPECT_EQ(c.low_rate_tonality, 0);

    sbr_enc_config_defaults(&c);
    // No row matches this key, so the call returns 0 and start_freq keeps its default of 5.
    EXPECT_EQ(sbr_enc_config_apply_tuning(&c, 192000, 2, 22050, 8, 24000), 0);
    EXPECT_EQ(c.bit_rate, 192000u);  // the key is stored before the search
    EXPECT_EQ(c.channel_rate_reference, 24000);
    EXPECT_EQ(c.start_freq, 5);

    // The defaults are loaded again before each call, so the two flags cannot carry over; they
    // swap between 20000 and 20001.
    sbr_enc_config_defaults(&c);
    ASSERT_EQ(sbr_enc_config_apply_tuning(&c, 20000, 1, 22050, 8, 24000), 1);
    EXPECT_EQ(c.harmonics_compensation, 0);
    EXPECT_EQ(c.low_rate_tonality, 1);
    sbr_enc_config_defaults(&c);
    ASSERT_EQ(sbr_enc_config_apply_tuning(&c, 20001, 1, 22050, 8, 24000), 1);
    EXPECT_EQ(c.harmonics_compensation, 1);
    EXPECT_EQ(c.low_rate_tonality, 0);
}

TEST(SbrEncConfig, ParametricStereoMode) {
    sbr_enc_config c;
    sbr_enc_config_defaults(&c);
    c.ps_enabled = 1;
    ASSERT_EQ(sbr_enc_config_apply_tuning(&c, 20999, 1, 22050, 8, 24000), 1);
    EXPECT_EQ(c.ps_mode, 0x20000);
    // The same configuration is tuned again, so the 0x20000 of the lower rate has to be
    // overwritten.
    ASSERT_EQ(sbr_enc_config_apply_tuning(&c, 21000, 1, 22050, 8, 24000), 1);
    EXPECT_EQ(c.ps_mode, 0);
    // The reset drops the request for parametric stereo, and the same rate then leaves ps_mode at
    // -1.
    sbr_enc_config_defaults(&c);
    ASSERT_EQ(sbr_enc_config_apply_tuning(&c, 21000, 1, 22050, 8, 24000), 1);
    EXPECT_EQ(c.ps_mode, -1);
}
