// Rate control: every channel fits its budget whatever the spectrum, a
// silent channel codes zeros, and the search's parts behave as their rules
// say (start gain, gain raise, smoothing conditions).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "element_writer.h"
#include "noiseless.h"
#include "channel_fixture.h"
#include "frame_budget.h"
#include "rate_control.h"

using namespace stream_engine;

namespace {

// Every band's energy from the laid-out spectrum, its threshold the given
// share of it, as the model hands them over.
void bandValues(ChannelCoding& ch, float ratio) {
    for (int b = 0; b < ch.bandCount; ++b) {
        float e = 0.0f;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) e += ch.spectrum[k] * ch.spectrum[k];
        ch.bandEnergy[b] = e;
        ch.bandRatio[b] = ratio;
        ch.bandThreshold[b] = ratio * e;
    }
}

void makeChannel(ChannelCoding& ch, std::mt19937& rng, double level, int maxSfb = 49) {
    const auto& t = longLayout44k(ch, maxSfb);
    std::normal_distribution<float> d(0.0f, 1.0f);
    float spectrum[1024] = {};
    for (int k = 0; k < t.long_offsets[maxSfb]; ++k) spectrum[k] = static_cast<float>(level * d(rng) / (1 + k / 64.0));
    layoutBands(ch, spectrum);
    bandValues(ch, 0.1f);  // thresholds 10 dB below every band's energy
}

// Bits of the channel's individual_channel_stream after the search.
int writtenBits(ChannelCoding& ch) {
    BitWriter counter;
    writeIcs(ch, false, counter);
    return static_cast<int>(counter.bits());
}

// A rate state that gives the channel exactly its budget: no reservoir to
// draw on, the budget as the channel's limit.
RateState fixedBudget(int budget, int complexity) {
    RateState rs;
    setPatiences(rs, complexity);
    rs.targetBitRate = 256000;  // keeps the small values
    rs.channelMaxBits[0] = budget;
    rs.channelBudget[0] = budget;
    rs.channelEstimate[0] = budget;
    return rs;
}

TEST(StreamRateControl, EveryChannelFitsItsBudget) {
    std::mt19937 rng(3);
    const TnsRelief tns;
    for (int trial = 0; trial < 40; ++trial) {
        ChannelCoding ch;
        const double level = std::pow(10.0, 1 + trial % 6);
        makeChannel(ch, rng, level, 10 + trial % 40);
        const int budget = 300 + 97 * (trial % 30);
        RateState rs = fixedBudget(budget, trial % 2 ? 9 : 0);
        rateLoopChannel(ch, rs, 0, budget, 0, tns);
        // global_gain, ics_info and the flags around the counted data.
        EXPECT_LE(writtenBits(ch) - (8 + 11 + 3), budget) << trial;
        for (int b = 0; b < ch.bandCount; ++b) {
            EXPECT_GE(ch.scalefactor[b], 0);
            EXPECT_LE(ch.scalefactor[b], 255);
        }
        // The coded differences stay within the codebook's range.
        int ref = ch.globalGain;
        for (int b = 0; b < ch.bandCount; ++b) {
            if (ch.codebook[b] < 1 || ch.codebook[b] > 11) continue;
            EXPECT_LE(std::abs(ch.scalefactor[b] - ref), 60) << trial << " " << b;
            ref = ch.scalefactor[b];
        }
    }
}

TEST(StreamRateControl, SilenceCodesGain100AndZeros) {
    std::mt19937 rng(1);
    ChannelCoding ch;
    makeChannel(ch, rng, 0.0, 20);
    RateState rs = fixedBudget(1000, 9);
    const int start = rs.startGain[0];
    rateLoopChannel(ch, rs, 0, 1000, 0, TnsRelief{});
    EXPECT_EQ(ch.globalGain, 100);
    for (int b = 0; b < ch.bandCount; ++b) {
        EXPECT_EQ(ch.codebook[b], 0);
        EXPECT_EQ(ch.scalefactor[b], 100);
    }
    EXPECT_EQ(rs.startGain[0], start);  // no search ran
    EXPECT_EQ(writtenBits(ch), 8 + 11 + 3 + 4 + 5);  // one section of book 0
}

