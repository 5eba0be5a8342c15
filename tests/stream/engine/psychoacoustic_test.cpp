// The psychoacoustic model: its set-up tables, the per-frame chain and the
// band thresholds, noise substitution and mid/side decisions it hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine_helpers.h"
#include "psy_state.h"

using namespace stream_engine;

namespace {

// Fills in the settings and the rate but builds no tables. The set-up tests call psyInit
// afterwards, which reads these settings; ModelRun goes straight to psyAnalyse.
std::unique_ptr<PsyModel> model(int rate, int bitRate = 128000, int bandwidth = 16000, int pns = 0) {
    auto m = std::make_unique<PsyModel>();
    m->settings.targetBitRate = bitRate;
    m->settings.bandwidth = bandwidth;
    m->settings.pnsEnabled = pns;
    m->coreRate = rate;
    return m;
}

// A rate row holds the long band count at 1, the short count at 2, long widths from 3 and short
// widths from 67. With the largest short count, 15, the widths end at 81, so entry 82 lies just
// past them.
TEST(PsySetup, RateRowsHoldTheBandTables) {
    struct Case {
        int rate, longBands, shortBands;
    };
    const Case cases[] = {{8000, 40, 15}, {11025, 43, 15}, {12000, 43, 15}, {16000, 43, 15},
                          {22050, 47, 15}, {24000, 47, 15}, {32000, 51, 14}, {44100, 49, 14},
                          {48000, 49, 14}, {64000, 47, 12}, {88200, 41, 12}, {96000, 41, 12}};
    for (const Case& c : cases) {
        const int32_t* row = psyRateRow(c.rate);
        ASSERT_NE(row, nullptr) << c.rate;
        EXPECT_EQ(row[1], c.longBands) << c.rate;
        EXPECT_EQ(row[2], c.shortBands) << c.rate;
        int sumLong = 0, sumShort = 0;
        for (int b = 0; b < row[1]; ++b) sumLong += row[3 + b];
        for (int b = 0; b < row[2]; ++b) sumShort += row[67 + b];
        // The widths must cover the spectrum exactly: 1024 long lines or 128 short ones.
        EXPECT_EQ(sumLong, 1024) << c.rate;
        EXPECT_EQ(sumShort, 128) << c.rate;
        EXPECT_EQ(row[82], 0);
    }
    // A rate without a row gives a null pointer, not the nearest row.
    EXPECT_EQ(psyRateRow(44000), nullptr);
    const int32_t* row = psyRateRow(44100);
    const int longWidths[49] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16,
                                20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
                                32, 32, 32, 32, 32, 32, 32, 96};
    for (int b = 0; b < 49; ++b) EXPECT_EQ(row[3 + b], longWidths[b]) << b;
    const int shortWidths[14] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16};
    for (int b = 0; b < 14; ++b) EXPECT_EQ(row[67 + b], shortWidths[b]) << b;
}

TEST(PsySetup, ThresholdInQuietCurves) {
    PsySettings s;
    for (float f : {0.05f, 0.5f, 1.0f, 3.3f, 8.7f, 12.0f, 17.0f}) {
        const double t = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4);
        const double t2 = 3.64 * std::pow(f, -0.8) - 6.8 * std::exp(-0.6 * (f - 3.4) * (f - 3.4)) +
                          6.0 * std::exp(-0.15 * (f - 8.7) * (f - 8.7)) + 0.00055 * std::pow(f, 4);
        // The floor is 4 percent of the curve's first term. At 3.3 kHz the full formula is about
        // -5 dB, so the Terhardt curve reads 0 while curve 1 stops at about 0.056 dB.
        const double floor = 0.1456 * std::pow(f, -0.8);
        EXPECT_NEAR(athTerhardtDb(f, s), std::max(t, 0.0), 1e-4) << f;
        EXPECT_NEAR(athCurve1Db(f, s), std::max(std::max(t, floor), 0.0), 1e-4) << f;
        // The second curve stands 6 dB above its formula without the + 1 term.
        EXPECT_NEAR(athCurve2Db(f, s), std::max(std::max(t2 + 6.0, floor), 0.0), 1e-4) << f;
        // The switch picks the lower curve when set and the higher one when clear, point by point.
        s.athMinOfCurves = 0;
        EXPECT_FLOAT_EQ(athSelectDb(f, s), std::max(athCurve1Db(f, s), athCurve2Db(f, s)));
        s.athMinOfCurves = 1;
        EXPECT_FLOAT_EQ(athSelectDb(f, s), std::min(athCurve1Db(f, s), athCurve2Db(f, s)));
        EXPECT_LE(athHalfCappedDb(f, s), 12.0f);
    }
    // Clamped to 0.01..18 kHz; the offset lowers and the result floors at 0.
    EXPECT_FLOAT_EQ(athCurve1Db(30.0f, s), athCurve1Db(18.0f, s));
    // Without the lower clamp the power -0.8 would be infinite at 0 kHz.
    EXPECT_FLOAT_EQ(athCurve1Db(0.0f, s), athCurve1Db(0.01f, s));
    // At 1 kHz the formula gives about 3.4 dB, so an offset of 200 dB drives both curves far below
    // zero and exposes the final floor.
    s.athOffsetDb = 200.0f;
    EXPECT_EQ(athCurve1Db(1.0f, s), 0.0f);
    EXPECT_EQ(athTerhardtDb(1.0f, s), 0.0f);
}

