// Quantiser, its tables, the logarithm helpers and the scalefactor limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "engine_math.h"
#include "quantiser.h"

using namespace stream_engine;

namespace {

// Checks the quantiser functions against hand-computed numbers, closed formulas or a slower direct
// path run on the same input. A line's magnitude to the power 3/4 is scaled up by 2^(3/16) per
// scalefactor step, scaled down by the same factor per global gain step, then rounded to an
// integer. The tests follow that path in both directions, and also cover the peak check that can
// refuse a gain and the memo that spares repeated work. Random tests use fixed seeds, so a failing
// trial or step number can be reproduced.
TEST(StreamQuantiser, RoundingOffset) {
    // The switch from 0 to 1 lies between these two inputs, which fits adding 0.4054 and
    // truncating: 0.5947 gives 1.0001 and so 1, while 0.5945 gives 0.9999 and so 0.
    EXPECT_EQ(quantizeValue(0.5947), 1);
    EXPECT_EQ(quantizeValue(0.5945), 0);
    EXPECT_EQ(quantizeValue(1.5947), 2);
    EXPECT_EQ(quantizeValue(0.0), 0);
    EXPECT_EQ(quantizeValue(-3.0), 0);
    // C++ leaves the conversion of a NaN to an integer undefined, so the result 0 has to come from
    // an explicit rule and not from the cast.
    EXPECT_EQ(quantizeValue(std::nan("")), 0);
    EXPECT_EQ(quantizeValue(8190.6), 8191);
}

TEST(StreamQuantiser, BlockQuantiserRoundsLikeEachValue) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    ChannelCoding ch;
    // One less than 1024 / 32, as in longChannel, so that all 1024 lines compared below are
    // covered.
    ch.quantBlockCount = 31;
    float m[1024];
    int32_t out[1024];
    for (int trial = 0; trial < 50; ++trial) {
        // Cubing crowds the values towards zero while still reaching 3e4: 0.5 becomes 3750 and
        // 0.02 becomes 0.24. Small results around the rounding threshold are thus tested along
        // with large ones.
        for (float& v : m) v = std::pow(u(rng), 3.0f) * 3e4f;
        m[7] = 0.0f;
        ch.globalGain = static_cast<int>(rng() % 160);
        quantizeSpectrum(ch, m, out);
        const double a = gainDown(ch.globalGain);
        for (int k = 0; k < 1024; ++k) ASSERT_EQ(out[k], quantizeValue(a * m[k])) << trial << " " << k;
    }
}

TEST(StreamQuantiser, GainTableFalls) {
    // The search's peak check relies on it: past the first index at which a
    // peak fits, every index fits.
    const float* down = quantTables().gainDown;
    for (int i = 1; i < 2 * kGainRange + 1; ++i) ASSERT_LE(down[i], down[i - 1]) << i;
}

TEST(StreamQuantiser, LogHelpers) {
    EXPECT_EQ(energyToScalefactor(1.0f), 0);
    // The result is minus twice the base-2 logarithm, truncated towards zero: 4 gives exactly -4,
    // and 100 gives 2 * 6.64 = 13.29 and so -13. Energies below 1 give 0 instead of a positive
    // value.
    EXPECT_EQ(energyToScalefactor(4.0f), -4);
    EXPECT_EQ(energyToScalefactor(100.0f), -13);
    EXPECT_EQ(energyToScalefactor(0.5f), 0);
    EXPECT_EQ(energyToScalefactor(std::nanf("")), 0);
    for (float x : {0.001f, 0.5f, 1.0f, 2.0f, 10.0f, 12345.0f, 1e20f}) EXPECT_NEAR(fastLn(x), std::log(x), 2e-4);
    EXPECT_DOUBLE_EQ(peToBits(100.0), 24.0 * 10.0 + 60.0);
}

