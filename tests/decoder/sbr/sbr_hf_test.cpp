// Chirp factors, patches, the whitened copy-up and dequantisation values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>

#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"

namespace {

// With this deleter the decoder is freed on each way out of a test, including the early return
// that a failed ASSERT makes.
struct sbr_deleter {
    void operator()(aacdlib_sbr_decoder* s) const { aacdlib_sbr_destroy(s); }
};
using sbr_ptr = std::unique_ptr<aacdlib_sbr_decoder, sbr_deleter>;

// Runs the generator on a zero matrix for the chirp factors of noise band 0.
float chirp_after(aacdlib_sbr_decoder* s, uint8_t mode) {
    // Static storage starts zeroed, and patching silence writes silence, so later calls can reuse
    // the matrix. What does carry over is the chirp factor and the previous mode held in s, so a
    // result depends on the calls made before it.
    static aacdlib_sbr_complex X[40][64];
    s->invf_mode[0][0] = mode;
    aacdlib_sbr_hf_generate(s, X, 0);
    return s->bw[0][0];
}

// Builds a single-channel decoder without parsing a payload, so the fields a parser would fill are
// set by hand. The check is EXPECT because ASSERT needs a function that returns void.
sbr_ptr with_tables(uint32_t rate, uint8_t start, uint8_t stop, uint8_t scale = 2) {
    sbr_ptr s(aacdlib_sbr_create(1024, 0, rate, 0));
    EXPECT_EQ(aacdlib_sbr_calc_tables(s.get(), start, stop, 1, scale, 1, 0), 0);
    s->L_E[0] = 1;
    // One envelope spans slots 0 to 32, the whole frame.
    s->t_E[0][0] = 0;
    s->t_E[0][1] = 32;
    // The predictor test reads the patch table straight after aacdlib_sbr_hf_generate, without
    // calling aacdlib_sbr_patches itself.
    s->reset = 1;
    return s;
}

}  // namespace

TEST(SbrHfGeneration, ChirpTargets) {
    // The target depends on the previous mode as well. A change between 0 and 1 gives 0.6 in both
    // directions, while mode 0 after 2 or 3 drops straight to 0.
    struct row {
        uint8_t mode, prev;
        float target;
    } rows[] = {{0, 1, 0.6f}, {0, 0, 0.0f}, {0, 2, 0.0f}, {0, 3, 0.0f}, {1, 0, 0.6f}, {1, 1, 0.75f},
                {1, 3, 0.75f}, {2, 0, 0.9f}, {2, 3, 0.9f}, {3, 0, 0.98f}, {3, 2, 0.98f}};
    for (const auto& r : rows) EXPECT_FLOAT_EQ(aacdlib_sbr_chirp_target(r.mode, r.prev), r.target);
}

TEST(SbrHfGeneration, ChirpFactorsConvergeAndDecay) {
    auto s = with_tables(44100, 5, 9);
    float b = 0;
    for (int i = 0; i < 40; ++i) {
        b = chirp_after(s.get(), 3);
        // The limit is 255/256; a factor below 1 keeps the prediction filter damped.
        ASSERT_LE(b, 0.99609375f);
    }
    // A rising factor moves to 0.90625 * target + 0.09375 * old, so the gap shrinks about tenfold
    // per frame: 0.888, then 0.971, and after 40 frames it is far below the tolerance.
    EXPECT_NEAR(b, 0.98f, 1e-4);
    // mode 0 after mode 0 decays by a quarter and snaps to 0 below 1/64
    float prev = b;
    b = chirp_after(s.get(), 0);  // previous mode 3: target 0
    EXPECT_FLOAT_EQ(b, 0.25f * prev);
    prev = b;
    b = chirp_after(s.get(), 0);
    EXPECT_FLOAT_EQ(b, 0.25f * prev);
    // From 0.98 the factors run 0.245, 0.06125, and the next would be 0.0153. That is under 1/64 =
    // 0.015625, so it becomes exactly 0 and the loop ends; prev then still holds 0.06125 for the
    // check below.
    while (b > 0) {
        prev = b;
        b = chirp_after(s.get(), 0);
        if (b > 0) {
            EXPECT_FLOAT_EQ(b, 0.25f * prev);
        }
    }
    EXPECT_LT(0.25f * prev, 0.015625f);
    // switching 0 -> 1 targets 0.6, staying in 1 targets 0.75
    EXPECT_FLOAT_EQ(chirp_after(s.get(), 1), 0.90625f * 0.6f);
    const float first = s->bw[0][0];
    // The second frame starts from 0.54375, so the result is 0.6797 + 0.0510 = 0.7307, still
    // rising towards 0.75.
    EXPECT_FLOAT_EQ(chirp_after(s.get(), 1), 0.90625f * 0.75f + 0.09375f * first);
}