TEST(StreamRateControl, FirstEightIterationsAlwaysRun) {
    std::mt19937 rng(8);
    for (int complexity : {0, 9}) {
        for (int trial = 0; trial < 10; ++trial) {
            ChannelCoding ch;
            makeChannel(ch, rng, std::pow(10.0, 1 + trial % 4), 20 + trial);
            RateState rs = fixedBudget(800 + 200 * trial, complexity);
            rateLoopChannel(ch, rs, 0, 800 + 200 * trial, 0, TnsRelief{});
            EXPECT_GE(ch.searchIterations, 8) << complexity << " " << trial;
            // Complexity 0 gives up after its first iterations without improvement.
            if (complexity == 0) {
                EXPECT_LE(ch.searchIterations, 8 + 4 + 2 + 2) << trial;
            }
        }
    }
}

TEST(StreamRateControl, BudgetAdaptation) {
    std::mt19937 rng(6);
    ChannelCoding base;
    makeChannel(base, rng, 3000.0, 45);
    for (int b = 0; b < base.bandCount; ++b) base.bandRatio[b] = 1e-6f;  // noise above the mask everywhere
    {
        // VBR: half the distance to 6000 minus the side bits, then halving steps.
        ChannelCoding ch = base;
        RateState rs = fixedBudget(1000, 9);
        rs.vbrEnabled = true;
        rateLoopChannel(ch, rs, 0, 1000, 0, TnsRelief{});
        // Iteration 1 adds its step; each later one of the first seven (until a
        // mode change ends the adaptation) adds or takes back half the last.
        const int first = (6000 - 2 - 1000) / 2;
        bool reachable = false;
        for (int steps = 0; steps <= 6 && !reachable; ++steps)
            for (int signs = 0; signs < (1 << steps) && !reachable; ++signs) {
                int budget = 1000 + first;
                for (int k = 1; k <= steps; ++k) budget += ((signs >> (k - 1)) & 1 ? 1 : -1) * (first >> k);
                reachable = budget == ch.searchBudget;
            }
        EXPECT_TRUE(reachable) << ch.searchBudget;
        EXPECT_LE(ch.searchBudget, 6000);
    }
    // CBR: without credit the budget does not grow; with credit it grows
    // toward the channel's limit by what the credit holds.
    const struct {
        int credit, budget;
    } cbr[] = {{0, 1000}, {500, 1500}};
    for (const auto& c : cbr) {
        ChannelCoding ch = base;
        RateState rs = fixedBudget(1000, 9);
        rs.channelMaxBits[0] = 4000;
        rs.maxReservoir = 4000;
        rateLoopChannel(ch, rs, 0, 1000, c.credit, TnsRelief{});
        EXPECT_EQ(ch.searchBudget, c.budget) << c.credit;
    }
}

// A fixed mask (the LFE's: each band's noise a fixed share of its own
// energy) over a loud low tone whose leakage lies 60 to 90 dB down in the
// bands above: the leakage is no reason to refine, and the channel stays
// near its floor however much credit the reservoir holds. The tone itself
// keeps its share.
TEST(StreamRateControl, FixedMaskLeavesLeakageFarBelowTheLoudestBand) {
    ChannelCoding ch;
    longLayout44k(ch, 10);
    float spectrum[1024] = {};
    for (int k = 0; k < 4; ++k) spectrum[k] = 3.0e6f * (k == 1 ? 1.0f : 0.4f);
    for (int k = 4; k < 40; ++k)
        spectrum[k] = 3.0e6f * std::pow(10.0f, -(60.0f + 30.0f * static_cast<float>(k - 4) / 36.0f) / 20.0f) *
                      (k % 2 ? 1.0f : -0.7f);
    layoutBands(ch, spectrum);
    bandValues(ch, 0.004f);
    const float tone = ch.bandEnergy[0];
    RateState rs = fixedBudget(0, 9);
    rs.fixedMask[0] = true;
    const int floor = bitFloor(rs, 0);
    rs.channelBudget[0] = rs.channelEstimate[0] = floor;
    rs.channelMaxBits[0] = 2000;
    rs.maxReservoir = 6000;
    rateLoopChannel(ch, rs, 0, floor, 5000, TnsRelief{});
    EXPECT_LE(writtenBits(ch) - (8 + 11 + 3), floor);
    // The tone's band is coded within its share: the error of its lines.
    const double step = std::pow(2.0, 0.25 * (ch.globalGain - 100));
    double noise = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double q = ch.quantized[k], x = std::copysign(std::pow(std::fabs(q), 4.0 / 3.0) * step, q);
        noise += (x - spectrum[k]) * (x - spectrum[k]);
    }
    EXPECT_LT(noise, 0.004 * tone);
}