TEST(PsySetup, SmallerQuadraticRootSolvesTheBitEstimate) {
    // The perceptual entropy whose bit estimate 24 sqrt(pe) + 0.6 pe is a.
    for (double bits : {100.0, 1000.0, 3000.0, 20000.0}) {
        const double pe = smallerQuadraticRoot(bits, 0.6, 24.0);
        // Checking the unsquared equation tells the roots apart. Squaring adds a larger root at
        // which bits - 0.6 pe is negative; in the example below, 10 - 4 = 3 * 2, but 10 - 25 = -3
        // * 5.
        EXPECT_NEAR(24.0 * std::sqrt(pe) + 0.6 * pe, bits, 1e-6 * bits) << bits;
    }
    EXPECT_NEAR(smallerQuadraticRoot(10.0, 1.0, 3.0), 4.0, 1e-9);  // (10 - x)^2 = 9x: 4 and 25
}

// The first decibel figure applies at the tonal end and the second at the noisy end: 18 dB gives a
// ratio of about 0.016, 6 dB about 0.25. Inputs past either limit are held there.
TEST(PsySetup, TonalityRatioLimits) {
    EXPECT_FLOAT_EQ(tonalityRatio(0.0f, 18.0f, 6.0f), std::pow(10.0f, -1.8f));
    EXPECT_FLOAT_EQ(tonalityRatio(0.0487f, 18.0f, 6.0f), std::pow(10.0f, -1.8f));
    EXPECT_FLOAT_EQ(tonalityRatio(0.499f, 18.0f, 6.0f), std::pow(10.0f, -0.6f));
    EXPECT_FLOAT_EQ(tonalityRatio(1.0f, 18.0f, 6.0f), std::pow(10.0f, -0.6f));
    const float mid = tonalityRatio(0.2f, 18.0f, 6.0f);
    EXPECT_GT(mid, std::pow(10.0f, -1.8f));
    EXPECT_LT(mid, std::pow(10.0f, -0.6f));
}

TEST(PsySetup, SpreadingFunctionShape) {
    // A band masks itself with a weight of about 1.
    EXPECT_NEAR(spreadingFunction(5.0f, 5.0f, 3.0f, 1.5f), 1.0f, 0.01f);
    // Masking reaches further with the gentler slope and vanishes far off.
    EXPECT_GT(spreadingFunction(5.0f, 6.0f, 1.5f, 3.0f), spreadingFunction(5.0f, 6.0f, 3.0f, 1.5f));
    // Far apart the result is exactly zero, not merely small.
    EXPECT_EQ(spreadingFunction(0.0f, 25.0f, 3.0f, 1.5f), 0.0f);
}