TEST(SbrHfGeneration, PatchesCoverTheSbrRange) {
    struct row {
        uint32_t rate;
        uint8_t start, stop, scale;
    } rows[] = {{44100, 5, 9, 2}, {48000, 9, 6, 1}, {32000, 3, 14, 3}, {22050, 8, 13, 2}, {16000, 4, 10, 2}};
    for (const auto& r : rows) {
        auto s = with_tables(r.rate, r.start, r.stop, r.scale);
        ASSERT_EQ(aacdlib_sbr_patches(s.get()), 0) << r.rate;
        ASSERT_GE(s->num_patches, 1);
        ASSERT_LE(s->num_patches, 5);
        // Patches lie end to end from kx, so adding up their widths gives the first band left
        // uncovered.
        int k = s->kx;
        for (int p = 0; p < s->num_patches; ++p) {
            // The sum is one past the last source band, so it may equal k0. A larger value would
            // take source bands from above the master table's start.
            EXPECT_LE(s->patch_start_subband[p] + s->patch_num_subbands[p], s->k0) << r.rate;
            k += s->patch_num_subbands[p];
        }
        // only a final narrow patch may be dropped
        EXPECT_GE(k, s->kx + s->M - 2) << r.rate;
        EXPECT_LE(k, s->kx + s->M);
        // A last patch narrower than three bands is dropped when others precede it, which is why
        // up to two bands may be missing above. A lone patch has no such minimum.
        if (s->num_patches > 1) {
            EXPECT_GE(s->patch_num_subbands[s->num_patches - 1], 3);
        }
    }
}

TEST(SbrHfGeneration, CorruptMasterTableDoesNotSpin) {
    auto s = with_tables(44100, 5, 9);
    // a master table that can never reach kx + M
    for (int i = 0; i <= s->N_master; ++i) s->f_master[i] = uint8_t(s->kx);
    // Every border equals kx, so no patch can make progress. The builder has to give up with an
    // error code instead of looping.
    EXPECT_EQ(aacdlib_sbr_patches(s.get()), 1);
}

TEST(SbrHfGeneration, ZeroSourceBandIsCopiedUnfiltered) {
    auto s = with_tables(44100, 5, 9);
    static aacdlib_sbr_complex X[40][64];
    for (auto& row : X)
        for (auto& v : row) v = {0, 0};
    // Mode 3 gives a non-zero chirp factor, so the predictor is really asked for. With zero
    // covariances its divisions would yield NaN, which would fail the comparison with 0.
    s->invf_mode[0][0] = 3;
    ASSERT_EQ(aacdlib_sbr_hf_generate(s.get(), X, 0), 0);
    for (auto& row : X)
        for (auto& v : row) ASSERT_EQ(v.re, 0.0f);
}

// The copy-up against the covariance-method predictor written out in double
// precision: every destination band of every patch, one noise band with a
// zero chirp factor (a plain copy) and the rest filtered.
TEST(SbrHfGeneration, PatchesMatchTheDirectPredictor) {
    struct row {
        uint32_t rate;
        uint8_t start, stop, scale;
    } rows[] = {{44100, 5, 9, 2}, {48000, 9, 6, 1}, {32000, 3, 14, 3}, {22050, 8, 13, 2}};
    for (const auto& r : rows) {
        auto s = with_tables(r.rate, r.start, r.stop, r.scale);
        static aacdlib_sbr_complex X[40][64];
        std::mt19937 g(r.rate);
        std::uniform_real_distribution<float> d(-1, 1);
        // Only bands below kx hold signal, as after analysis of the core. Rewriting every band
        // also clears what the previous row left in the static matrix.
        for (auto& line : X)
            for (int k = 0; k < 64; ++k) line[k] = k < s->kx ? aacdlib_sbr_complex{d(g), d(g)} : aacdlib_sbr_complex{};
        // The generator writes into the matrix it reads, so the reference needs its own copy of
        // the input.
        static aacdlib_sbr_complex source[40][64];
        std::memcpy(source, X, sizeof X);
        // Mode 0 on a fresh decoder keeps the factor of noise band 1 at 0, while mode 3 raises the
        // others to 0.90625 * 0.98.
        for (int i = 0; i < s->N_Q; ++i) s->invf_mode[0][i] = i == 1 ? 0 : 3;
        ASSERT_EQ(aacdlib_sbr_hf_generate(s.get(), X, 0), 0) << r.rate;
        using cd = std::complex<double>;
        auto at = [&](int row, int band) { return cd(source[row][band].re, source[row][band].im); };
        // Two history slots come first because the predictor looks back two. Summing j from 2 to
        // 39 therefore reads rows 0 to 39, exactly the matrix.
        const int o = 2, n = 38;
        int k = s->kx, copies = 0;
        for (int i = 0; i < s->num_patches; ++i)
            for (int x = 0; x < s->patch_num_subbands[i]; ++x, ++k) {
                const int p = s->patch_start_subband[i] + x;
                cd r01, r02, r11, r12, r22;
                for (int j = o; j < o + n; ++j) {
                    r01 += at(j, p) * std::conj(at(j - 1, p));
                    r02 += at(j, p) * std::conj(at(j - 2, p));
                    r11 += std::norm(at(j - 1, p));
                    r12 += at(j - 1, p) * std::conj(at(j - 2, p));
                    r22 += std::norm(at(j - 2, p));
                }
                // The factor 1 + 1e-6 keeps the determinant slightly positive for a pure tone,
                // where |r12|^2 equals r11 * r22.
                const double det = r11.real() * r22.real() - std::norm(r12) / (1 + 1e-6);
                const cd a1 = det != 0 ? (r01 * r12 - r02 * r11) / det : cd();
                const cd a0 = r11.real() != 0 ? -(r01 + a1 * std::conj(r12)) / r11 : cd();
                // The chirp factor is chosen by the destination band k, not by the source band p.
                const double b = s->bw[0][s->noise_band_of_k[k]];
                if (b == 0) ++copies;
                for (int l = 0; l < 32; ++l) {
                    // The factor enters once for the first tap and squared for the second, which
                    // pulls the filter's zeros towards the origin.
                    const cd want = at(l + o, p) + b * a0 * at(l + o - 1, p) + b * b * a1 * at(l + o - 2, p);
                    ASSERT_NEAR(X[l + o][k].re, want.real(), 2e-5) << r.rate << " band " << k << " slot " << l;
                    ASSERT_NEAR(X[l + o][k].im, want.imag(), 2e-5) << r.rate << " band " << k << " slot " << l;
                    if (b == 0) {
                        // A plain copy involves no arithmetic, so it must match exactly and not
                        // just within the tolerance.
                        ASSERT_EQ(X[l + o][k].re, source[l + o][p].re);
                    }
                }
            }
        // Together the two bounds prove that both the copied and the filtered path ran for this
        // row.
        EXPECT_GT(copies, 0) << r.rate;
        EXPECT_LT(copies, k - s->kx) << r.rate;
    }
}