TEST(StreamRateControl, PatiencesFromComplexity) {
    const int rows[10][3] = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 2, 1}, {4, 2, 1},
                             {4, 3, 1}, {6, 3, 2}, {6, 3, 2}, {8, 10, 12}, {64, 32, 32}};
    for (int c = 0; c < 10; ++c) {
        RateState rs;
        setPatiences(rs, c);
        EXPECT_EQ(rs.searchPatience1, rows[c][0]);
        EXPECT_EQ(rs.searchPatience2, rows[c][1]);
        EXPECT_EQ(rs.searchPatience3, rows[c][2]);
    }
    RateState rs;
    EXPECT_EQ(rs.searchPatience1, 8);
    EXPECT_EQ(rs.searchPatience2, 10);
    EXPECT_EQ(rs.searchPatience3, 16);
    EXPECT_EQ(rs.startGain[0], 180);
    for (int slot : {0, kRateSlots - 1}) {
        EXPECT_EQ(rs.longSideBitHistory[slot][2], 150);
        EXPECT_EQ(rs.shortSideBitHistory[slot][7][0], 250);
    }
}

TEST(StreamRateControl, StartGainIsClampedAndSearched) {
    std::mt19937 rng(5);
    ChannelCoding ch;
    makeChannel(ch, rng, 1000.0, 40);
    // A kept start gain outside 40..200 restarts from 40.
    for (int kept : {250, 10}) {
        ChannelCoding c = ch;
        RateState rs = fixedBudget(2000, 9);
        rs.startGain[0] = kept;
        float absSpectrum[1024], invAllowed[kMaxBands];
        prepareChannel(c, rs, 0, TnsRelief{}, absSpectrum, invAllowed, false);
        EXPECT_EQ(rs.startGain[0], 40) << kept;
        const int bits = searchStartGain(c, rs, 0, 2000);
        EXPECT_GT(bits, 0);
        EXPECT_GE(rs.startGain[0], 0);
        EXPECT_LE(std::abs(rs.startGain[0] - c.globalGain), 4);  // ends next to the last evaluated gain
    }
}

TEST(StreamRateControl, GainRisesUntilTheEstimateFits) {
    std::mt19937 rng(9);
    ChannelCoding ch;
    makeChannel(ch, rng, 3000.0, 45);
    RateState rs = fixedBudget(800, 9);
    float absSpectrum[1024], invAllowed[kMaxBands];
    prepareChannel(ch, rs, 0, TnsRelief{}, absSpectrum, invAllowed, false);
    ch.globalGain = 0;
    raiseGainUntilFits(ch, 800, false);
    EXPECT_LE(ch.quantBits, 800);
    const int fitted = ch.globalGain;
    // One step lower does not fit (or overflows the quantiser).
    ch.globalGain = fitted - 1;
    if (!quantizeChecked(ch, ch.scaledMagnitude, ch.quantized)) {
        for (int b = 0; b < ch.bandCount; ++b) ch.bandDirty[b] = 1;
        EXPECT_GT(countChannelBits(ch, false), 800);
    }
    // A budget no gain can meet stops at 500.
    ch.globalGain = 0;
    raiseGainUntilFits(ch, -1, false);
    EXPECT_EQ(ch.globalGain, 500);
}