TEST(PsySetup, LayoutsAt44100) {
    auto m = model(44100);
    ASSERT_TRUE(psyInit(44100, *m));
    const PsyLongConfig& L = m->longConfig;
    const PsyShortConfig& S = m->shortConfig;
    EXPECT_EQ(L.bandCount, 49);
    EXPECT_EQ(m->shortBandCount, 14);
    EXPECT_EQ(L.end[48], 1024);
    // Ten bands of four lines precede band 10.
    EXPECT_EQ(L.start[10], 40);
    // The Bark walk: contiguous partitions from line 0 ending exactly at 128.
    ASSERT_GT(S.partitionCount, 10);
    EXPECT_EQ(S.start[0], 0);
    // A gap would leave lines without a partition and an overlap would count them twice.
    for (int j = 1; j < S.partitionCount; ++j) EXPECT_EQ(S.start[j], S.end[j - 1]) << j;
    EXPECT_EQ(S.end[S.partitionCount - 1], 128);
    for (int j = 0; j < S.partitionCount; ++j) {
        EXPECT_EQ(S.minSnr[j], 1.0f);
        EXPECT_FLOAT_EQ(S.invWidth[j], 1.0f / S.width[j]);
    }
    // Bark values rise; spreading rows are normalised over their range.
    for (int b = 1; b < L.bandCount; ++b) EXPECT_GT(L.bark[b], L.bark[b - 1]);
    // spreadLast is inclusive, hence the + 1 in the count. The norm is the reciprocal of the row's
    // sum, so spreading does not change the overall level.
    for (int b = 0; b < L.bandCount; ++b) {
        double sum = 0;
        for (int k = L.spreadFirst[b]; k <= L.spreadLast[b]; ++k) sum += L.spread[b][k];
        EXPECT_NEAR(sum * L.spreadNorm[b], 1.0, 1e-5);
        EXPECT_EQ(L.spreadCount[b], L.spreadLast[b] - L.spreadFirst[b] + 1);
        // 10^-2.45 is about 0.0035, the 24.5 dB limit on how far a threshold may lie below its
        // energy.
        EXPECT_FLOAT_EQ(m->longFloor[b], std::pow(10.0f, -2.45f));
        EXPECT_LE(m->longDecay[b], 0.001f);
    }
    EXPECT_EQ(m->lineTopL, static_cast<int>(18000.0 / 44100 * 2048));
    EXPECT_EQ(m->line200, static_cast<int>(200.0 / 44100 * 2048));
    EXPECT_EQ(m->pnsStartL, static_cast<int>(4750.0 / 44100 * 2048));
    EXPECT_EQ(m->shortMinLineLimit, 128);
    // The short mid/side floor: 16 times the band's lowest line of the
    // selected curve, the curve held above 18 kHz. Band 0 is lowest at its
    // last line (517 Hz); band 13 lies above 18 kHz.
    EXPECT_NEAR(S.quietLevel[0], 16.0 * std::pow(10.0, 0.1 * athSelectDb(static_cast<float>(3 * 44100 / 256.0 / 1000.0), m->settings)),
                1e-3 * S.quietLevel[0]);
    EXPECT_NEAR(S.quietLevel[13], 16.0 * std::pow(10.0, 0.1 * athSelectDb(18.0f, m->settings)), 1e-3 * S.quietLevel[13]);
    EXPECT_GT(S.quietLevel[13], S.quietLevel[8]);
    // The entropy range of short windows: partitions within 4000..15000 Hz.
    EXPECT_GE(S.start[m->peBandLow], static_cast<int>(4000.0 / 44100 * 256));
    // In short lines the range runs from 23 (4000 Hz gives 23.2) to 87 (15000 Hz gives 87.1).
    EXPECT_LE(S.end[m->peBandHigh], static_cast<int>(15000.0 / 44100 * 256));
    EXPECT_LT(S.start[m->peBandLow - 1], static_cast<int>(4000.0 / 44100 * 256));
    EXPECT_EQ(m->psyReady, 1);
}

// Two extreme bit rates pin the minimum SNR to its limits: 1.0 when there are too few bits to ask
// for any, and 10^-1.8, or 18 dB, when there are plenty.
TEST(PsySetup, MinimumSnrFollowsTheBitRate) {
    auto low = model(44100, 6000, 4000);
    ASSERT_TRUE(psyInit(44100, *low));
    for (int b = 0; b < low->longConfig.bandCount; ++b) EXPECT_EQ(low->longConfig.minSnr[b], 1.0f) << b;
    auto high = model(44100, 20000000, 4000);
    ASSERT_TRUE(psyInit(44100, *high));
    for (int b = 0; b < high->longConfig.bandCount; ++b)
        EXPECT_FLOAT_EQ(high->longConfig.minSnr[b], 0.015848931924611134f) << b;
}

TEST(PsySetup, PartitionQuietAndUnsupportedRates) {
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}) {
        auto m = model(rate);
        ASSERT_TRUE(psyInit(rate, *m)) << rate;
        const PsyShortConfig& S = m->shortConfig;
        EXPECT_EQ(S.end[S.partitionCount - 1], 128) << rate;
        // The partition count follows from the Bark walk and differs with the rate, so it is
        // checked against the array size at each one.
        EXPECT_LE(S.partitionCount, kPsyMaxBands);
        EXPECT_EQ(m->longConfig.end[m->longConfig.bandCount - 1], 1024) << rate;
        for (int b = 0; b < m->longConfig.bandCount; ++b) {
            EXPECT_GE(m->longConfig.minSnr[b], 0.015848931924611134f);
            EXPECT_LE(m->longConfig.minSnr[b], 1.0f);
        }
        // The quiet level of a partition does not fall below 0.5 dB, a factor of about 1.122.
        for (int j = 0; j < S.partitionCount; ++j) EXPECT_GE(S.partQuiet[j], std::pow(10.0f, 0.05f) - 1e-6f);
    }
    auto m = model(44000);
    // An unsupported rate makes the set-up fail instead of falling back to another table.
    EXPECT_FALSE(psyInit(44000, *m));
}