TEST(SbrDequantisation, EnvelopeAndNoiseValues) {
    sbr_ptr s(aacdlib_sbr_create(1024, 0, 44100, 0));
    ASSERT_EQ(aacdlib_sbr_calc_tables(s.get(), 5, 9, 1, 2, 1, 0), 0);
    s->L_E[0] = 1;
    s->L_Q[0] = 1;
    s->freq_res[0][0] = 1;
    s->amp_res[0] = 0;
    // With amp_res 0 a step is half a power of two: 64 * 2^(127/2) = 2^69.5, which is 2^69 *
    // 1.4142. Neighbouring values 40 and 41 therefore differ by the square root of 2.
    s->E[0][0][0] = 127;
    s->E[0][1][0] = 40;
    s->E[0][2][0] = 41;
    // The formula would give 32 for -2, but an index below the range must yield 0.
    s->E[0][3][0] = -2;
    // At index 6 the noise ratio 2^(6 - 6) is 1, so both the signal share and the noise share come
    // to 1/2. Indices 31 and -1 lie outside the range and yield 0.
    s->Q[0][0][0] = 6;
    s->Q[0][1][0] = 31;
    s->Q[0][2][0] = -1;
    aacdlib_sbr_dequantise(s.get(), 0);
    EXPECT_FLOAT_EQ(s->E_orig[0][0][0], std::ldexp(1.0f, 69) * 1.4142135f);
    EXPECT_FLOAT_EQ(s->E_orig[0][2][0] / s->E_orig[0][1][0], 1.4142135f);
    EXPECT_EQ(s->E_orig[0][3][0], 0.0f);
    EXPECT_FLOAT_EQ(s->Q_div[0][0][0], 0.5f);
    EXPECT_FLOAT_EQ(s->Q_div2[0][0][0], 0.5f);
    EXPECT_EQ(s->Q_div[0][1][0], 0.0f);
    EXPECT_EQ(s->Q_div2[0][2][0], 0.0f);

    // coupled: balance 12 splits the level equally
    sbr_ptr c(aacdlib_sbr_create(1024, 1, 44100, 0));
    ASSERT_EQ(aacdlib_sbr_calc_tables(c.get(), 5, 9, 1, 2, 1, 0), 0);
    c->coupling = 1;
    c->L_E[0] = c->L_E[1] = 1;
    c->L_Q[0] = c->L_Q[1] = 1;
    c->freq_res[0][0] = 1;
    c->amp_res[0] = c->amp_res[1] = 1;
    c->E[0][0][0] = 10;
    // With amp_res 1 the total is 2^(10 + 7) = 2^17, and balance 12 divides it by 1 + 2^0, leaving
    // 2^16 for each channel.
    c->E[1][0][0] = 12;
    c->Q[0][0][0] = 6;
    c->Q[1][0][0] = 12;
    aacdlib_sbr_dequantise_coupled(c.get());
    EXPECT_FLOAT_EQ(c->E_orig[0][0][0], c->E_orig[1][0][0]);
    EXPECT_FLOAT_EQ(c->E_orig[0][0][0] + c->E_orig[1][0][0], std::ldexp(1.0f, 17));
    EXPECT_FLOAT_EQ(c->Q_div[0][0][0], c->Q_div[1][0][0]);
}