TEST(StreamRateControl, BetterQuantizationOrder) {
    // best.sum 0: only a quantisation without positive noise is better.
    EXPECT_EQ(isBetterQuantization(0, 0.0, 0, 0.0, 0, 0, 100, 50), 1);
    EXPECT_EQ(isBetterQuantization(0, 0.0, 0, 0.5, 0, 0, 10, 50), 0);
    // Less positive noise, then fewer bits, then the lower mean log, then mean dB.
    EXPECT_EQ(isBetterQuantization(0, 2.0, 0, 1.0, 0, 0, 90, 50), 1);
    EXPECT_EQ(isBetterQuantization(0, 1.0, 0, 2.0, 0, 0, 10, 50), 0);
    EXPECT_EQ(isBetterQuantization(0, 1.0, 0, 1.0, 5, 0, 40, 50), 1);
    EXPECT_EQ(isBetterQuantization(0, 1.0, 0, 1.0, -1, 0, 60, 50), 1);
    EXPECT_EQ(isBetterQuantization(0, 1.0, 0, 1.0, 1, 0, 60, 50), 0);
    EXPECT_EQ(isBetterQuantization(1.0, 1.0, 0.5, 1.0, 0, 0, 50, 50), 1);
    EXPECT_EQ(isBetterQuantization(1.0, 1.0, 1.5, 1.0, 0, 0, 50, 50), 0);
}

TEST(StreamRateControl, SideBitsEnterTheirChannelsHistory) {
    std::mt19937 rng(2);
    ChannelCoding ch;
    makeChannel(ch, rng, 500.0, 30);
    RateState rs = fixedBudget(1500, 9);
    rateLoopChannel(ch, rs, 0, 1500, 0, TnsRelief{});
    BitWriter section, scalefactors;
    ChannelCoding copy = ch;
    const int side = writeSectionData(copy, section) + writeScalefactorData(copy, scalefactors);
    EXPECT_EQ(rs.longSideBitHistory[0][0], 150);
    EXPECT_EQ(rs.longSideBitHistory[0][1], 150);
    EXPECT_EQ(rs.longSideBitHistory[0][2], side);  // no TNS data in this frame
    // The history is the channel's own: the estimate of a quiet channel
    // beside a busy one (an LFE, a centre between syllables) takes its own
    // side bits, not those its neighbours last needed.
    ASSERT_NE(side, 150);
    ChannelCoding quiet[2];
    for (auto& q : quiet) {
        q.windowSequence = 0;
        q.maxSfb = q.bandCount = q.groupCount = q.groupLength[0] = 1;
    }
    ChannelCoding* channels[2] = {&quiet[0], &quiet[1]};
    rs.channelCount = 2;
    rs.meanBitsPerFrame = 3300;  // the even share: 1000 / 2
    rs.maxReservoir = 6000;
    rs.reservoirHalf = 3000;
    rs.vbrEnabled = true;
    frameBitBudget(rs, channels, 0, rs.maxReservoir, nullptr);
    EXPECT_EQ(rs.channelEstimate[0], 500 + (150 + 150 + side) / 3);
    EXPECT_EQ(rs.channelEstimate[1], 500 + 150);
}

}  // namespace

