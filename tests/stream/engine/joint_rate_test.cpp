// The joint rate control: start amplifications from the thresholds, the
// bounds of the lowering and raising phases, marks, tie rule and budgets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "aac_tables/aac_tables.h"
#include "channel_fixture.h"
#include "engine_math.h"
#include "frame_budget.h"
#include "joint_rate.h"

using namespace stream_engine;

namespace {

// A long channel whose bands have thresholds spread over the allocation's
// range; seed picks the values.
void jointChannel(ChannelCoding& ch, unsigned seed, int maxSfb = 40) {
    const auto& t = longLayout44k(ch, maxSfb);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float spectrum[1024] = {};
    for (int k = 0; k < t.long_offsets[maxSfb]; ++k) spectrum[k] = 1000.0f * (u(rng) - 0.5f);
    layoutBands(ch, spectrum);
    for (int b = 0; b < ch.bandCount; ++b) {
        ch.bandThreshold[b] = std::pow(10.0f, 1.0f + 6.0f * u(rng));
        ch.bandRatio[b] = 0.01f + 0.2f * u(rng);
        ch.bandEnergy[b] = ch.bandThreshold[b] / ch.bandRatio[b];
    }
    for (int k = 0; k < ch.codedLines; ++k) ch.scaledMagnitude[k] = std::pow(std::fabs(ch.spectrum[k]), 0.75f);
}

QuietWeights flatWeights() {
    QuietWeights q;
    for (float& w : q.longWeight) w = 1.0f;
    for (float& w : q.shortWeight) w = 1.0f;
    return q;
}

// The allocation's start values as its rules give them.
struct Start {
    int a[kMaxBands];
    double pe = 0;
};
Start startOf(const ChannelCoding& ch) {
    Start s;
    for (int b = 0; b < ch.bandCount; ++b) {
        float t = ch.noiseBand[b] ? 0.0f : ch.bandThreshold[b];
        const float r = ch.noiseBand[b] ? 1.0f : ch.bandRatio[b];
        if (t != 0.0f && t < 1.0f) t = 1.0f;
        s.a[b] = std::clamp(t > 1.0f ? energyToScalefactor(t) : 0, -80, 0);
        const float g = quantTables().halfStepPower[-s.a[b]];
        const float h = t != 0.0f ? g / t : 1.0f;
        const float x = h != 0.0f ? h * r : r;
        if (x != 0.0f && x < 1.0f && ch.bandEnergy[b] > 1.0f && !ch.noiseBand[b])
            s.pe += static_cast<float>(ch.bandWidth[b] * (fastLn(static_cast<float>(1.0 / x)) * 1.442695f));
    }
    return s;
}
int clamped(double pe) { return std::clamp(static_cast<int>(peToBits(pe)), 300, 6000); }

struct Frame {
    std::unique_ptr<ChannelCoding> ch[2] = {std::make_unique<ChannelCoding>(), std::make_unique<ChannelCoding>()};
    ChannelCoding* ptr[2] = {ch[0].get(), ch[1].get()};
    std::unique_ptr<JointWork> work = std::make_unique<JointWork>();
    RateState rs;
    QuietWeights quiet = flatWeights();
    Frame(unsigned a, unsigned b) {
        jointChannel(*ch[0], a);
        jointChannel(*ch[1], b);
        rs.channelCount = 2;
    }
    void allocate(int total) {
        rs.frameBudgetTotal = total;
        jointScalefactorAllocation(rs, *work, ptr, nullptr, quiet);
    }
};

TEST(StreamJointRate, EqualEstimateKeepsTheStartAmplifications) {
    Frame f(1, 2);
    const Start s0 = startOf(*f.ch[0]), s1 = startOf(*f.ch[1]);
    const float S = static_cast<float>(clamped(s0.pe)) + static_cast<float>(clamped(s1.pe));
    f.allocate(static_cast<int>(S));
    for (int b = 0; b < f.ch[0]->bandCount; ++b) {
        EXPECT_EQ(f.ch[0]->scalefactor[b], std::max(s0.a[b], -72)) << b;
        EXPECT_EQ(f.ch[1]->scalefactor[b], std::max(s1.a[b], -72)) << b;
    }
    EXPECT_NEAR(f.rs.channelBudget[0], clamped(s0.pe), 1);
    EXPECT_NEAR(f.rs.channelBudget[1], clamped(s1.pe), 1);
}

TEST(StreamJointRate, PhasesKeepTheirBounds) {
    for (int total : {0, 1000000}) {
        Frame f(3, 4);
        f.ch[0]->noiseBand[5] = 1;
        f.ch[0]->bandThreshold[7] = 0.5f;  // at most 1 after the adjustments: never moves
        f.ch[1]->bandThreshold[9] = 1e30f;  // starts at -80
        const Start s0 = startOf(*f.ch[0]), s1 = startOf(*f.ch[1]);
        ASSERT_EQ(s1.a[9], -80);
        f.allocate(total);
        const JointWork& w = *f.work;
        for (int c = 0; c < 2; ++c) {
            const Start& s = c ? s1 : s0;
            for (int b = 0; b < f.ch[c]->bandCount; ++b) {
                const int a = w.amplification[c][b];
                if (total == 0) {
                    EXPECT_GE(a, std::max(s.a[b] - 8, -80)) << c << " " << b;
                    EXPECT_LE(a, s.a[b]);
                } else {  // raising
                    EXPECT_LE(a, std::min(s.a[b] + 5, 0)) << c << " " << b;
                    EXPECT_GE(a, s.a[b]);
                }
                EXPECT_GE(f.ch[c]->scalefactor[b], -72);
                EXPECT_LE(f.ch[c]->scalefactor[b], 0);
            }
            EXPECT_GE(f.rs.channelBudget[c], 300);
            EXPECT_LE(f.rs.channelBudget[c], 6000);
        }
        EXPECT_EQ(w.amplification[0][5], 0);   // a noise band stays
        EXPECT_EQ(w.bandPe[0][5], 0.0f);        // and has no entropy
        EXPECT_EQ(w.amplification[0][7], 0);
        if (total > 0) {
            EXPECT_EQ(w.amplification[1][9], -80);  // never chosen for raising
        }
    }
}

TEST(StreamJointRate, BandAtTheFloorStallsTheLowering) {
    Frame f(10, 11);
    // Band 0 of the first channel starts at -80 with its bound at -80 and
    // the smallest weighted ratio of all: chosen again and again without
    // effect, until 49 steps without a drop end the phase.
    f.ch[0]->bandThreshold[0] = 1e30f;
    const Start s0 = startOf(*f.ch[0]), s1 = startOf(*f.ch[1]);
    ASSERT_EQ(s0.a[0], -80);
    f.allocate(0);
    for (int b = 0; b < f.ch[0]->bandCount; ++b) EXPECT_EQ(f.work->amplification[0][b], s0.a[b]) << b;
    for (int b = 0; b < f.ch[1]->bandCount; ++b) EXPECT_EQ(f.work->amplification[1][b], s1.a[b]) << b;
    EXPECT_EQ(f.ch[0]->scalefactor[0], -72);  // the channel's limit
}

TEST(StreamJointRate, EqualCandidatesChangeTheLowerSlot) {
    Frame f(5, 5);  // the same channel twice
    const Start s = startOf(*f.ch[0]);
    const float S = 2.0f * static_cast<float>(clamped(s.pe));
    f.allocate(static_cast<int>(S) - 1);
    int changed[2] = {};
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < f.ch[c]->bandCount; ++b) changed[c] += f.work->amplification[c][b] != s.a[b];
    EXPECT_GT(changed[0], 0);
    EXPECT_LE(changed[1], changed[0]);
    EXPECT_EQ(changed[1], 0);
}