// Runs the model over interleaved stereo frames.
struct ModelRun {
    std::unique_ptr<PsyModel> m;
    StreamElementRecord el[2] = {};
    std::vector<float> frame[2];
    explicit ModelRun(int channels, int pns = 0) : m(model(44100, 128000, 16000, pns)) {
        // The library functions are bound before the first step can run a transform.
        engine_test::bindTalvia();
        for (int c = 0; c < channels; ++c) {
            el[c].present = 1;
            // Frames start as zeros, so a run that does not fill them analyses silence.
            frame[c].assign(1024, 0.0f);
        }
        if (channels == 2) {
            // Both records carry the pair flag and name each other as partner; the first one
            // leads.
            el[0].isPair = el[1].isPair = 1;
            el[0].isLeading = 1;
            el[0].partner = 1;
            el[1].partner = 0;
        }
        channels_ = channels;
    }
    // One frame as the pipeline runs it: parity flipped, analysis, the first
    // analysis copied to the coder's half. forceShort makes the entropy
    // criterion wish short windows.
    void step(bool forceShort = false) {
        const float* p[2] = {frame[0].data(), channels_ > 1 ? frame[1].data() : nullptr};
        // The threshold is put back at the end of the step, so forcing short windows affects this
        // frame alone.
        const float threshold = m->settings.peSwitchThreshold;
        // The entropy measure is a maximum of absolute values and cannot be negative, so it
        // exceeds -1 for any signal.
        if (forceShort) m->settings.peSwitchThreshold = -1.0f;
        // The flip comes before the analysis. Afterwards the tests find this frame's results in
        // output[1 - psyParity].
        m->psyParity = 1 - m->psyParity;
        psyAnalyse(*m, el, channels_, p, wish, p);
        if (first) psyCopyToCoderHalf(*m);
        first = false;
        // Counted after the analysis, so the first frame is analysed with the counter still at its
        // starting value.
        ++m->frameCounter;
        m->settings.peSwitchThreshold = threshold;
    }
    int channels_;
    int wish[2] = {};
    bool first = true;
};

TEST(PsyAnalyse, SilenceGivesUnitBands) {
    ModelRun r(1);
    for (int i = 0; i < 3; ++i) r.step();
    const PsySlot& sl = r.m->slot[0];
    for (int b = 0; b < r.m->longConfig.bandCount; ++b) {
        // Empty bands report an energy of 1 instead of 0, which keeps the ratio of threshold to
        // energy defined.
        EXPECT_EQ(sl.longBandEnergy[b], 1.0f);
        // With an energy of 1 the quiet rule, the smaller of a quarter of the energy and the
        // band's quiet level, becomes min(0.25, quiet), and the mask factor is the other lower
        // limit.
        EXPECT_EQ(sl.longBandThreshold[b], std::max(r.m->settings.maskFactorLong, std::min(0.25f, r.m->longConfig.bandQuiet[b])));
    }
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < 14; ++j) {
            EXPECT_EQ(sl.shortBandEnergy[w][j], 1.0f);
            EXPECT_EQ(sl.shortBandRatio[w][j], 1.0f);
        }
    // Both spectra empty: tonality 0.4 before the limits; below 200 Hz tonal.
    EXPECT_FLOAT_EQ(sl.chaosLong[r.m->line200 + 200], 0.4f);
    EXPECT_EQ(sl.chaosLong[0], 0.05f);
}

