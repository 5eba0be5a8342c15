// The frame bit budget: the reserve rules, the shortfall spread and its
// five-frame memory, the underspend shares, the clamps, and the scaling of
// the thresholds toward the entropy each budget pays for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "frame_budget.h"

using namespace stream_engine;

namespace {

// A long channel of one band whose perceptual entropy is lines x log2(1/ratio).
void channelWithPe(ChannelCoding& ch, float lines, float ratio) {
    ch = ChannelCoding{};
    ch.windowSequence = 0;
    ch.maxSfb = 1;
    ch.bandCount = 1;
    ch.groupCount = 1;
    ch.groupLength[0] = 1;
    ch.bandEnergy[0] = 1e6f;
    ch.peLineCount[0] = lines;
    ch.bandRatio[0] = ratio;
    ch.bandThreshold[0] = 1e6f * ratio;
}

struct Frame {
    ChannelCoding ch[2];
    ChannelCoding* ptr[2] = {&ch[0], &ch[1]};
    RateState rs;
    explicit Frame(int mean = 3000, int maxReservoir = 6000, bool vbr = true) {
        rs.channelCount = 2;
        rs.meanBitsPerFrame = mean;
        rs.maxReservoir = maxReservoir;
        rs.reservoirHalf = maxReservoir / 2;
        rs.vbrEnabled = vbr;
        for (auto& c : ch) channelWithPe(c, 0.0f, 2.0f);  // no entropy: the even share
    }
    void run(int fill) { frameBitBudget(rs, ptr, fill, rs.maxReservoir, nullptr); }
};

TEST(StreamFrameBudget, PeToBitsAndChannelPe) {
    EXPECT_DOUBLE_EQ(peToBits(100.0), 24.0 * 10.0 + 60.0);
    ChannelCoding ch;
    channelWithPe(ch, 40.0f, 0.25f);
    RateState rs;
    EXPECT_NEAR(channelPe(ch, rs, true), 80.0, 0.01);
    EXPECT_EQ(ch.peAudible[0], 1);
    // Noise-substitution candidates count nothing while substitution is on,
    // nor bands of energy 1 or less, nor ratios outside (0, 1).
    ch.pnsBand[0] = 1;
    rs.pnsEnabled = true;
    EXPECT_EQ(channelPe(ch, rs, false), 0.0);
    rs.pnsEnabled = false;
    ch.bandEnergy[0] = 1.0f;
    EXPECT_EQ(channelPe(ch, rs, false), 0.0);
    ch.bandEnergy[0] = 2.0f;
    ch.bandRatio[0] = 1.0f;
    EXPECT_EQ(channelPe(ch, rs, false), 0.0);
    // A short group of three windows counts its bands in each of them
    // (energies and line counts lie window by window, ratios group by group).
    ChannelCoding s;
    channelWithPe(s, 8.0f, 0.5f);
    s.windowSequence = 2;
    s.groupCount = 1;
    s.groupLength[0] = 3;
    for (int w = 1; w < 3; ++w) s.bandEnergy[w] = 1e6f, s.peLineCount[w] = 8.0f;
    EXPECT_NEAR(channelPe(s, rs, false), 24.0, 0.01);
    // A transient in a later window of a group is counted with its group's
    // ratio, whatever the group's first window holds.
    ChannelCoding t;
    channelWithPe(t, 0.0f, 0.5f);
    t.windowSequence = 2;
    t.groupCount = 2;
    t.groupLength[0] = t.groupLength[1] = 4;
    t.bandEnergy[0] = 0.0f;
    t.bandRatio[1] = 0.125f;
    t.bandEnergy[6] = 1e6f;
    t.peLineCount[6] = 10.0f;
    EXPECT_NEAR(channelPe(t, rs, true), 30.0, 0.01);
    EXPECT_EQ(t.peAudible[0], 0);
    EXPECT_EQ(t.peAudible[1], 1);
}

TEST(StreamFrameBudget, EmptyReservoirIsLow) {
    Frame f;  // mean 3000: each estimate is 909 / 2 + 150 = 604
    f.run(0);
    EXPECT_EQ(f.rs.channelEstimate[0], 604);
    // Allowance h = mean - min(max(extra, 0.4 H), max(mean / 20, 80)) = 2850.
    EXPECT_EQ(f.rs.channelMaxBits[0], 604 + 2850 - 1208);
    // Underspent, and the reservoir would end far below its size: nothing extra.
    EXPECT_EQ(f.rs.channelBudget[0], 604);
    EXPECT_EQ(f.rs.frameBudgetTotal, 1208);
    EXPECT_EQ(f.rs.shortfallHistory[4], 0);
    EXPECT_FLOAT_EQ(f.rs.reservoirFill, 0.0f);
    // Low means a negative fill too.
    Frame g;
    g.run(-500);
    EXPECT_EQ(g.rs.channelMaxBits[0], f.rs.channelMaxBits[0]);
}

// The reserve rules follow the frame: a short window in any channel lets it
// draw on the reservoir as a short frame, and only a frame of long windows
// counts as low on reserve below half the reservoir.
TEST(StreamFrameBudget, AnyShortChannelMakesTheFrameShort) {
    struct Case {
        bool short0, short1;
        int allowance;
    };
    // mean 3000, fill 2000 (below half of 6000): short h = 3000 + min(2000,
    // 900, 750); long and low h = 3000 - min(max(extra, 0), 150).
    const Case cases[] = {{false, false, 2850}, {true, false, 3750}, {false, true, 3750}, {true, true, 3750}};
    for (const Case& c : cases) {
        Frame f;
        f.ch[0].windowSequence = c.short0 ? 2 : 0;
        f.ch[1].windowSequence = c.short1 ? 2 : 0;
        f.run(2000);
        const int sum = f.rs.channelEstimate[0] + f.rs.channelEstimate[1];
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(f.rs.channelMaxBits[i], f.rs.channelEstimate[i] + c.allowance - sum) << c.short0 << c.short1;
    }
}

// An attack at a low rate (a mean of 687 bits, a reservoir of 6144) whose
// entropy asks for about three mean frames gets them while the reservoir holds
// that much above its half; at or below the half it keeps the allowance of
// 0.3 of a mean frame. (Held to that allowance whatever the fill, an onset
// from silence came out with a pre-echo some 20 dB above ffmpeg's.)
TEST(StreamFrameBudget, AnAttackSpendsTheReservoirAboveItsHalf) {
    struct Case {
        int fill, allowance;  // h beyond the mean; 0: the whole estimate
    };
    const Case cases[] = {{6144, 0}, {20000, 0}, {4000, 4000 - 3072}, {3072, 206}, {1000, 206}};
    for (const Case& c : cases) {
        Frame f(687, 6144, false);
        f.rs.channelCount = 1;
        channelWithPe(f.ch[0], 100.0f, 1.0f / 65536.0f);  // PE 1600: 1920 bits and the side bits
        f.ch[0].windowSequence = 2;
        f.run(c.fill);
        const int estimate = f.rs.channelEstimate[0];
        ASSERT_GT(estimate, 687 + 1000);
        EXPECT_EQ(f.rs.channelBudget[0], c.allowance ? 687 + c.allowance : estimate) << c.fill;
    }
}

TEST(StreamFrameBudget, ShortfallIsSpreadAndRememberedForFiveFrames) {
    Frame f;
    for (auto& c : f.ch) channelWithPe(c, 600.0f, 1.0f / 64.0f);  // PE 3600 each
    f.run(6000);  // full reservoir, long frame: h = 3000 + min(6000, 666, 600) = 3600
    const int est = f.rs.channelEstimate[0];
    const int sum = 2 * est;
    ASSERT_GT(sum, 3600);
    EXPECT_EQ(f.rs.shortfallHistory[4], sum - 3600);
    // s = sum - h, limited so that the frame takes at most lim = 600 beyond the mean.
    int s = sum - 3600;
    if ((3000 - sum) + s - 600 > 0) s = sum + 600 - 3000;
    EXPECT_EQ(f.rs.channelBudget[0], std::min(est - s / 2, 6100));
    EXPECT_EQ(f.rs.channelMaxBits[1], f.rs.channelBudget[1]);
    // The next five frames still see it (H = 0.2 x the sum of the history).
    const int remembered = sum - 3600;
    for (auto& c : f.ch) channelWithPe(c, 0.0f, 2.0f);
    for (int frame = 0; frame < 5; ++frame) {
        int total = 0;
        for (int v : f.rs.shortfallHistory) total += v;
        EXPECT_EQ(total, remembered) << frame;
        f.run(6000);
    }
    for (int v : f.rs.shortfallHistory) EXPECT_EQ(v, 0);
}

TEST(StreamFrameBudget, ShortfallIsSharedInProportionToTheEstimates) {
    // One channel with much entropy beside one with little: each gives up its
    // estimate's share of the shortfall, so the small one keeps the same part
    // of its need as the large one instead of dropping to the floor.
    Frame f(3000, 6000, true);
    channelWithPe(f.ch[0], 900.0f, 1.0f / 256.0f);  // PE 7200
    channelWithPe(f.ch[1], 120.0f, 1.0f / 16.0f);   // PE 480
    f.run(6000);
    const int e0 = f.rs.channelEstimate[0], e1 = f.rs.channelEstimate[1], sum = e0 + e1;
    int s = sum - 3600;
    if ((3000 - sum) + s - 600 > 0) s = sum + 600 - 3000;
    ASSERT_GT(s, 1000);
    EXPECT_EQ(f.rs.channelBudget[0], e0 - static_cast<int>(static_cast<int64_t>(s) * e0 / sum));
    EXPECT_EQ(f.rs.channelBudget[1], e1 - static_cast<int>(static_cast<int64_t>(s) * e1 / sum));
    EXPECT_GT(f.rs.channelBudget[1], 300);
}

TEST(StreamFrameBudget, FloorLiftIsGivenBackAtConstantRate) {
    // Its share of the shortfall would leave the second channel (no entropy,
    // estimate 168 + 150) below 300; the floor lifts it and the first channel
    // gives that back, so the frame stays within its allowance.
    for (bool vbr : {false, true}) {
        Frame f(1114, 10240, vbr);
        channelWithPe(f.ch[0], 400.0f, 1.0f / 16.0f);
        f.run(0);
        ASSERT_GT(f.rs.shortfallHistory[4], 0);
        EXPECT_EQ(f.rs.channelBudget[1], 300) << vbr;
        const int total = f.rs.channelBudget[0] + f.rs.channelBudget[1];
        if (vbr) {
            EXPECT_GT(total, f.rs.frameBudgetTotal);  // a variable rate keeps the floor on top
        } else {
            EXPECT_EQ(total, f.rs.frameBudgetTotal);
            EXPECT_GE(f.rs.channelMaxBits[0], f.rs.channelBudget[0]);
        }
    }
}

TEST(StreamFrameBudget, UnderspendShares) {
    // mean 3000, estimates 604 each (sum 1208, underspend 1792), reservoir 6000.
    struct Expect {
        int fill, budget;
    };
    const Expect expect[] = {{4000, 604 + ((6000 - 4000) + 1792) / 2},  // would end 208 below full: its room
                             {3600, 604},                               // 608 below: nothing extra
                             {5000, 604 + (1792 + 5000 - 6000) / 2}};   // would overflow: the overflow
    for (const Expect& e : expect) {
        Frame f;
        f.rs.reservoirHalf = 3000;
        f.run(e.fill);
        EXPECT_EQ(f.rs.channelBudget[0], e.budget) << e.fill;
        EXPECT_EQ(f.rs.channelBudget[1], e.budget) << e.fill;
    }
}

TEST(StreamFrameBudget, BudgetsStayWithinTheirRange) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        Frame f(200 + static_cast<int>(rng() % 6000), static_cast<int>(rng() % 12000), trial % 2 == 0);
        for (auto& c : f.ch) channelWithPe(c, static_cast<float>(rng() % 3000), 1.0f / (1 + rng() % 1000));
        if (trial % 3 == 0) f.ch[1].windowSequence = 2;
        f.run(static_cast<int>(rng() % 20000) - 1000);
        for (int c = 0; c < 2; ++c) {
            EXPECT_GE(f.rs.channelBudget[c], 300) << trial;
            EXPECT_LE(f.rs.channelBudget[c], 6100) << trial;
            EXPECT_GE(f.rs.channelMaxBits[c], 300) << trial;
            EXPECT_LE(f.rs.channelMaxBits[c], 6100) << trial;
        }
    }
}

