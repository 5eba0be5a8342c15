// Mid/side coding of a pair in the coder: which bands take the model's
// choice, and what the chosen bands become.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine_helpers.h"
#include "engine_math.h"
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
    std::unique_ptr<PsySlotOutput> leftOut = std::make_unique<PsySlotOutput>();
    std::unique_ptr<PsySlotOutput> rightOut = std::make_unique<PsySlotOutput>();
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

// Three bands of the left's lines and half of them on the right, band 1
// coded as mid and side.
void bandOneMidSide(Pair& p) {
    longChannel(p.left, 3, 1.0f);
    longChannel(p.right, 3, 0.5f);
    p.st.msUsed[1] = 1;
    p.st.msMaskPresent = 1;
}

TEST(StreamStereo, TransformGivesMidSideLinesAndRestoreTurnsThemBack) {
    Pair p;
    bandOneMidSide(p);
    for (int b = 0; b < 3; ++b) {
        p.mid->longOut.ratio[b] = 0.25f;
        p.side->longOut.ratio[b] = 0.5f;
        p.mid->longOut.threshold[b] = 7.0f;
        p.side->longOut.threshold[b] = 3.0f;
    }
    const ChannelCoding l0 = p.left, r0 = p.right;
    msTransform(p.left, p.right, p.st, *p.leftOut, *p.rightOut, *p.mid, *p.side);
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

// The model forms mid and side from magnitudes with the transform's signs:
// for channels that differ in phase its side swings between nothing and all
// of the pair from frame to frame. The coder's ratios of a mid/side band are
// the model's thresholds over the model's pair energy split as the coder's
// own mid and side lines split it.
TEST(StreamStereo, MidSideRatiosFollowTheCodersShareOfThePair) {
    Pair p;
    bandOneMidSide(p);
    p.mid->longOut.ratio[1] = 0.25f;
    p.side->longOut.ratio[1] = 40.0f;  // the model saw next to no side
    p.mid->longOut.threshold[1] = 7.0f;
    p.side->longOut.threshold[1] = 3.0f;
    p.leftOut->longOut.energy[1] = 100.0f;
    p.rightOut->longOut.energy[1] = 60.0f;
    msTransform(p.left, p.right, p.st, *p.leftOut, *p.rightOut, *p.mid, *p.side);
    // Lines 5, 6, 7, 1 and half of them: mid 0.75 and side 0.25 of the
    // left's lines, so mid holds 0.45 and side 0.05 of the pair's energy.
    EXPECT_NEAR(p.left.bandRatio[1], 7.0 / (160.0 * 0.45), 1e-6);
    EXPECT_NEAR(p.right.bandRatio[1], 3.0 / (160.0 * 0.05), 1e-6);
    EXPECT_FLOAT_EQ(p.left.bandThreshold[1], 7.0f);
    EXPECT_FLOAT_EQ(p.right.bandThreshold[1], 3.0f);
}

// ms_mask_present of each frame's channel pair element, read back from the
// written frame (long windows: 3 + 4 + 1 + 11 bits before it). A signal that
// starts at full level makes the entropy criterion switch to short windows
// once at the start (it compares with a silent frame before the stream), so
// the frames up to the first long window after that are not read.
constexpr size_t kStartFrames = 5;  // priming, START, SHORT, SHORT... STOP at most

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
        engine.codeFrame(in, engine.maxReservoir());
        int bits = 0;
        const uint8_t* b = engine.writeElementsToBuffer(&bits);
        auto bit = [&](int i) { return (b[i / 8] >> (7 - i % 8)) & 1; };
        EXPECT_EQ(bit(7), 1) << "common_window, frame " << f;
        const int sequence = (bit(9) << 1) | bit(10);
        if (f < kStartFrames) continue;
        EXPECT_EQ(sequence, ONLY_LONG) << f;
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

namespace {

float lineCountOf(const std::vector<float>& x) {
    float e = 0.0f, roots = 0.0f;
    for (float v : x) e += v * v, roots += std::sqrt(std::fabs(v));
    return roots / std::sqrt(std::sqrt(e / static_cast<float>(x.size())));
}

TEST(StreamStereo, EnergyStepTakesMidSideWhereChosenElseTheSlotsOwnLines) {
    // Slot 0 a single channel, slots 1-2 a pair with band 1 mid/side.
    ChannelCoding single, left, right;
    longChannel(single, 3, 2.0f);
    longChannel(left, 3, 1.0f);
    longChannel(right, 3, -0.5f);
    for (ChannelCoding* ch : {&single, &left, &right})
        for (int b = 0; b < 3; ++b) ch->bandRatio[b] = 0.25f;
    right.bandRatio[1] = 2.0f;  // outside (0, 1): no entropy
    StreamElementRecord elements[3];
    channelElementLayout(elements, 3, 0);
    PairStereo st;
    st.msMaskPresent = 1;
    st.msUsed[1] = 1;
    const PairStereo* pairMs[3] = {nullptr, &st, nullptr};
    auto outs = std::make_unique<PsySlotOutput[]>(3);
    outs[0].longOut.pe = 123.0f;
    ChannelCoding* chans[3] = {&single, &left, &right};
    const float* spectra[3] = {single.spectrum, left.spectrum, right.spectrum};
    const PsySlotOutput* outPtr[3] = {&outs[0], &outs[1], &outs[2]};
    const ChannelCoding l0 = left, r0 = right;
    msBandEnergies(chans, spectra, outPtr, pairMs, elements, 3);
    double peL = 0, peR = 0;
    for (int b = 0; b < 3; ++b) {
        std::vector<float> a, c;
        for (int k = 4 * b; k < 4 * b + 4; ++k) {
            const float l = l0.spectrum[k], r = r0.spectrum[k];
            a.push_back(b == 1 ? (l + r) * 0.5f : l);
            c.push_back(b == 1 ? (l - r) * 0.5f : r);
        }
        float ea = 0;
        for (int i = 0; i < 4; ++i) ea += a[i] * a[i];
        float ec = 0;
        for (int i = 0; i < 4; ++i) ec += c[i] * c[i];
        EXPECT_FLOAT_EQ(left.bandEnergy[b], ea) << b;
        // The side energy in the mid/side band, which the side's ratio is
        // taken against (the right's own lines there would allow side
        // noise above the side itself).
        EXPECT_FLOAT_EQ(right.bandEnergy[b], ec) << b;
        EXPECT_FLOAT_EQ(left.peLineCount[b], lineCountOf(a)) << b;
        EXPECT_FLOAT_EQ(right.peLineCount[b], lineCountOf(c)) << b;
        peL += lineCountOf(a) * fastLn(2.0f / 0.25f) * 1.442695f;
        if (b != 1) peR += lineCountOf(c) * fastLn(2.0f / 0.25f) * 1.442695f;
        float es = 0;
        for (int k = 4 * b; k < 4 * b + 4; ++k) es += single.spectrum[k] * single.spectrum[k];
        EXPECT_FLOAT_EQ(single.bandEnergy[b], es) << b;
    }
    EXPECT_NEAR(left.pe, peL, 1e-3 * peL);
    EXPECT_NEAR(right.pe, peR, 1e-3 * peR);
    EXPECT_EQ(single.pe, 123.0f);  // a single channel keeps the model's entropy
    // Coded as left and right, the pair's slots take their own lines.
    ChannelCoding l2 = l0, r2 = r0;
    ChannelCoding* chans2[3] = {&single, &l2, &r2};
    const float* spectra2[3] = {single.spectrum, l2.spectrum, r2.spectrum};
    const PairStereo* none[3] = {};
    msBandEnergies(chans2, spectra2, outPtr, none, elements, 3);
    float e1 = 0;
    for (int k = 4; k < 8; ++k) e1 += r0.spectrum[k] * r0.spectrum[k];
    EXPECT_FLOAT_EQ(r2.bandEnergy[1], e1);
}

TEST(StreamStereo, ShortWindowsCountTheirWidthAsLines) {
    ChannelCoding ch;
    ch.windowSequence = EIGHT_SHORT;
    ch.maxSfb = 2;
    ch.groupCount = 2;
    ch.groupLength[0] = 3;
    ch.groupLength[1] = 5;
    ch.swbOffset[0] = 0;
    ch.swbOffset[1] = 4;
    ch.swbOffset[2] = 12;
    float spectrum[1024] = {};
    for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 12; ++k) spectrum[128 * w + k] = static_cast<float>(w + 1);
    StreamElementRecord elements[1];
    channelElementLayout(elements, 1, 0);
    auto out = std::make_unique<PsySlotOutput>();
    ChannelCoding* chans[1] = {&ch};
    const float* spectra[1] = {spectrum};
    const PsySlotOutput* outs[1] = {out.get()};
    const PairStereo* none[1] = {};
    msBandEnergies(chans, spectra, outs, none, elements, 1);
    for (int w = 0; w < 8; ++w) {
        EXPECT_FLOAT_EQ(ch.bandEnergy[2 * w], 4.0f * (w + 1) * (w + 1)) << w;  // window order
        EXPECT_FLOAT_EQ(ch.bandEnergy[2 * w + 1], 8.0f * (w + 1) * (w + 1)) << w;
        EXPECT_EQ(ch.peLineCount[2 * w], 4.0f);
        EXPECT_EQ(ch.peLineCount[2 * w + 1], 8.0f);
    }
}

}  // namespace
