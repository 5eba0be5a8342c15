// QMF banks (silence, DC, reconstruction at half the rate) and frame grid
// sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sbr_internal.h"

namespace {

// Runs `frames` frames of a sine through analysis and core synthesis and fits
// the half-rate output (after the banks' start-up) to a sine of the same
// frequency: returns the fitted amplitude and the residual in dB below it.
std::pair<double, double> reconstruct(double freq, int frames = 6) {
    // One pair of banks serves all frames, because the filters carry history from one frame into
    // the next.
    QmfBank64* a = qmfBank64Create();
    QmfBank32* s = qmfBank32Create();
    std::vector<float> in(2048), qmf(kQmfBufferFloats), out;
    std::vector<float> frame(1024);
    for (int f = 0; f < frames; ++f) {
        // The phase counts samples from the start of the run (2048 * f + i), so the sine has no
        // jump at a frame edge that would show up as residual.
        for (int i = 0; i < 2048; ++i) in[i] = static_cast<float>(std::sin(2 * M_PI * freq * (2048.0 * f + i) / 44100));
        qmfBank64Analyse(a, in.data(), qmf.data());
        qmfBank32Synthesise(s, qmf.data(), frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    qmfBank64Free(a);
    qmfBank32Free(s);
    // least squares against cos and sin at 22050 Hz from the third frame on
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    // Two output frames of 1024 samples are skipped, so `frames` must be at least 3; with fewer
    // the sums stay empty and the fit divides zero by zero.
    const size_t from = 2048;
    for (size_t n = from; n < out.size(); ++n) {
        const double c = std::cos(2 * M_PI * freq * n / 22050), si = std::sin(2 * M_PI * freq * n / 22050);
        cc += c * c, ss += si * si, cs += c * si, yc += out[n] * c, ys += out[n] * si;
    }
    // Solves A*cc + B*cs = yc and A*cs + B*ss = ys by Cramer's rule. The determinant vanishes when
    // the sine column is zero at every sample, as at 0 Hz or 11025 Hz, so callers keep strictly
    // between the two.
    const double det = cc * ss - cs * cs;
    const double A = (yc * ss - ys * cs) / det, B = (ys * cc - yc * cs) / det;
    double err = 0, sig = 0;
    for (size_t n = from; n < out.size(); ++n) {
        const double fit = A * std::cos(2 * M_PI * freq * n / 22050) + B * std::sin(2 * M_PI * freq * n / 22050);
        err += (out[n] - fit) * (out[n] - fit);
        sig += fit * fit;
    }
    // The amplitude comes from both coefficients, so the banks' delay, which only turns the phase,
    // needs no correction. The floor on the error keeps the ratio finite for a perfect fit.
    return {std::sqrt(A * A + B * B), 10 * std::log10(sig / std::max(err, 1e-30))};
}

}  // namespace

TEST(StreamSbrQmf, SilenceGivesZeros) {
    QmfBank64* a = qmfBank64Create();
    QmfBank32* s = qmfBank32Create();
    // The outputs start at 1, so a value the banks fail to write shows up as an error instead of
    // passing for silence.
    std::vector<float> in(2048, 0.0f), qmf(kQmfBufferFloats, 1.0f), out(1024, 1.0f);
    qmfBank64Analyse(a, in.data(), qmf.data());
    qmfBank32Synthesise(s, qmf.data(), out.data());
    for (float v : qmf) EXPECT_EQ(v, 0.0f);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    qmfBank64Free(a);
    qmfBank32Free(s);
}

TEST(StreamSbrQmf, DirectCurrentLandsInBandZero) {
    QmfBank64* a = qmfBank64Create();
    std::vector<float> in(2048, 1000.0f), qmf(kQmfBufferFloats);
    // The second frame overwrites the first in `qmf`, so the onset of the constant at the start of
    // the run is not part of what is measured.
    for (int f = 0; f < 2; ++f) qmfBank64Analyse(a, in.data(), qmf.data());
    double band0 = 0, rest = 0;
    for (int k = 0; k < 64; ++k)
        for (int l = 16; l < 32; ++l) {
            // Energy of one complex value: the real part sits at qmfIndex and the imaginary part
            // right after it.
            const double e = qmf[qmfIndex(k, l)] * qmf[qmfIndex(k, l)] + qmf[qmfIndex(k, l) + 1] * qmf[qmfIndex(k, l) + 1];
            (k == 0 ? band0 : rest) += e;
        }
    // A factor of 1e4 in energy means that all other bands together lie at least 40 dB below band
    // 0.
    EXPECT_GT(band0, 1e4 * rest);
    qmfBank64Free(a);
}

TEST(StreamSbrQmf, AnalysisThenSynthesisReproducesTheLowBandAtHalfRate) {
    double gain0 = 0;
    for (double f : {300.0, 1000.0, 2500.0, 5000.0, 8000.0, 10000.0}) {
        const auto [gain, snr] = reconstruct(f);
        EXPECT_GT(snr, 60.0) << f;
        // The first frequency, 300 Hz, becomes the reference. The others may differ from it by
        // 0.05 dB, about 0.6 percent in amplitude, which checks flatness apart from the absolute
        // gain tested after the loop.
        if (gain0 == 0) gain0 = gain;
        EXPECT_NEAR(20 * std::log10(gain / gain0), 0.0, 0.05) << f;
    }
    EXPECT_NEAR(gain0, 1.0, 0.01);
}

TEST(StreamSbrGrid, FirstFramesWithoutTransient) {
    // Each tuple holds the split argument, the level and the expected envelope count. Without a
    // transient the second argument of sbrBuildFrameGrid is a split choice, not a position, and a
    // level of 20 gives four envelopes even with split 0.
    for (auto [split, level, envelopes] : {std::tuple{0, 0.0f, 1}, std::tuple{1, 0.0f, 2}, std::tuple{0, 20.0f, 4}}) {
        SbrGridState g{};
        sbrBuildFrameGrid(&g, split, 0, level);
        EXPECT_EQ(g.grid.frameClass, FIXFIX);
        EXPECT_EQ(g.info.numEnv, envelopes);
        EXPECT_EQ(g.info.borders[0], 0);
        EXPECT_EQ(g.info.borders[envelopes], 16);
        EXPECT_EQ(g.info.numNoise, envelopes == 1 ? 1 : 2);
        EXPECT_EQ(sbrGridBitCount(g.grid), 5);
    }
}

TEST(StreamSbrGrid, TransientAtSlotTwoAfterFixFix) {
    SbrGridState g{};
    sbrBuildFrameGrid(&g, 0, 0, 0.0f);
    // The end border and the relative widths give the inner borders backwards: 18 - 6 = 12, 12 - 4
    // = 8, 8 - 2 = 6. With the start at 0 that makes the four envelopes 0-6, 6-8, 8-12 and 12-18.
    sbrBuildFrameGrid(&g, 2, 1, 0.0f);
    const SbrGrid& gr = g.grid;
    ASSERT_EQ(gr.frameClass, FIXVAR);
    EXPECT_EQ(gr.absBorder, 18);
    ASSERT_EQ(gr.n, 3);
    EXPECT_EQ(gr.rel[0], 6);
    EXPECT_EQ(gr.rel[1], 4);
    EXPECT_EQ(gr.rel[2], 2);
    EXPECT_EQ(gr.pointer, 4);
    const SbrFrameInfo& fi = g.info;
    ASSERT_EQ(fi.numEnv, 4);
    const int borders[5] = {0, 6, 8, 12, 18};
    // The two short envelopes, 2 and 4 slots wide, take the low resolution (0), and the two of 6
    // slots take the high one (1).
    const int res[4] = {1, 0, 0, 1};
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(fi.borders[i], borders[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fi.freqRes[i], res[i]);
    EXPECT_EQ(fi.tranEnv, 1);
    ASSERT_EQ(g.carried.count, 2);
    // The end border seen from the next frame: 18 - 16 = 2, which is where that frame has to
    // start.
    EXPECT_EQ(g.carried.value[0], 2);
    EXPECT_EQ(g.carried.value[1], 8);
    EXPECT_EQ(g.carriedTranIndex, -3);
    EXPECT_EQ(g.carriedFillCount, 0);
    // No transient next: VARFIX from the carried borders, ending at 16.
    sbrBuildFrameGrid(&g, 0, 0, 0.0f);
    EXPECT_EQ(g.grid.frameClass, VARFIX);
    EXPECT_EQ(g.info.borders[0], 2);
    EXPECT_EQ(g.info.borders[g.info.numEnv], 16);
}

TEST(StreamSbrGrid, TwoTransientsInARowGiveVarVar) {
    SbrGridState g{};
    sbrBuildFrameGrid(&g, 5, 1, 0.0f);
    EXPECT_EQ(g.grid.frameClass, FIXVAR);
    // The earlier transient left a variable end, which fixes this frame's start, and the new
    // transient moves its end too, so neither border can be a fixed one.
    sbrBuildFrameGrid(&g, 7, 1, 0.0f);
    EXPECT_EQ(g.grid.frameClass, VARVAR);
}

// Any transient sequence gives grids whose fields fit their bit widths and
// whose frame info runs forward from where the previous frame ended.
TEST(StreamSbrGrid, RandomSequencesStayWithinTheSyntax) {
    uint32_t seed = 12345;
    // A linear congruential generator that wraps modulo 2^32. The fixed seed makes a failing frame
    // repeatable, and the draws below shift down high bits because the low bits of such a
    // generator repeat quickly.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    SbrGridState g{};
    // A fresh state counts as following a frame that ended exactly at slot 16, so the first grid
    // must start at 0.
    int previousEnd = 16;
    for (int frame = 0; frame < 20000; ++frame) {
        // Six of the sixteen values of the top four bits raise the flag, so about three frames in
        // eight carry a transient.
        const int flag = (next() >> 28) < 6 ? 1 : 0;
        // The meaning of the position depends on the flag: a slot from 0 to 15 with a transient, a
        // split choice of 0 or 1 without.
        const int pos = flag ? static_cast<int>((next() >> 20) % 16) : static_cast<int>((next() >> 31) & 1);
        sbrBuildFrameGrid(&g, pos, flag, (next() >> 29) == 0 ? 20.0f : 0.0f);
        const SbrGrid& gr = g.grid;
        const SbrFrameInfo& fi = g.info;
        SCOPED_TRACE(::testing::Message() << "frame " << frame << " class " << gr.frameClass);
        ASSERT_GE(fi.numEnv, 1);
        // Checked before the loop below, which uses the count to index the borders.
        ASSERT_LE(fi.numEnv, 5);
        for (int e = 0; e < fi.numEnv; ++e) ASSERT_LT(fi.borders[e], fi.borders[e + 1]);
        // Frames are 16 slots long and must join without gap or overlap: if one ends at 18, the
        // next starts at 2.
        ASSERT_EQ(fi.borders[0], previousEnd - 16);
        previousEnd = fi.borders[fi.numEnv];
        ASSERT_GE(previousEnd, 16);
        ASSERT_LE(previousEnd, 19);
        // Only 2, 4, 6 and 8 pass, four values that fit in two bits.
        auto relOk = [](int r) { return r >= 2 && r <= 8 && r % 2 == 0; };
        if (gr.frameClass == FIXVAR || gr.frameClass == VARFIX) {
            ASSERT_LE(gr.n, 3);
            for (int i = 0; i < gr.n; ++i) ASSERT_TRUE(relOk(gr.rel[i]));
            // The pointer has n + 2 possible values, 0 to n + 1. For n = 3 that is 0 to 4, which
            // takes three bits, so the first check allows up to 7 and the next one narrows it to
            // 4.
            ASSERT_LT(gr.pointer, 1 << sbrCeilLog2(gr.n + 2));
            ASSERT_LE(gr.pointer, gr.n + 1);
        } else if (gr.frameClass == VARVAR) {
            ASSERT_LE(gr.aL, 3);
            ASSERT_GE(gr.aR, 16);
            ASSERT_LE(gr.nL, 3);
            ASSERT_LE(gr.nR, 3);
            for (int i = 0; i < gr.nL; ++i) ASSERT_TRUE(relOk(gr.relL[i]));
            for (int i = 0; i < gr.nR; ++i) ASSERT_TRUE(relOk(gr.relR[i]));
            ASSERT_LE(gr.pointer, gr.nL + gr.nR + 1);
        }
        if (fi.numNoise == 2) {
            // The middle border must lie strictly inside the frame, so neither noise floor is
            // empty.
            ASSERT_GT(fi.noiseBorders[1], fi.noiseBorders[0]);
            ASSERT_LT(fi.noiseBorders[1], fi.noiseBorders[2]);
        }
    }
}