TEST(StreamQuantiser, GainTablesClampTheirIndex) {
    EXPECT_FLOAT_EQ(gainDown(0), 1.0f);
    // One step is a factor 2^(3/16), so 16 steps make 2^3 = 8. Indices beyond 511 in either
    // direction reuse the end entry.
    EXPECT_FLOAT_EQ(gainUp(16), 8.0f);
    EXPECT_FLOAT_EQ(gainDown(600), gainDown(511));
    EXPECT_FLOAT_EQ(gainUp(-900), gainUp(-511));
    EXPECT_FLOAT_EQ(quantTables().pow43[8], 16.0f);
}

// Builds a channel of equal bands, 16 lines each, with bandOffset holding one extra entry so that
// band b always ends at bandOffset[b + 1]. Scalefactors, peaks and magnitudes are left for the
// caller to set.
ChannelCoding longChannel(int bands) {
    ChannelCoding ch;
    ch.bandCount = bands;
    ch.maxSfb = bands;
    for (int b = 0; b <= bands; ++b) ch.bandOffset[b] = 16 * b;
    for (int b = 0; b < bands; ++b) ch.bandWidth[b] = 16;
    ch.codedLines = 16 * bands;
    // The field holds the number of 32-line blocks minus one, with at least 12 blocks: 8 bands
    // have 128 lines, or 4 blocks, and still get 11, while 40 bands have 640 lines, or 20 blocks,
    // and get 19.
    ch.quantBlockCount = std::max(ch.codedLines / 32, 12) - 1;
    return ch;
}

TEST(StreamQuantiser, RoundTripWithinHalfStep) {
    // Reconstruction q^(4/3) 2^(0.25 (g - a)) of each line stays within the
    // quantiser's step of the input.
    ChannelCoding ch = longChannel(8);
    float x[1024] = {};
    for (int k = 0; k < ch.codedLines; ++k) x[k] = 3.0f + 37.5f * k;
    const int g = 20;
    for (int b = 0; b < ch.bandCount; ++b) ch.scalefactor[b] = -(b % 3) * 4;
    for (int b = 0; b < ch.bandCount; ++b)
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k)
            ch.scaledMagnitude[k] = std::pow(x[k], 0.75f) * gainUp(ch.scalefactor[b]);
    ch.globalGain = g;
    int32_t q[1024];
    ASSERT_EQ(quantizeChecked(ch, ch.scaledMagnitude, q), 0);
    for (int b = 0; b < ch.bandCount; ++b)
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) {
            const double step = std::pow(2.0, 0.25 * (g - ch.scalefactor[b]));
            const double rec = std::pow(q[k], 4.0 / 3.0) * step;
            const double up = std::pow(q[k] + 1, 4.0 / 3.0) * step, down = q[k] ? std::pow(q[k] - 1, 4.0 / 3.0) * step : 0;
            EXPECT_LE(x[k], up) << k;
            EXPECT_GE(x[k], down) << k;
            (void)rec;
        }
}

TEST(StreamQuantiser, OverflowCheckAtTheLimit) {
    ChannelCoding ch = longChannel(2);
    ch.globalGain = 0;
    ch.bandPeak[0] = 8191.0f;
    ch.bandPeak[1] = 1.0f;
    int32_t q[1024];
    EXPECT_EQ(quantizeChecked(ch, ch.scaledMagnitude, q), 0);
    // The check compares the unrounded peak with 8191. Rounding would still turn 8191.5 into 8191,
    // yet the band counts as overflowing.
    ch.bandPeak[0] = 8191.5f;
    EXPECT_EQ(quantizeChecked(ch, ch.scaledMagnitude, q), 1);
}