TEST(StreamFrameBudget, ConstantRateScalesThresholdsTowardTheBudget) {
    for (bool vbr : {true, false}) {
        Frame f(3000, 6000, vbr);
        for (auto& c : f.ch) channelWithPe(c, 300.0f, 0.1f);
        f.rs.lineLimitLong = 1024;
        const float before = f.ch[0].bandRatio[0];
        RateState rs;
        const double pe0 = channelPe(f.ch[0], rs, false);
        f.run(6000);
        if (vbr) {
            // Neither the scaling nor the entropy cap of the limit.
            EXPECT_EQ(f.ch[0].bandRatio[0], before);
            continue;
        }
        const double target = [&] {
            const double b = 1.2 * f.rs.channelBudget[0] + 576.0;
            const double B = f.rs.channelBudget[0];
            return (b - std::sqrt(b * b - 1.44 * B * B)) / 0.72;
        }();
        const double pe = channelPe(f.ch[0], rs, false);
        EXPECT_NE(f.ch[0].bandRatio[0], before);
        EXPECT_LT(std::fabs(pe - target), std::fabs(pe0 - target));
        EXPECT_FLOAT_EQ(f.ch[0].bandThreshold[0] / f.ch[0].bandRatio[0], 1e6f);  // both scaled alike
    }
}