TEST(StreamJointRate, BudgetsWithAndWithoutSbr) {
    for (bool sbr : {false, true}) {
        Frame f(6, 7);
        f.rs.sbrEnabled = sbr;
        f.allocate(100000);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(f.rs.channelBudget[c], sbr ? 4500 : 6000);
        }
        Frame g(6, 7);
        g.rs.sbrEnabled = sbr;
        g.allocate(0);
        for (int c = 0; c < 2; ++c) EXPECT_GE(g.rs.channelBudget[c], 300);
    }
}

TEST(StreamJointRate, GainSearchEndsNextToItsLastEvaluation) {
    Frame f(8, 9);
    ChannelCoding& ch = *f.ch[0];
    f.allocate(0);
    ch.globalGain = 60;
    for (int b = 0; b < ch.bandCount; ++b) {
        ch.bandDirty[b] = 1;
        float peak = 0.0f;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) peak = std::max(peak, ch.scaledMagnitude[k]);
        ch.bandPeak[b] = peak;  // the search's overflow check uses the peak before amplification
        ch.bandActive[b] = peak > 0.0f;
    }
    const int bits = searchGainJoint(ch, 600, false);
    ASSERT_GT(ch.globalGain, 0) << bits;
    // 64 + 32 + ... + 1 = 127 at most either way, never below 0.
    EXPECT_GE(ch.globalGain, 0);
    EXPECT_LE(ch.globalGain, 60 + 127);
    const int g = ch.globalGain;
    // The last evaluation was one step away, on the side its count sent it.
    ch.globalGain = bits > 600 ? g - 1 : g + 1;
    for (int b = 0; b < ch.bandCount; ++b) ch.bandDirty[b] = 1;
    ASSERT_EQ(quantizeChecked(ch, ch.scaledMagnitude, ch.quantized), 0);
    EXPECT_EQ(countChannelBits(ch, false), bits);
}

}  // namespace
