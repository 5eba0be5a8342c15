// The 2:1 downsampler: coefficient choice, DC gain, decimation phase.
#include <gtest/gtest.h>

#include <vector>

#include "sbr_enc.h"

// The widths sit in pairs on either side of each switch point, 218 against 217 and 106 against
// 105, so a comparison off by one fails here.
TEST(SbrEncDownsampler, CoefficientSetByTransitionWidth) {
    struct Case { int32_t width; int32_t order; int32_t delay; };
    const Case cases[] = {{218, 14, 6}, {217, 18, 7}, {106, 18, 7}, {105, 21, 8}, {0, 21, 8}, {-40, 21, 8}};
    for (const auto& c : cases) {
        sbr_enc_downsampler d;
        EXPECT_EQ(sbr_enc_downsampler_init(&d, c.width, 2), 1);
        EXPECT_EQ(d.order, c.order) << c.width;
        EXPECT_EQ(d.delay, c.delay) << c.width;
        EXPECT_EQ(d.phase, 1);
    }
}

TEST(SbrEncDownsampler, UnityDcGainAndDecimation) {
    for (int32_t width : {0, 150, 300}) {
        sbr_enc_downsampler d[2];
        sbr_enc_downsampler_init(&d[0], width, 2);
        sbr_enc_downsampler_init(&d[1], width, 2);
        std::vector<float> in(2 * 2048, 1.0f), out(2 * 1024, 0.0f);
        for (int frame = 0; frame < 4; ++frame) {
            for (int ch = 0; ch < 2; ++ch) {
                int32_t produced = 0;
                sbr_enc_downsample(&d[ch], in.data() + ch, 2048, 2, out.data() + ch, &produced, 2);
                EXPECT_EQ(produced, 1024);
                // Factor 2 divides 2048 evenly, so the phase comes back to its initial 1 and the
                // next block keeps the same decimation grid.
                EXPECT_EQ(d[ch].phase, 1);
            }
        }
        // Every frame overwrites out, so these are the fourth frame's samples, long after the
        // filter's start-up ramp.
        for (float v : out) EXPECT_NEAR(v, 1.0f, 1e-4f) << width;
    }
}