TEST(PsyAnalyse, ThresholdsStayWithinTheirLimits) {
    ModelRun r(1);
    std::mt19937 rng(3);
    std::normal_distribution<float> d(0.0f, 3000.0f);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 1024; ++k) r.frame[0][k] = d(rng) + 8000.0f * std::sin(0.05f * (1024 * i + k));
        r.step();
    }
    const PsySlot& sl = r.m->slot[0];
    const PsyLongConfig& L = r.m->longConfig;
    for (int b = 0; b < L.bandCount; ++b) {
        const float e = sl.longBandEnergy[b], t = sl.longBandThreshold[b];
        // The top line is 835. Bands 46 to 48 start at 864 or later and stay at 1, while band 45
        // starts at 832 and still gets energy from its three lowest lines.
        if (L.start[b] >= r.m->lineTopL) {
            EXPECT_EQ(e, 1.0f) << b;  // nothing is analysed above the top line
            continue;
        }
        ASSERT_GT(e, 1.0f) << b;
        // At most 24.5 dB of signal-to-mask ratio, never below the quiet rule.
        EXPECT_GE(t, std::pow(10.0f, -2.45f) * e * 0.9999f) << b;
        EXPECT_GE(t, std::min(0.25f * e, L.bandQuiet[b]) * 0.9999f) << b;
        // The ratio is threshold over energy, so a smaller value asks for more precision.
        EXPECT_FLOAT_EQ(sl.longBandRatio[b], t / e);
    }
    // The tone at 0.05 rad per sample (about 351 Hz) reads as tonal.
    EXPECT_LT(sl.chaosLong[16], 0.2f);
    const PsySlotOutput& out = psyCoderOutput(*r.m, 0);
    EXPECT_EQ(out.longOut.bandCount, 49);
    EXPECT_GT(out.longOut.pe, 0.0f);
}

TEST(PsyAnalyse, IdenticalChannelsCodeMidSide) {
    ModelRun r(2);
    std::mt19937 rng(5);
    std::normal_distribution<float> d(0.0f, 2000.0f);
    for (int i = 0; i < 6; ++i) {
        // Equal samples in both channels leave the side signal at zero.
        for (int k = 0; k < 1024; ++k) r.frame[0][k] = r.frame[1][k] = d(rng);
        r.step();
    }
    // After a step the frame just analysed is in the half opposite to psyParity; the second index
    // is the slot, here the right channel.
    const PsySlotOutput& second = r.m->output[1 - r.m->psyParity][1];
    const PsySlotOutput& first = r.m->output[1 - r.m->psyParity][0];
    int used = 0;
    for (int b = 0; b < 49; ++b) {
        used += second.longOut.msUsed[b];
        EXPECT_EQ(first.longOut.msUsed[b], 0);  // the flags ride with the second channel
    }
    // The bound leaves some bands free to stay left/right; bands 46 to 48, for instance, lie above
    // the top line and hold no signal.
    EXPECT_GT(used, 40);
    // The side slot is silent; the mid slot carries the energy.
    const PsySlot& side = r.m->slot[3];
    // A silent side slot shows the unit energy of an empty band, not zero.
    for (int b = 0; b < 49; ++b) EXPECT_EQ(side.longBandEnergy[b], 1.0f);
}

TEST(PsyAnalyse, UnrelatedChannelsStayLeftRight) {
    ModelRun r(2);
    std::mt19937 rng(7);
    std::normal_distribution<float> d(0.0f, 2000.0f);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 1024; ++k) {
            r.frame[0][k] = d(rng);
            r.frame[1][k] = 0.01f * d(rng);  // 40 dB lower: thresholds far apart
        }
        r.step();
    }
    const PsySlotOutput& second = r.m->output[1 - r.m->psyParity][1];
    for (int b = 0; b < 49; ++b) EXPECT_EQ(second.longOut.msUsed[b], 0) << b;
}

TEST(PsyAnalyse, NoiseSubstitutionNeverWithShortWindowsNorLow) {
    ModelRun r(1, 1);
    std::mt19937 rng(9);
    std::normal_distribution<float> d(0.0f, 3000.0f);
    int substituted = 0;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 1024; ++k) r.frame[0][k] = d(rng);
        // The last frame holds the same kind of noise as those before it, so substitution can stop
        // there only because short windows were wished for.
        r.step(i == 7);
        if (i == 7) {
            EXPECT_EQ(r.wish[0], 2);
        }
        const PsySlot& sl = r.m->slot[0];
        for (int b = 0; b < r.m->longConfig.bandCount; ++b) {
            // A band is barred as soon as its first line lies under pnsStartL, even if it reaches
            // beyond that line.
            if (r.m->longConfig.start[b] < r.m->pnsStartL) {
                EXPECT_EQ(sl.pnsUsed[b], 0) << b;
            }
            if (i == 7) {
                EXPECT_EQ(sl.pnsUsed[b], 0) << b;
            } else {
                substituted += sl.pnsUsed[b];
            }
        }
    }
    // Without this the checks for zero would also pass if substitution did nothing at all.
    EXPECT_GT(substituted, 0);
}

