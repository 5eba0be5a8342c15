// QMF banks against the direct definitions, and their reconstruction.
#include <gtest/gtest.h>

#include <aac_tables/aac_tables.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "sbr/sbr_qmf.h"

namespace {

using cmatrix = std::vector<std::array<aacdlib_sbr_complex, 64>>;

// The fixed seed makes runs repeatable. The exact values may differ between standard libraries,
// which does no harm because bank and reference read the same vector.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1000, 1000);
    std::vector<float> v(n);
    for (auto& x : v) x = d(g);
    return v;
}

// The analysis bank computed straight from its definition over the whole signal.
void direct_analysis(const std::vector<float>& in, size_t slot, float re[32], float im[32]) {
    // The table serves the 64-band bank with 640 coefficients; the 32-band bank takes every second
    // one, hence 320 taps and the index 2 * n.
    const double* c = aac_tables::sbr_qmf_window;
    double u[64] = {};
    for (int n = 0; n < 320; ++n) {
        // Tap 0 falls on the newest sample of the slot and higher taps go back in time. In slot 0,
        // tap 31 reads sample 0 and tap 32 would read sample -1, which counts as zero, just like
        // the history of a fresh bank.
        const long idx = long(slot) * 32 + 31 - n;
        const double x = idx >= 0 ? in[size_t(idx)] : 0.0;
        // Taps 64 apart share the same modulation up to sign, so the 320 products fold into 64
        // sums of five before the transform.
        u[n % 64] += x * c[2 * n];
    }
    for (int k = 0; k < 32; ++k) {
        double r = 0, i = 0;
        for (int n = 0; n < 64; ++n) {
            // Band k is centred at k + 0.5, and the offset of -0.5 fixes the phase that the
            // synthesis banks rely on.
            const double a = M_PI * (k + 0.5) * (2 * n - 0.5) / 64;
            r += 2 * u[n] * std::cos(a);
            i += 2 * u[n] * std::sin(a);
        }
        re[k] = float(r);
        im[k] = float(i);
    }
}

cmatrix analyse(const std::vector<float>& in, int slots_per_call, int band_count = 32) {
    aacdlib_qmf_analysis_bank* bank = aacdlib_qmf_analysis_create(32);
    // One row holds one slot of 32 input samples. The input must be a multiple of 32 *
    // slots_per_call samples, or the last call would run past both the signal and the matrix.
    cmatrix m(in.size() / 32);
    // One bank serves the whole signal, so its delay line links the calls. The rows are contiguous
    // arrays of 64 values, which is what the cast to the bank's matrix type depends on.
    for (size_t s = 0; s < m.size(); s += size_t(slots_per_call))
        aacdlib_qmf_analysis(slots_per_call, bank, in.data() + 32 * s,
                             reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[s].data()), 0, band_count);
    aacdlib_qmf_analysis_destroy(bank);
    return m;
}

}  // namespace

TEST(SbrQmf, AnalysisMatchesDefinition) {
    const auto in = noise(32 * 64, 1);
    const cmatrix m = analyse(in, 32);
    double err = 0, ref = 0;
    for (size_t s = 0; s < m.size(); ++s) {
        float re[32], im[32];
        direct_analysis(in, s, re, im);
        for (int k = 0; k < 32; ++k) {
            err += std::pow(m[s][k].re - re[k], 2) + std::pow(m[s][k].im - im[k], 2);
            ref += double(re[k]) * re[k] + double(im[k]) * im[k];
        }
        // A 32-band analysis fills only the lower half of a row; the upper half must read as zero
        // for the SBR range.
        for (int k = 32; k < 64; ++k) EXPECT_EQ(m[s][k].re, 0.0f);
    }
    // The error is relative to the signal energy over the whole run, since single bands can be
    // close to zero.
    EXPECT_LT(std::sqrt(err / ref), 1e-5);
}

TEST(SbrQmf, BandCountZeroStillAdvancesTheBank) {
    const auto in = noise(32 * 64, 2);
    const cmatrix full = analyse(in, 32);
    aacdlib_qmf_analysis_bank* bank = aacdlib_qmf_analysis_create(32);
    cmatrix m(64);
    auto* rows = reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[0].data());
    // No band is wanted here, but these 1024 samples must still enter the delay line, because the
    // next call filters across them.
    aacdlib_qmf_analysis(32, bank, in.data(), rows, 0, 0);
    for (int s = 0; s < 32; ++s)
        for (int k = 0; k < 64; ++k) ASSERT_EQ(m[s][k].re, 0.0f);
    // The fifth argument is the first row to write, so this output lands in rows 32 to 63 although
    // the matrix pointer is unchanged.
    aacdlib_qmf_analysis(32, bank, in.data() + 1024, rows, 32, 32);
    // Exact equality holds only if the history after the first call is the same as with every band
    // computed.
    for (int s = 32; s < 64; ++s)
        for (int k = 0; k < 32; ++k) ASSERT_EQ(m[s][k].re, full[s][k].re);
    aacdlib_qmf_analysis_destroy(bank);
}

