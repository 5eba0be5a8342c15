// The model's set-up formulas: the smaller root of (a - b x)^2 = c^2 x, the
// bit-rate dependent minimum SNR per band, the threshold-in-quiet curve and
// the thresholds' bounds.
#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "engine_helpers.h"
#include "filter_bank.h"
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
    auto minSnr = [](int bitRate, float* out) {
        auto m = std::make_unique<PsyModel>();
        m->settings.bandwidth = 16000;
        m->settings.targetBitRate = bitRate;
        ASSERT_TRUE(psyInit(44100, *m));
        for (int b = 0; b < m->longConfig.bandCount; ++b) out[b] = m->longConfig.minSnr[b];
    };
    const int bands = aac_tables::swb_tables[4].num_swb_long;
    float low[64], high[64];
    minSnr(8000, low);
    minSnr(2000000, high);
    int atFloor = 0;
    for (int b = 0; b < bands; ++b) {
        EXPECT_FLOAT_EQ(low[b], 1.0f) << b;  // too few bits: no minimum
        EXPECT_LT(high[b], 1.0f) << b;       // plenty: every band asks for some SNR ...
        EXPECT_GE(high[b], 0.015848931924611134f) << b;  // ... never beyond -18 dB
        atFloor += high[b] == 0.015848931924611134f;
    }
    EXPECT_GT(atFloor, 0);
}

TEST(StreamPsyModel, ThresholdInQuietCurve) {
    // Most sensitive near 3.3 kHz, rising steeply at both ends.
    const PsySettings s;
    EXPECT_LT(athSelectDb(3.3f, s), athSelectDb(1.0f, s));
    EXPECT_LT(athSelectDb(3.3f, s), athSelectDb(12.0f, s));
    EXPECT_GT(athSelectDb(0.05f, s), 20.0f);
    EXPECT_GE(athSelectDb(3.3f, s), 0.0f);
}

TEST(StreamPsyModel, ThresholdsStayWithinTheirBounds) {
    // Spikes over a weak tone through the model, then to the coder's bands.
    engine_test::bindTalvia();
    auto m = std::make_unique<PsyModel>();
    m->coreRate = 44100;
    StreamElementRecord el[1] = {};
    el[0].present = 1;
    float frame[1024];
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 1024; ++k) frame[k] = (k % 37 == 0) ? 30000.0f : 10.0f * std::sin(0.3f * (1024 * f + k));
        const float* in[1] = {frame};
        int wish[1] = {};
        m->psyParity = 1 - m->psyParity;
        psyAnalyse(*m, el, 1, in, wish, in);
    }
    const PsySlot& sl = m->slot[0];
    for (int b = 0; b < m->longConfig.bandCount; ++b) {
        const double e = sl.longBandEnergy[b], t = sl.longBandThreshold[b];
        // At most 24.5 dB below the energy, never below the quiet rule.
        EXPECT_GE(t, e * 0.0035) << b;
        EXPECT_GE(t, std::min<double>(m->longConfig.bandQuiet[b], 0.25 * e) * 0.9999) << b;
    }
    // What the coder takes over per coded band: the long output as it is, and
    // for a short frame grouped 3+5 the first window's ratio and the sum of
    // the group's thresholds.
    const PsySlotOutput& out = psyCoderOutput(*m, 0);
    ChannelCoding ch;
    ch.windowSequence = 0;
    ch.maxSfb = 40;
    for (int b = 0; b < ch.maxSfb; ++b) {
        EXPECT_EQ(modelBandRatio(ch, out, b), out.longOut.ratio[b]) << b;
        EXPECT_EQ(modelBandThreshold(ch, out, b), out.longOut.threshold[b]) << b;
    }
    ch.windowSequence = EIGHT_SHORT;
    ch.maxSfb = 12;
    ch.groupCount = 2;
    ch.groupLength[0] = 3;
    ch.groupLength[1] = 5;
    for (int b = 0; b < 12; ++b) {
        float second = 0.0f;
        for (int w = 3; w < 8; ++w) second += out.shortOut[w].threshold[b];
        EXPECT_EQ(modelBandRatio(ch, out, 12 + b), out.shortOut[3].ratio[b]) << b;
        EXPECT_FLOAT_EQ(modelBandThreshold(ch, out, 12 + b), second) << b;
    }
}

// The tables the per-frame stages read instead of recomputing: the short
// lines' partition map and each band's run of partitions, and the tonality
// ratio rows, shared by every band.
TEST(StreamPsyModel, LookupTablesMatchTheirDefinitions) {
    for (const int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}) {
        auto m = std::make_unique<PsyModel>();
        ASSERT_TRUE(psyInit(rate, *m)) << rate;
        const PsyShortConfig& S = m->shortConfig;
        for (int k = 0; k < 128; ++k) {
            int last = -1;
            for (int j = 0; j < S.partitionCount; ++j)
                if (S.start[j] <= k && k < S.end[j]) last = j;
            ASSERT_EQ(S.linePart[k], last) << rate << " line " << k;
        }
        ASSERT_EQ(S.allLinesMapped, 1) << rate;
        ASSERT_EQ(S.partitionsTile, 1) << rate;
        ASSERT_EQ(S.bandPartsRun, 1) << rate;
        for (int j = 0, st = 0; j < m->shortBandCount; st += m->shortWidths[j], ++j) {
            std::vector<int> seen;
            for (int k = st; k < st + m->shortWidths[j]; ++k)
                if (seen.empty() || seen.back() != S.linePart[k]) seen.push_back(S.linePart[k]);
            ASSERT_EQ(static_cast<int>(seen.size()), S.bandPartCount[j]) << rate << " band " << j;
            for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], S.bandPartFirst[j] + static_cast<int>(i));
        }
        const PsySettings& s = m->settings;
        for (int n : {0, 1, 100, 1000, 2047}) {
            const float expected = tonalityRatio(n / 4096.0f, s.tonalMaskingLongDb, s.noiseMaskingLongDb);
            ASSERT_EQ(m->longConfig.toneRatio[n], expected);
            const float shortExpected = tonalityRatio(n / 4096.0f, s.tonalMaskingShortDb, s.noiseMaskingShortDb);
            ASSERT_EQ(S.toneRatio[n], shortExpected);
        }
    }
}

}  // namespace