TEST(PsyAnalyse, NoiseGeneratorSequence) {
    uint32_t s1 = 1, s2 = 1;
    float v[4];
    // Both states are passed by reference and keep their new values, so a later call continues the
    // sequence.
    pnsNoise(s1, v, 0, 4, s2);
    // First steps by hand: state2 doubles while its top bits are clear,
    // state1 takes the parity of bit 0 into bit 31.
    EXPECT_EQ(s2, 16u);
    uint32_t a = 1, b = 1;
    double sum = 0;
    float raw[4];
    for (int i = 0; i < 4; ++i) {
        // The mask takes bits 25, 26, 30 and 31. From 1, four steps do not reach them, so zeros
        // shift in and b runs 2, 4, 8, 16.
        b = (b << 1) | (__builtin_popcount(b & 0xC6000000u) & 1);
        // The parity of the masked low bits enters at bit 31. From 1 the state becomes 0x80000000
        // and then halves each step to 0x10000000, so just the first of the four values is
        // negative.
        a = (static_cast<uint32_t>(__builtin_popcount(a & 0xF5u) & 1) << 31) | (a >> 1);
        raw[i] = static_cast<float>(static_cast<int32_t>(a ^ b)) / 4.0f;
        sum += static_cast<double>(raw[i]) * raw[i];
    }
    EXPECT_EQ(a, s1);
    double energy = 0;
    for (int i = 0; i < 4; ++i) {
        // The raw values are divided by the root of their energy, so the four lines come out with
        // a total energy of 1 whatever the states were.
        EXPECT_NEAR(v[i], raw[i] / std::sqrt(sum), 1e-6);
        energy += v[i] * v[i];
    }
    EXPECT_NEAR(energy, 1.0, 1e-5);
}

TEST(PsyAnalyse, StereoMaskingOnlyForCloseThresholds) {
    auto m = model(44100);
    ASSERT_TRUE(psyInit(44100, *m));
    struct Case {
        float left, right, mid, side;
        bool touched;
    };
    // 10^0.2 is about 1.585: thresholds of 100 and 150 are close enough, 100 and 160 are not. The
    // last case has the left one larger, so the limit must hold both ways.
    const Case cases[] = {{100.0f, 100.0f, 80.0f, 20.0f, true},
                          {100.0f, 150.0f, 80.0f, 20.0f, true},
                          {100.0f, 160.0f, 80.0f, 20.0f, false},  // beyond 10^0.2 apart
                          {200.0f, 100.0f, 80.0f, 20.0f, false}};
    const int b = 20;
    const float f = m->longConfig.stereoMaskingFactor[b];
    for (const Case& c : cases) {
        for (int s = 0; s < 4; ++s) m->slot[s].thrPos = 0;
        m->slot[0].partThreshold[b] = c.left;
        m->slot[1].partThreshold[b] = c.right;
        m->slot[2].partThreshold[b] = c.mid;
        m->slot[3].partThreshold[b] = c.side;
        const float spread[4] = {1000.0f, 2000.0f, 3000.0f, 400.0f};
        for (int s = 0; s < 4; ++s) m->slot[s].spreadEnergy[b] = spread[s];
        // The slots are passed as left, right, mid and side.
        psyStereoMasking(*m, 0, 1, 2, 3);
        // A band that is too far apart keeps its four thresholds exactly, hence the comparison
        // without tolerance.
        if (!c.touched) {
            EXPECT_EQ(m->slot[0].partThreshold[b], c.left);
            EXPECT_EQ(m->slot[1].partThreshold[b], c.right);
            EXPECT_EQ(m->slot[2].partThreshold[b], c.mid);
            EXPECT_EQ(m->slot[3].partThreshold[b], c.side);
            continue;
        }
        // w is the smaller of side/mid and mid/side, so at most 1; here 20 / 80 gives 0.25.
        const float t = c.side / c.mid, w = t > 1 ? 1 / t : t;
        // The right threshold is capped at its spread energy times f but keeps at least the share
        // w of itself: with 100 and 0.25 it cannot go under 25. The left one follows the same
        // rule.
        const float r = std::min(c.right, spread[1] * f) < c.right * w ? c.right * w : std::min(c.right, spread[1] * f);
        const float l = std::min(c.left, spread[0] * f) < c.left * w ? c.left * w : std::min(c.left, spread[0] * f);
        // The lower of the two new channel thresholds caps both mid and side, so the channels are
        // worked out first.
        const float h = std::min(r, l);
        EXPECT_FLOAT_EQ(m->slot[1].partThreshold[b], r);
        EXPECT_FLOAT_EQ(m->slot[0].partThreshold[b], l);
        // The mid threshold, limited by the mid's own spread energy, may raise the side's: from 20
        // to at most 80 here, and then no higher than h. The next line swaps the roles.
        EXPECT_FLOAT_EQ(m->slot[3].partThreshold[b], std::min(std::max(std::min(c.mid, spread[2] * f), c.side), h));
        EXPECT_FLOAT_EQ(m->slot[2].partThreshold[b], std::min(std::max(std::min(c.side, spread[3] * f), c.mid), h));
    }
}