// One round of raises per mode, at the amplification ceilings: mode 1 keeps a
// raise to at most 58, mode 2 raises only a band at most 58 (to 59, passing
// over and silencing one at 59), mode 3 keeps a raise to at most 59 and stops
// once the raised noise reaches the root of the noise sum.
TEST(StreamRateControl, RaiseRoundCeilingsPerMode) {
    struct Case {
        int mode;
        int amp[4];
        float noise[4];
        double sum;
        int nmr;
        std::vector<int> raised;
    };
    const Case cases[] = {
        {1, {57, 58, 0, 0}, {5, 5, 1, 0}, 11, 3, {0}},
        {1, {10, 10, 10, 10}, {1, 1, 1, 0}, 3, 3, {}},  // no band above the average
        {2, {59, 58, 0, 0}, {9, 5, 1, 0}, 15, 3, {1}},
        {2, {59, 59, 0, 0}, {9, 5, 0, 0}, 14, 2, {}},
        {3, {59, 58, 0, 0}, {9, 5, 1, 0}, 1e6, 3, {1, 2}},
        {3, {0, 0, 0, 0}, {9, 5, 1, 0}, 16, 3, {0}},
    };
    for (const Case& c : cases) {
        ChannelCoding ch;
        ch.bandCount = 4;
        for (int b = 0; b < 4; ++b) ch.scalefactor[b] = c.amp[b], ch.bandNoise[b] = c.noise[b];
        ScalefactorSteps steps;
        steps.reset(ch.scalefactor, 4, 200);
        struct Ctx {
            ChannelCoding* ch;
            ScalefactorSteps* steps;
            std::vector<int> raised;
        } ctx{&ch, &steps, {}};
        const bool any = raiseRound(ch, c.mode, c.sum, c.nmr, steps, [](void* p, int b) {
            auto& x = *static_cast<Ctx*>(p);
            x.ch->scalefactor[b] += 1;
            x.steps->raised(b);
            x.raised.push_back(b);
        }, &ctx);
        EXPECT_EQ(ctx.raised, c.raised) << "mode " << c.mode;
        EXPECT_EQ(any, !c.raised.empty()) << "mode " << c.mode;
        for (int b = 0; b < 4; ++b) EXPECT_LE(ch.scalefactor[b], c.mode == 1 ? 58 : 59) << "mode " << c.mode;
        if (c.mode == 2) {
            EXPECT_EQ(ch.bandNoise[0], 0.0f);  // the band at the ceiling is passed over
        }
    }
}

// The closing smoothing pulls a band's amplification toward its neighbours
// under the gain the search left; a band made finer stays within the escape
// range, so its coded values still carry its level (a clipped loud band came
// out several dB low). A band far from the limit is smoothed as before.
TEST(StreamRateControl, SmoothingKeepsAFinerBandWithinTheEscapeRange) {
    for (const float peak : {1.0e6f, 1.0e3f}) {
        ChannelCoding ch;
        longLayout44k(ch, 4);
        float spectrum[1024] = {};
        layoutBands(ch, spectrum);
        const int32_t amp[4] = {-10, -30, -10, -10};
        for (int b = 0; b < ch.bandCount; ++b) {
            const int lo = ch.bandOffset[b];
            for (int k = lo; k < ch.bandOffset[b + 1]; ++k) ch.scaledMagnitude[k] = 1.0f, ch.lineSign[k] = 1;
            if (b == 1) ch.scaledMagnitude[lo] = peak;
            ch.bandPeak[b] = b == 1 ? peak : 1.0f;
            ch.scalefactor[b] = amp[b];
            ch.codebook[b] = 5;
            scaleBand(ch, ch.scaledMagnitude, b, gainUp(amp[b]));
        }
        // The search's gain puts band 1 at about 4000.
        ch.globalGain = 0;
        while (gainDown(ch.globalGain + 30) * peak > 4000.0f) ++ch.globalGain;
        smoothScalefactors(ch, 0.5f, nullptr, ch.scaledMagnitude);
        quantizeFinal(ch, ch.scaledMagnitude);
        const int sf = ch.scalefactor[1];
        EXPECT_GT(sf, -30) << peak;
        const int coded = ch.quantizedMagnitude[ch.bandOffset[1]];
        EXPECT_LT(coded, kMaxQuant) << peak;
        EXPECT_NEAR(coded, gainDown(ch.globalGain - sf) * peak, 1.0) << peak << " at amplification " << sf;
        if (peak < 1.0e4f) {
            EXPECT_EQ(sf, -20);  // (-10 - 10) / 2 / 2 + (-30) / 2
        }
    }
}