TEST(SbrQmf, BandsFromTheCountUpAreZero) {
    const auto in = noise(32 * 32, 8);
    const cmatrix full = analyse(in, 32);
    for (int count : {1, 7, 20, 31}) {
        const cmatrix m = analyse(in, 32, count);
        for (size_t s = 0; s < m.size(); ++s)
            for (int k = 0; k < 64; ++k) {
                // Limiting the count must not alter the bands below it, so these are compared
                // exactly with the full analysis.
                const aacdlib_sbr_complex want = k < count ? full[s][k] : aacdlib_sbr_complex{0.0f, 0.0f};
                ASSERT_EQ(m[s][k].re, want.re) << count << " " << k;
                ASSERT_EQ(m[s][k].im, want.im) << count << " " << k;
            }
    }
}

TEST(SbrQmf, SlotCountPerCallDoesNotChangeTheResult) {
    // 30-slot frames (960-sample core frames) continue the delay line exactly
    const auto in = noise(32 * 60, 3);
    // Two calls of 30 slots are set against one call of 60, so the second half checks the history
    // carried between calls.
    const cmatrix a = analyse(in, 30), b = analyse(in, 60);
    for (size_t s = 0; s < a.size(); ++s)
        for (int k = 0; k < 32; ++k) ASSERT_EQ(a[s][k].re, b[s][k].re) << s;
}

TEST(SbrQmf, Synthesis64MatchesDefinition) {
    std::mt19937 g(4);
    std::uniform_real_distribution<float> d(-100, 100);
    const int slots = 40;
    cmatrix m(slots);
    for (auto& row : m)
        for (auto& x : row) x = {d(g), d(g)};
    aacdlib_qmf_synthesis_bank* bank = aacdlib_qmf_synthesis_create(64);
    std::vector<float> out(64 * slots);
    // The matrix is split into two calls of 20 slots to cover the carried state; 20 slots of 64
    // samples put the second output at 1280.
    aacdlib_qmf_synthesis_64(20, bank, reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[0].data()), out.data());
    aacdlib_qmf_synthesis_64(20, bank, reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[20].data()), out.data() + 1280);
    aacdlib_qmf_synthesis_destroy(bank);
    std::vector<double> v(1280, 0.0);
    const double* c = aac_tables::sbr_qmf_window;
    double err = 0, ref = 0;
    for (int l = 0; l < slots; ++l) {
        // The delay line moves up by 128 per slot. Going from the top down reads each value before
        // it is overwritten.
        for (int n = 1279; n >= 128; --n) v[n] = v[n - 128];
        for (int n = 0; n < 128; ++n) {
            double s = 0;
            for (int k = 0; k < 64; ++k) {
                // The offset -255 sets the phase of the synthesis modulation, and the division by
                // 64 in the sum is its gain.
                const double a = M_PI * (k + 0.5) * (2 * n - 255) / 128;
                s += (m[l][k].re * std::cos(a) - m[l][k].im * std::sin(a)) / 64;
            }
            v[n] = s;
        }
        for (int n = 0; n < 64; ++n) {
            double s = 0;
            // Ten blocks of 64 are picked from v, two per 256 entries, and each meets the next 64
            // window coefficients. At j = 4 the highest indices are v[1279] and c[639], the ends
            // of both arrays.
            for (int j = 0; j < 5; ++j)
                s += v[256 * j + n] * c[128 * j + n] + v[256 * j + 192 + n] * c[128 * j + 64 + n];
            err += std::pow(out[64 * l + n] - s, 2);
            ref += s * s;
        }
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-5);
}

TEST(SbrQmf, Synthesis32MatchesDefinition) {
    std::mt19937 g(7);
    std::uniform_real_distribution<float> d(-100, 100);
    const int slots = 40;
    cmatrix m(slots);
    for (auto& row : m)
        for (auto& x : row) x = {d(g), d(g)};
    aacdlib_qmf_synthesis_bank* bank = aacdlib_qmf_synthesis_create(32);
    std::vector<float> out(32 * slots);
    aacdlib_qmf_synthesis_32(20, bank, reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[0].data()), out.data());
    aacdlib_qmf_synthesis_32(20, bank, reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[20].data()), out.data() + 640);
    aacdlib_qmf_synthesis_destroy(bank);
    // The delay line and the shift are half those of the 64-band bank, since a slot yields 32
    // samples.
    std::vector<double> v(640, 0.0);
    const double* c = aac_tables::sbr_qmf_window;
    double err = 0, ref = 0;
    for (int l = 0; l < slots; ++l) {
        for (int n = 639; n >= 64; --n) v[n] = v[n - 64];
        for (int n = 0; n < 64; ++n) {
            double s = 0;
            for (int k = 0; k < 32; ++k) {
                // This is the 64-band phase taken at sample 2n: (4n - 255) / 128 equals (2n -
                // 127.5) / 64.
                const double a = M_PI * (k + 0.5) * (2 * n - 127.5) / 64;
                s += (m[l][k].re * std::cos(a) - m[l][k].im * std::sin(a)) / 64;
            }
            v[n] = s;
        }
        for (int n = 0; n < 32; ++n) {
            double s = 0;
            // The same ten blocks as in the 64-band case, now 32 long, with every second window
            // coefficient. The last index is 2 * (256 + 32 + 31) = 638.
            for (int j = 0; j < 5; ++j)
                s += v[128 * j + n] * c[2 * (64 * j + n)] + v[128 * j + 96 + n] * c[2 * (64 * j + 32 + n)];
            err += std::pow(out[32 * l + n] - s, 2);
            ref += s * s;
        }
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-5);
}