TEST(StreamFrameBudget, FixedMaskChannelIsHeldToItsFloorAndLeavesTheSurplus) {
    // At a constant rate with room to spare, a channel whose mask is fixed
    // (the LFE) gets its own floor of 150 bits whatever its entropy, keeps
    // its thresholds, and the full-range channel gets what it leaves.
    int fullRange[2] = {};
    for (bool fixed : {false, true}) {
        Frame f(5000, 6000, false);
        channelWithPe(f.ch[0], 300.0f, 0.1f);
        channelWithPe(f.ch[1], 300.0f, 0.1f);
        f.rs.fixedMask[1] = fixed;
        f.run(5000);
        fullRange[fixed] = f.rs.channelBudget[0];
        if (!fixed) {
            EXPECT_GE(f.rs.channelBudget[1], 300);
            continue;
        }
        EXPECT_EQ(f.rs.channelBudget[1], 150);
        EXPECT_EQ(f.ch[1].bandRatio[0], 0.1f);
        EXPECT_FLOAT_EQ(f.ch[1].bandThreshold[0], 1e6f * 0.1f);
    }
    // Estimates 1505 each, surplus 990: halved, or all to the one channel.
    EXPECT_EQ(fullRange[0], 1505 + 495);
    EXPECT_EQ(fullRange[1], 1505 + 990);
}

}  // namespace
