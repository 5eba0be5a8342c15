// The model's set-up formulas: the smaller root of (a - b x)^2 = c^2 x, the
// bit-rate dependent minimum SNR per band, the threshold-in-quiet curve and
// the thresholds' bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "aac_tables/aac_tables.h"
#include "psy_model.h"
#include "rate_control.h"

using namespace stream_engine;

namespace {

TEST(StreamPsyModel, SmallerQuadraticRoot) {
    for (const double a : {100.0, 2000.0, 12345.0}) {
        const double x = smallerQuadraticRoot(a, 0.6, 24);
        EXPECT_NEAR((a - 0.6 * x) * (a - 0.6 * x), 24.0 * 24.0 * x, 1e-6 * a * a);
        // The other root is larger.
        const double p = -2 * a * 0.6 - 24 * 24;
        const double other = (-p + std::sqrt(p * p - 4 * a * a * 0.36)) / (2 * 0.36);
        EXPECT_LT(x, other);
    }
}

TEST(StreamPsyModel, MinSnrFollowsTheBitRate) {
    const auto& t = aac_tables::swb_tables[4];
    int32_t off[52];
    for (int b = 0; b <= t.num_swb_long; ++b) off[b] = t.long_offsets[b];
    float low[52], high[52];
    minSnrPerBand(44100, 16000, 8000, t.num_swb_long, off, low);
    minSnrPerBand(44100, 16000, 2000000, t.num_swb_long, off, high);
    int atFloor = 0;
    for (int b = 0; b < t.num_swb_long; ++b) {
        EXPECT_FLOAT_EQ(low[b], 1.0f) << b;  // too few bits: no minimum
        EXPECT_LT(high[b], 1.0f) << b;       // plenty: every band asks for some SNR ...
        EXPECT_GE(high[b], 0.015848931924611134f) << b;  // ... never beyond -18 dB
        atFloor += high[b] == 0.015848931924611134f;
    }
    EXPECT_GT(atFloor, 0);
}

TEST(StreamPsyModel, ThresholdInQuietCurve) {
    // Most sensitive near 3.3 kHz, rising steeply at both ends.
    EXPECT_LT(athSelectDb(3.3f), athSelectDb(1.0f));
    EXPECT_LT(athSelectDb(3.3f), athSelectDb(12.0f));
    EXPECT_GT(athSelectDb(0.05f), 20.0f);
    EXPECT_GE(athSelectDb(3.3f), 0.0f);
}

TEST(StreamPsyModel, ThresholdsStayWithinTheirBounds) {
    const auto& t = aac_tables::swb_tables[4];
    ChannelCoding ch;
    ch.windowSequence = 0;
    ch.numSwb = t.num_swb_long;
    for (int b = 0; b <= ch.numSwb; ++b) ch.swbOffset[b] = t.long_offsets[b];
    ch.maxSfb = ch.numSwb;
    float spectrum[1024];
    for (int k = 0; k < 1024; ++k) spectrum[k] = (k % 37 == 0) ? 1e6f : 10.0f * std::sin(0.3f * k);
    layoutBands(ch, spectrum);
    float quiet[52], bark[52];
    quietPerLine(44100, ch.numSwb, ch.swbOffset, 1024, quiet);
    bandBarks(44100, ch.numSwb, ch.swbOffset, 1024, bark);
    BandPsy psy;
    bandThresholds(ch, quiet, bark, nullptr, 10.0f, psy);
    for (int b = 0; b < ch.bandCount; ++b) {
        const double e = psy.energy[b];
        // At most 24.5 dB below the energy, never above 0.7 of it (unless held up by the quiet floor).
        EXPECT_GE(psy.threshold[b], e * 0.0035) << b;
        EXPECT_LE(psy.threshold[b], std::max(e * 0.7, std::min<double>(quiet[b] * ch.bandWidth[b], 0.25 * e)) * 1.0001) << b;
    }
}

}  // namespace