TEST(SbrQmf, AnalysisThenSynthesis32Reconstructs) {
    const size_t n = 32 * 32 * 8;
    auto in = noise(n, 5);
    const cmatrix m = analyse(in, 32);
    aacdlib_qmf_synthesis_bank* bank = aacdlib_qmf_synthesis_create(32);
    std::vector<float> out(n);
    for (size_t s = 0; s < m.size(); s += 32)
        aacdlib_qmf_synthesis_32(32, bank, reinterpret_cast<const aacdlib_sbr_complex(*)[64]>(m[s].data()),
                                 out.data() + 32 * s);
    aacdlib_qmf_synthesis_destroy(bank);
    // Analysis and synthesis together delay the signal by 289 samples, so out[i + 289] belongs to
    // in[i]. An offset wrong by one sample would ruin the match for white noise.
    const size_t delay = 289;
    double err = 0, ref = 0;
    // Starting at 2048 keeps the start-up of both banks out of the sums, and the bound keeps i +
    // delay inside the output.
    for (size_t i = 2048; i + delay < n; ++i) {
        err += std::pow(double(out[i + delay]) - in[i], 2);
        ref += double(in[i]) * in[i];
    }
    // white noise sits at the window's near-perfect-reconstruction floor (about 0.1 %)
    EXPECT_LT(std::sqrt(err / ref), 1.5e-3);
}

TEST(SbrQmf, AnalysisThenSynthesis64DoublesTheRate) {
    const size_t n = 32 * 32 * 8;
    std::vector<float> in(n);
    // 0.05 cycles per input sample become 0.025 per output sample, because each slot of 32 inputs
    // gives 64 outputs.
    for (size_t i = 0; i < n; ++i) in[i] = float(1000 * std::sin(2 * M_PI * 0.05 * double(i)));
    const cmatrix m = analyse(in, 32);
    aacdlib_qmf_synthesis_bank* bank = aacdlib_qmf_synthesis_create(64);
    std::vector<float> out(2 * n);
    for (size_t s = 0; s < m.size(); s += 32)
        aacdlib_qmf_synthesis_64(32, bank, reinterpret_cast<const aacdlib_sbr_complex(*)[64]>(m[s].data()),
                                 out.data() + 64 * s);
    aacdlib_qmf_synthesis_destroy(bank);
    // least-squares fit of a sine at 0.025 cycles per output sample
    double cs = 0, sn = 0, e = 0;
    const size_t from = 4096, to = 2 * n;
    // Correlating with both cosine and sine makes the amplitude independent of the banks' delay.
    // The range of 12288 samples holds about 307 periods, so the leftover fraction of a period
    // hardly matters.
    for (size_t i = from; i < to; ++i) {
        cs += out[i] * std::cos(2 * M_PI * 0.025 * double(i));
        sn += out[i] * std::sin(2 * M_PI * 0.025 * double(i));
    }
    const double amplitude = 2 * std::hypot(cs, sn) / double(to - from);
    EXPECT_NEAR(amplitude, 1000, 1.0);
    for (size_t i = from; i < to; ++i) {
        // What remains after removing the fitted sine is aliasing and rounding; its RMS must stay
        // below 1 for a tone of amplitude 1000.
        const double fit = (2 * cs * std::cos(2 * M_PI * 0.025 * double(i)) +
                            2 * sn * std::sin(2 * M_PI * 0.025 * double(i))) / double(to - from);
        e += std::pow(out[i] - fit, 2);
    }
    EXPECT_LT(std::sqrt(e / double(to - from)), 1.0);
}

TEST(SbrQmf, ResetClearsHistory) {
    const auto in = noise(32 * 32, 6);
    aacdlib_qmf_analysis_bank* bank = aacdlib_qmf_analysis_create(32);
    cmatrix m(32);
    auto* rows = reinterpret_cast<aacdlib_sbr_complex(*)[64]>(m[0].data());
    aacdlib_qmf_analysis(32, bank, in.data(), rows, 0, 32);
    // Without the reset the 320-tap filter would let the noise ring through about ten more slots.
    // The second call writes the same rows, so zeros there also show that the first output was
    // replaced.
    aacdlib_qmf_analysis_reset(bank);
    const std::vector<float> zero(1024, 0.0f);
    aacdlib_qmf_analysis(32, bank, zero.data(), rows, 0, 32);
    for (auto& row : m)
        for (int k = 0; k < 32; ++k) ASSERT_EQ(row[k].re, 0.0f);
    aacdlib_qmf_analysis_destroy(bank);
}