TEST(PsyAnalyse, SingleWindowGroupsKeepTheirOwnRatio) {
    ModelRun r(1);
    std::mt19937 rng(11);
    std::normal_distribution<float> d(0.0f, 3000.0f);
    for (int i = 0; i < 4; ++i) {
        // The loudest block ends the frame before the last: attack window 0.
        for (int k = 0; k < 1024; ++k) r.frame[0][k] = d(rng) * (k >= 896 && i == 2 ? 8.0f : 1.0f);
        // Short windows are forced in each frame, so the grouping can be checked whatever the
        // entropy of the noise.
        r.step(true);
    }
    EXPECT_EQ(r.wish[0], 2);
    const PsySlot& sl = r.m->slot[0];
    ASSERT_EQ(sl.groupLength[0], 1);  // attack window 0: groups of 1, 1, 3 and 3
    ASSERT_EQ(sl.groupLength[1], 1);
    // Windows 0 and 1 are groups of their own, so nothing is averaged and the ratio is that
    // window's threshold over its energy.
    for (int w = 0; w < 2; ++w)
        for (int j = 0; j < 14; ++j) {
            ASSERT_GT(sl.shortBandEnergy[w][j], 1.0f);
            EXPECT_FLOAT_EQ(sl.shortBandRatio[w][j], sl.shortBandThreshold[w][j] / sl.shortBandEnergy[w][j]);
        }
    // A group of three shares one ratio.
    for (int j = 0; j < 14; ++j) {
        // Windows 2 to 4 form the third group, after the two single ones.
        EXPECT_EQ(sl.shortBandRatio[2][j], sl.shortBandRatio[3][j]);
        EXPECT_EQ(sl.shortBandRatio[2][j], sl.shortBandRatio[4][j]);
    }
    const PsySlotOutput& out = r.m->output[1 - r.m->psyParity][0];
    // The group lengths 1, 1, 3 and 3 add up to the eight windows.
    EXPECT_EQ(out.shortOut[0].groupCount, 4);
    EXPECT_EQ(out.shortOut[0].bandCount, 14);
    EXPECT_GT(out.shortOut[0].pe, 0.0f);
}

// An onset from silence: the first short window that reaches it (window 4,
// whose second half is loud) is coded to a tenth of its own masking
// threshold, as the quiet window before it allows no more. (The coder's
// short thresholds took no account of the quiet before an attack, and the
// pre-echo of an onset from silence stood some 20 dB above ffmpeg's.)
TEST(PsyAnalyse, OnsetWindowTakesTheQuietBeforeIt) {
    ModelRun r(1);
    std::mt19937 rng(5);
    std::normal_distribution<float> d(0.0f, 3000.0f);
    for (int i = 0; i < 4; ++i) {
        // Silent frames, then loud from sample 64 of the last one: the
        // block's short windows 0 to 3 are silent, window 4 is half loud.
        for (int k = 0; k < 1024; ++k) r.frame[0][k] = i == 3 && k >= 64 ? d(rng) : 0.0f;
        r.step(true);
    }
    const PsyModel& m = *r.m;
    const PsySlot& sl = m.slot[0];
    const PsyShortConfig& S = m.shortConfig;
    int compared = 0;
    for (int j = 0, st = 0; j < m.shortBandCount; st += m.shortWidths[j], ++j) {
        // The band's threshold from window 4's own partition thresholds, and
        // whether the quiet before holds every partition of it to a tenth.
        const int n = m.shortWidths[j];
        const bool lowest = st < m.shortMinLineLimit;
        double own = lowest ? 1e30 : 0.0;
        bool held = true;
        for (int k = st; k < st + n; ++k) {
            const int p = S.linePart[k];
            ASSERT_GE(p, 0);
            const float t = sl.shortThreshold[4][p];
            own = lowest ? std::min(own, static_cast<double>(t)) : own + t;
            held = held && sl.shortThreshold[3][p] < 0.1f * t && S.partQuiet[p] < 0.1f * t;
        }
        if (lowest) own *= n;
        if (!held) continue;
        EXPECT_NEAR(sl.shortMaskedThreshold[4][j] / own, 0.1, 1e-4) << j;
        ++compared;
    }
    EXPECT_GE(compared, 8);
}

