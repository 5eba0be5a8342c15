// Mid/side coding of a pair in the coder: which bands take the model's
// choice, and what the chosen bands become.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine_helpers.h"
#include "filter_bank.h"
#include "rate_control.h"
#include "stereo_coding.h"

using namespace stream_engine;

namespace {

void longChannel(ChannelCoding& ch, int maxSfb, float scale) {
    ch = ChannelCoding{};
    ch.windowSequence = ONLY_LONG;
    ch.numSwb = 49;
    for (int b = 0; b <= 49; ++b) ch.swbOffset[b] = 4 * b;  // equal widths are enough here
    ch.maxSfb = maxSfb;
    float spectrum[1024] = {};
    for (int k = 0; k < 4 * maxSfb; ++k) spectrum[k] = scale * static_cast<float>(k % 7 + 1);
    layoutBands(ch, spectrum);
}

struct Pair {
    ChannelCoding left, right;
    std::unique_ptr<PsySlotOutput> flags = std::make_unique<PsySlotOutput>();
    std::unique_ptr<PsySlotOutput> mid = std::make_unique<PsySlotOutput>();
    std::unique_ptr<PsySlotOutput> side = std::make_unique<PsySlotOutput>();
    PairStereo st;
};

TEST(StreamStereo, ModelChoicesBecomeMsUsed) {
    struct Case {
        int rightSequence;  // the second channel's window sequence
        int noiseBand;      // -1: none
        int expected[4];    // ms_used of bands 0..3
    };
    const Case cases[] = {{ONLY_LONG, -1, {1, 0, 1, 1}},
                          {ONLY_LONG, 2, {1, 0, 0, 1}},     // a substituted band stays left/right
                          {LONG_START, -1, {0, 0, 0, 0}}};  // different sequences: no mid/side
    for (const Case& c : cases) {
        Pair p;
        longChannel(p.left, 4, 1.0f);
        longChannel(p.right, 4, 0.5f);
        p.right.windowSequence = c.rightSequence;
        const int model[4] = {1, 0, 1, 1};
        for (int b = 0; b < 4; ++b) p.flags->longOut.msUsed[b] = model[b];
        if (c.noiseBand >= 0) p.left.pnsBand[c.noiseBand] = p.right.pnsBand[c.noiseBand] = 1;
        int count = 0;
        for (int b = 0; b < 4; ++b) count += c.expected[b];
        EXPECT_EQ(stereoDecide(p.left, p.right, *p.flags, p.st), count);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(p.st.msUsed[b], c.expected[b]) << b;
        EXPECT_EQ(p.st.msMaskPresent, count > 0 ? 1 : 0);
    }
}

TEST(StreamStereo, ShortGroupNeedsEveryWindow) {
    Pair p;
    for (ChannelCoding* ch : {&p.left, &p.right}) {
        *ch = ChannelCoding{};
        ch->windowSequence = EIGHT_SHORT;
        ch->maxSfb = 2;
        ch->groupCount = 2;
        ch->groupLength[0] = 3;
        ch->groupLength[1] = 5;
        ch->bandCount = 4;
    }
    for (int w = 0; w < 8; ++w) p.flags->shortOut[w].msUsed[0] = p.flags->shortOut[w].msUsed[1] = 1;
    p.flags->shortOut[1].msUsed[1] = 0;  // one window of the first group disagrees
    p.flags->shortOut[6].msUsed[0] = 0;  // one of the second group
    EXPECT_EQ(stereoDecide(p.left, p.right, *p.flags, p.st), 2);
    const int expected[4] = {1, 0, 0, 1};  // grouped order: group 0 bands 0, 1; group 1 bands 0, 1
    for (int b = 0; b < 4; ++b) EXPECT_EQ(p.st.msUsed[b], expected[b]) << b;
}

TEST(StreamStereo, TransformGivesMidSideLinesAndRestoreTurnsThemBack) {
    Pair p;
    longChannel(p.left, 3, 1.0f);
    longChannel(p.right, 3, 0.5f);
    p.st.msUsed[1] = 1;
    p.st.msMaskPresent = 1;
    for (int b = 0; b < 3; ++b) {
        p.mid->longOut.ratio[b] = 0.25f;
        p.side->longOut.ratio[b] = 0.5f;
        p.mid->longOut.threshold[b] = 7.0f;
        p.side->longOut.threshold[b] = 3.0f;
    }
    const ChannelCoding l0 = p.left, r0 = p.right;
    msTransform(p.left, p.right, p.st, *p.mid, *p.side);
    for (int k = 0; k < 12; ++k) {
        const bool inBand = k >= 4 && k < 8;
        const float m = inBand ? 0.5f * (l0.spectrum[k] + r0.spectrum[k]) : l0.spectrum[k];
        const float s = inBand ? 0.5f * (l0.spectrum[k] - r0.spectrum[k]) : r0.spectrum[k];
        EXPECT_EQ(p.left.spectrum[k], m) << k;
        EXPECT_EQ(p.right.spectrum[k], s) << k;
    }
    EXPECT_FLOAT_EQ(p.left.bandRatio[1], 0.25f);
    EXPECT_FLOAT_EQ(p.right.bandRatio[1], 0.5f);
    EXPECT_FLOAT_EQ(p.left.bandThreshold[1], 7.0f);
    EXPECT_FLOAT_EQ(p.right.bandThreshold[1], 3.0f);
    EXPECT_EQ(p.left.msMarker[1], 1);
    EXPECT_EQ(p.right.msMarker[1], 5);
    EXPECT_EQ(p.left.bandThreshold[0], 0.0f);  // other bands untouched
    EXPECT_EQ(p.right.msMarker[0], 0);
    // After the rate loop the pair turns back into left and right.
    msRestore(p.left, p.right, p.st);
    for (int k = 0; k < 12; ++k) {
        EXPECT_FLOAT_EQ(p.left.spectrum[k], l0.spectrum[k]) << k;
        EXPECT_FLOAT_EQ(p.right.spectrum[k], r0.spectrum[k]) << k;
    }
}

// ms_mask_present of each frame's channel pair element, read back from the
// written frame (long windows: 3 + 4 + 1 + 11 bits before it).
std::vector<int> msMaskPresentPerFrame(const std::vector<float>& left, const std::vector<float>& right) {
    engine_test::bindTalvia();
    EngineConfig cfg;
    cfg.channels = 2;
    cfg.bitRate = 128000;
    Engine engine;
    EXPECT_TRUE(engine.init(cfg));
    std::vector<int> out;
    const size_t frames = left.size() / 1024;
    for (size_t f = 0; f < frames; ++f) {
        const float* in[2] = {left.data() + 1024 * f, right.data() + 1024 * f};
        if (f == 0) {
            engine.prime(in);
            continue;
        }
        engine.codeFrame(in, engine.maxReservoir(), 0);
        int bits = 0;
        const uint8_t* b = engine.writeElementsToBuffer(&bits);
        auto bit = [&](int i) { return (b[i / 8] >> (7 - i % 8)) & 1; };
        EXPECT_EQ(bit(7), 1) << "common_window, frame " << f;
        EXPECT_EQ((bit(9) << 1) | bit(10), ONLY_LONG) << f;
        out.push_back((bit(19) << 1) | bit(20));
    }
    return out;
}

TEST(StreamStereo, CoderFollowsTheModelsChoice) {
    std::mt19937 rng(21);
    std::normal_distribution<float> d(0.0f, 1500.0f);
    const size_t n = 1024 * 12;
    std::vector<float> a(n), b(n), quiet(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = d(rng) + 4000.0f * std::sin(0.03f * i);
        quiet[i] = 0.01f * d(rng);
    }
    // The same signal on both sides: side silent, mid/side everywhere.
    for (int present : msMaskPresentPerFrame(a, a)) EXPECT_EQ(present, 1);
    // Unrelated channels 40 dB apart: left/right.
    for (int present : msMaskPresentPerFrame(a, quiet)) EXPECT_EQ(present, 0);
}

}  // namespace