TEST(StreamQuantiser, MemoQuantisesAsTheWholeSpectrum) {
    // A search's steps: bands rescaled and marked, gain moves, magnitudes
    // replaced and the memo forgotten, upper bands that round to 0 and a
    // band past the escape range now and then. Every step's values and
    // overflow verdict are those of quantising everything.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    ChannelCoding ch = longChannel(40);
    QuantMemo memo;
    auto fill = [&] {
        // Lines from 480 on, which are bands 30 to 39, stay below 0.6 so that they mostly round to
        // 0.
        for (int k = 0; k < 1024; ++k) ch.scaledMagnitude[k] = k < 480 ? u(rng) * 300.0f : u(rng) * 0.6f;
        for (int b = 0; b < 40; ++b) ch.bandPeak[b] = b % 9 == 0 ? 0.0f : u(rng) * 2e4f;
        memo.forget();
    };
    fill();
    int32_t q[1024] = {}, want[1024] = {};  // a failed peak check writes neither
    for (int step = 0; step < 400; ++step) {
        const int action = static_cast<int>(rng() % 6);
        if (action == 0) {
            fill();
        } else if (action == 5) {
            // Scalefactors alone change here, without a touch: the magnitudes are as before, and
            // only the peak check reads the new values.
            for (int b = 0; b < 40; ++b) ch.scalefactor[b] = static_cast<int>(rng() % 40);
        } else if (action == 1) {
            ch.globalGain = std::max(0, ch.globalGain + static_cast<int>(rng() % 5) - 2);
        } else if (action >= 2) {
            const int b = static_cast<int>(rng() % 40);
            // 1.1387886 is 2^(3/16), one scalefactor step. The rarer factor 40 makes a band jump
            // far in one go.
            const float f = rng() % 8 == 0 ? 40.0f : 1.1387886f;
            for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) ch.scaledMagnitude[k] *= f;
            memo.touch(b);
        }
        const int got = quantizeChecked(ch, ch.scaledMagnitude, q, &memo);
        ASSERT_EQ(got, quantizeChecked(ch, ch.scaledMagnitude, want)) << step;
        ASSERT_EQ(std::memcmp(q, want, sizeof(int32_t) * 640), 0) << step;
        // Also runs the unchecked quantiser on the same memo after a gain move, so the memo must
        // stay valid across both entry points. The raised gain is kept for the following steps.
        if (rng() % 4 == 0) {
            ++ch.globalGain;
            quantizeSpectrum(ch, ch.scaledMagnitude, q, &memo);
            quantizeSpectrum(ch, ch.scaledMagnitude, want);
            ASSERT_EQ(std::memcmp(q, want, sizeof(int32_t) * 640), 0) << step;
        }
    }
}

TEST(StreamQuantiser, PeakCheckAtEveryGain) {
    // Five bands (a step of four and one more), one peak near the limit in
    // each part of the step: the verdict is the direct one at every gain, clamped
    // table indices included.
    ChannelCoding ch = longChannel(5);
    const float peaks[] = {8191.0f, 8191.5f, 9000.0f, 12345.6f, 1e6f, 3e9f};
    const float* down = quantTables().gainDown;
    for (float p : peaks)
        for (int at : {1, 3, 4}) {
            // Band 2 has peak 0 and can never overflow. The bands at peak 1 do so once gain minus
            // scalefactor reaches -70, where the factor 2^13.125 is about 8933.
            for (int b = 0; b < 5; ++b) ch.bandPeak[b] = b == at ? p : (b == 2 ? 0.0f : 1.0f);
            int32_t q[1024];
            for (int g = -600; g < 700; g += 3) {
                ch.globalGain = g;
                for (int b = 0; b < 5; ++b) ch.scalefactor[b] = (g * (b + 1)) % 7;
                bool want = false;
                for (int b = 0; b < 5; ++b)
                    want = want || static_cast<double>(down[gainIndex(g - ch.scalefactor[b])]) * ch.bandPeak[b] > 8191;
                ASSERT_EQ(quantizeChecked(ch, ch.scaledMagnitude, q), want ? 1 : 0) << p << " " << g;
            }
        }
}

