// Rate control: every channel fits its budget whatever the spectrum, the
// joint search fits the frame budget with one noise-to-threshold relation,
// and a silent channel codes zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "aac_tables/aac_tables.h"
#include "element_writer.h"
#include "noiseless.h"
#include "psy_model.h"
#include "rate_control.h"

using namespace stream_engine;

namespace {

struct Channel {
    ChannelCoding ch;
    BandPsy psy;
    RateWork work;
    TnsRelief tns;
};

void makeChannel(Channel& c, std::mt19937& rng, double level, int maxSfb = 49) {
    const auto& t = aac_tables::swb_tables[4];
    c.ch = ChannelCoding{};
    c.ch.windowSequence = 0;
    c.ch.numSwb = t.num_swb_long;
    for (int b = 0; b <= c.ch.numSwb; ++b) c.ch.swbOffset[b] = t.long_offsets[b];
    c.ch.maxSfb = maxSfb;
    std::normal_distribution<float> d(0.0f, 1.0f);
    float spectrum[1024] = {};
    for (int k = 0; k < t.long_offsets[maxSfb]; ++k) spectrum[k] = static_cast<float>(level * d(rng) / (1 + k / 64.0));
    layoutBands(c.ch, spectrum);
    // Thresholds 10 dB below every band's energy, as the model hands them over.
    static PsySlotOutput model{};
    for (float& r : model.longOut.ratio) r = 0.1f;
    bandPsyFromModel(c.ch, model, c.psy);
}

int writtenDataBits(ChannelCoding& ch) {
    buildCodeList(ch);
    BitWriter counter;
    writeIcs(ch, false, counter);
    return static_cast<int>(counter.bits());
}

TEST(StreamRateControl, EveryChannelFitsItsBudget) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 60; ++trial) {
        Channel c;
        const double level = std::pow(10.0, 1 + trial % 6);
        makeChannel(c, rng, level, 10 + trial % 40);
        const int budget = 150 + 97 * (trial % 30);
        const RateResult r = rateLoopChannel(c.ch, c.psy, budget, trial % 2 ? 64 : 0, c.tns, false, c.work);
        EXPECT_LE(r.bits, std::max(budget, 60)) << trial;
        EXPECT_EQ(r.bits, countDataBits(c.ch)) << trial;
        // global_gain, ics_info and the flags around the counted data.
        EXPECT_EQ(writtenDataBits(c.ch), r.bits + 8 + 11 + 3) << trial;
        for (int b = 0; b < c.ch.bandCount; ++b) {
            EXPECT_GE(c.ch.scalefactor[b], 0);
            EXPECT_LE(c.ch.scalefactor[b], 255);
        }
    }
}

TEST(StreamRateControl, SilenceCodesZeros) {
    std::mt19937 rng(1);
    Channel c;
    makeChannel(c, rng, 0.0, 20);
    const RateResult r = rateLoopChannel(c.ch, c.psy, 1000, 64, c.tns, false, c.work);
    EXPECT_EQ(c.ch.globalGain, 100);
    for (int b = 0; b < c.ch.bandCount; ++b) EXPECT_EQ(c.ch.codebook[b], 0);
    EXPECT_EQ(r.bits, 4 + 5);  // one section of book 0
}

TEST(StreamRateControl, JointSearchFitsTheFrameAndTreatsEqualChannelsAlike) {
    std::mt19937 rng(7);
    Channel a, b, silent;
    makeChannel(a, rng, 1000.0);
    std::mt19937 same(7);
    makeChannel(b, same, 1000.0);  // the same spectrum
    makeChannel(silent, rng, 0.0, 20);
    ChannelCoding* chans[3] = {&a.ch, &b.ch, &silent.ch};
    const BandPsy* psy[3] = {&a.psy, &b.psy, &silent.psy};
    const TnsRelief tns[3] = {a.tns, b.tns, silent.tns};
    RateWork* work[3] = {&a.work, &b.work, &silent.work};
    for (int frameBudget : {600, 2000, 6000}) {
        const int used = rateLoopJoint(chans, psy, tns, false, work, 3, frameBudget, 6144 - 200, 16);
        EXPECT_LE(used, frameBudget + 9) << frameBudget;  // the silent channel's section
        EXPECT_EQ(a.ch.globalGain, b.ch.globalGain) << frameBudget;
        EXPECT_EQ(countDataBits(a.ch), countDataBits(b.ch)) << frameBudget;
        for (int i = 0; i < silent.ch.bandCount; ++i) EXPECT_EQ(silent.ch.codebook[i], 0);
    }
}

}  // namespace