TEST(PsyStereo, MidSideDecisionPerLongBand) {
    struct Case {
        float gapDb;  // left threshold over right, after the minimum-SNR step
        float sideEnergy;
        int pns, msOff;
        int expected;
    };
    const Case cases[] = {
        {0.0f, 10.0f, 0, 0, 1},      // alike channels, little side: mid/side
        {4.5f, 10.0f, 0, 0, 1},      // within 5 dB
        {5.5f, 10.0f, 0, 0, 0},      // beyond 5 dB
        {0.0f, 10.0f, 1, 0, 0},      // a substituted band stays left/right
        {0.0f, 10.0f, 0, 1, 0},      // mid/side switched off
        {0.0f, 1.0e6f, 0, 0, 0},     // side as loud as the channels: no gain
    };
    for (const Case& c : cases) {
        // Each case gets a new model, so no decision carries over to the next one.
        auto m = model(44100);
        ASSERT_TRUE(psyInit(44100, *m));
        m->settings.msOff = c.msOff;
        const int b = 30;
        PsySlot* s = m->slot;
        for (int i = 0; i < 4; ++i) {
            s[i].pnsUsed[b] = 0;
            s[i].longBandThreshold[b] = 1000.0f;
        }
        s[0].pnsUsed[b] = s[1].pnsUsed[b] = c.pns;
        s[0].longBandEnergy[b] = s[1].longBandEnergy[b] = 1.0e6f;
        // Mid is as loud as either channel. With equal thresholds the side energy decides the
        // gain: 10 lies under the threshold of 1000, while 1.0e6 makes mid and side as costly as
        // left and right.
        s[2].longBandEnergy[b] = 1.0e6f;
        s[3].longBandEnergy[b] = c.sideEnergy;
        // The gap is turned into a power ratio: 4.5 dB gives 2818 against 1000 and 5.5 dB gives
        // 3548, on either side of the 5 dB limit at about 3162.
        s[0].minSnrThreshold[b] = 1000.0f * std::pow(10.0f, 0.1f * c.gapDb);
        s[1].minSnrThreshold[b] = 1000.0f;
        // One group spanning all eight windows gives the second channel a complete grouping before
        // the decision runs.
        s[1].groupCount = 1;
        s[1].groupLength[0] = 8;
        psyMsDecision(*m, 0, 1, 2, 3);
        EXPECT_EQ(s[1].msUsedLong[b], c.expected) << c.gapDb << " " << c.sideEnergy << " " << c.pns << " " << c.msOff;
        // Flags are set in the second channel's slot; the first one's stays clear even when
        // mid/side is chosen.
        EXPECT_EQ(s[0].msUsedLong[b], 0);
    }
}

TEST(PsyAnalyse, MidAndSideBorrowTheirTonality) {
    ModelRun r(2);
    std::mt19937 rng(13);
    std::normal_distribution<float> d(0.0f, 2000.0f);
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 1024; ++k) {
            // Noise on the left and a tone on the right have very different tonality, so copying
            // one channel's values to mid would fail the average checked below.
            r.frame[0][k] = d(rng);
            r.frame[1][k] = 6000.0f * std::sin(0.1f * (1024 * i + k));
        }
        r.step();
        // While the stream is young the smoothing restarts from 0.4.
        if (i == 0) {
            // The old value weighs 0.1 and the new one 0.9. In this first frame the new one sits
            // at its upper limit, chaosMaxLong.
            EXPECT_FLOAT_EQ(r.m->slot[0].chaosLong[100], 0.4f * 0.1f + 0.9f * r.m->settings.chaosMaxLong);
        }
    }
    const PsySlot* s = r.m->slot;
    for (int b = 0; b < r.m->longConfig.bandCount; ++b) {
        // Mid takes the mean of the two channels' values instead of a tonality measured on its own
        // spectrum.
        EXPECT_FLOAT_EQ(s[2].bandChaosEnergy[b], 0.5f * (s[0].bandChaosEnergy[b] + s[1].bandChaosEnergy[b]));
        // Side has the very same tone factor as mid, so the comparison is exact.
        EXPECT_EQ(s[3].toneFactor[b], s[2].toneFactor[b]);
        EXPECT_GT(s[2].longBandThreshold[b], 0.0f);
        EXPECT_GT(s[3].longBandThreshold[b], 0.0f);
    }
}

}  // namespace