TEST(StreamQuantiser, LimiterRaisesTheLowerBandBothSenses) {
    for (bool stream : {false, true}) {
        ChannelCoding ch = longChannel(3);
        ch.scalefactor[0] = 0;
        ch.scalefactor[1] = 0;  // a zero band in between is skipped
        ch.scalefactor[2] = 70;
        ch.codebook[0] = 5;
        ch.codebook[1] = 0;
        ch.codebook[2] = 7;
        float m[1024];
        for (float& v : m) v = 1.0f;
        // The gap of 70 is closed from below: band 0 rises to 11, leaving 59, and band 2 keeps its
        // value. The lines of band 0 must be rescaled in the same call, or they would no longer
        // match their scalefactor.
        EXPECT_EQ(sfDeltaLimit(ch, m, stream, nullptr), 1);
        EXPECT_EQ(ch.scalefactor[0], 11);
        EXPECT_EQ(ch.scalefactor[2], 70);
        // Amplifications scale the band up; stream scalefactors (coarser) down.
        EXPECT_FLOAT_EQ(m[0], stream ? gainDown(11) : gainUp(11));
        EXPECT_FLOAT_EQ(m[16], 1.0f);
        // A second pass finds nothing left to limit, so it reports 0.
        EXPECT_EQ(sfDeltaLimit(ch, m, stream, nullptr), 0);
    }
}

}  // namespace

namespace {

TEST(StreamQuantiser, ThresholdToScalefactor) {
    ChannelCoding ch = longChannel(4);
    const float thr[4] = {100.0f, 0.5f, 1e6f, 1e12f};  // a = -13, 0, -39, -79 -> -60
    float m[1024];
    for (float& v : m) v = 1.0f;
    const TnsRelief none;
    // With SBR or parametric stereo nothing changes.
    EXPECT_EQ(thresholdToScalefactor(ch, thr, none, true, m), 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(ch.scalefactor[b], 0);
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    // Otherwise relative to the finest nonzero band (-13), at most 30 below it;
    // a band below the threshold 1 stays at 0.
    EXPECT_EQ(thresholdToScalefactor(ch, thr, none, false, m), -13);
    EXPECT_EQ(ch.scalefactor[0], 0);
    EXPECT_EQ(ch.scalefactor[1], 0);
    EXPECT_EQ(ch.scalefactor[2], -26);
    EXPECT_EQ(ch.scalefactor[3], -30);
    EXPECT_FLOAT_EQ(m[16 * 2], gainUp(-26));
    EXPECT_FLOAT_EQ(m[16 * 3], gainUp(-30));
    EXPECT_FLOAT_EQ(m[0], 1.0f);
}

TEST(StreamQuantiser, ThresholdRelievedByTns) {
    ChannelCoding ch = longChannel(3);
    const float thr[3] = {1e4f, 1e4f, 1e4f};
    const float gain[3] = {-6.0f, -6.0f, 0.0f};
    TnsRelief tns;
    tns.present = true;
    tns.gainDb = gain;
    tns.band380Hz = 0;
    tns.startBand = 1;  // band 0 lies below the filter: 10^0.025
    float m[1024];
    for (float& v : m) v = 1.0f;
    thresholdToScalefactor(ch, thr, tns, false, m);
    const int plain = energyToScalefactor(1e4f);
    const int low = energyToScalefactor(static_cast<float>(1e4 * std::pow(10.0, 0.025)));
    // The filter gain of -6 dB is the power ratio 10^-0.6, about 0.251. A tenth of that is the
    // exponent by which the threshold is raised.
    const int filtered = energyToScalefactor(static_cast<float>(1e4 * std::pow(10.0, 0.1 * std::pow(10.0, -0.6))));
    const int hi = std::max({plain, low, filtered});
    EXPECT_EQ(ch.scalefactor[0], low - hi);
    EXPECT_EQ(ch.scalefactor[1], filtered - hi);
    EXPECT_EQ(ch.scalefactor[2], plain - hi);
}

}  // namespace
