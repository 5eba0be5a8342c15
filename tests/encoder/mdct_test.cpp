/*
 * Checks the encoder's windowed transforms against slow sums written straight from the MDCT
 * formula. The window shapes are rebuilt from the library's tables, and the block tests either
 * compare the fast transform with the direct sum or invert its output and overlap-add it. The
 * transform keeps 1600 past samples in a history that it overwrites, so a test that needs the old
 * samples copies them before the call. The last two tests drive the FFT power spectra, whose
 * history, ring and position likewise carry over between frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mdct.h"

namespace {

const double kPi = 3.14159265358979323846;

// Window of the 2048 samples of a long block type, or of one 256-sample short block (type 2).
double window_value(int block_type, int n) {
    const float* kbd = aac_core_kbd_long();
    const float* ss = aac_core_sine_short();
    // A short window is symmetric, so the falling half reads the rising table backwards: n = 128
    // gives ss[127] and n = 255 gives ss[0].
    if (block_type == 2) return n < 128 ? ss[n] : ss[255 - n];
    if (n < 1024) {
        if (block_type != 3) return kbd[n];
        // Type 3 follows short blocks: its rising half is 448 zeros, a 128-sample sine slope that
        // matches the last short window's fall, and then ones up to the middle.
        if (n < 448) return 0.0;
        if (n < 576) return ss[n - 448];
        return 1.0;
    }
    if (block_type != 1) return kbd[2047 - n];
    // Type 1 mirrors that shape in its falling half: ones through sample 1471, the sine slope from
    // ss[127] at 1472 down to ss[0] at 1599, then zeros.
    if (n < 1472) return 1.0;
    if (n < 1600) return ss[127 - (n - 1472)];
    return 0.0;
}

// Direct sum over 2N windowed samples for each of N lines, without any scaling. N must fit the
// block type, 128 for type 2 and 1024 otherwise, because window_value indexes its tables on that
// assumption.
std::vector<double> mdct_definition(const double* x, int N, int block_type) {
    std::vector<double> X(N);
    for (int k = 0; k < N; ++k) {
        double s = 0;
        for (int n = 0; n < 2 * N; ++n)
            s += window_value(block_type, n) * x[n] * std::cos(kPi / N * (n + 0.5 + N / 2.0) * (k + 0.5));
        X[k] = s;
    }
    return X;
}

// Owns the long and the short transform plan for one test and releases both when the test leaves
// scope, including an early return from a failed ASSERT.
struct plans {
    aacdlib_fft* lp = nullptr;
    aacdlib_fft* sp = nullptr;
    plans() { EXPECT_EQ(aac_core_mdct_plans_create(&lp, &sp, 1024, 128), 0); }
    ~plans() { aac_core_fft_plans_destroy(&lp, &sp); }
};

}  // namespace

TEST(Mdct, WindowTables) {
    const float* kbd = aac_core_kbd_long();
    const float* sl = aac_core_sine_long();
    for (int n = 0; n < 1024; ++n) {
        // Princen-Bradley: rising half squared plus falling half squared is 1
        EXPECT_NEAR(kbd[n] * kbd[n] + kbd[1023 - n] * kbd[1023 - n], 1.0, 2e-6);
        EXPECT_NEAR(sl[n] * sl[n] + sl[1023 - n] * sl[1023 - n], 1.0, 2e-6);
    }
    EXPECT_LT(kbd[0], 1e-3);
    EXPECT_NEAR(kbd[1023], 1.0, 1e-6);
}

TEST(Mdct, UnitImpulseAtLine1023) {
    plans p;
    std::vector<float> history(1600, 0.0f), input(1024, 0.0f), X(1024);
    // History index 1023 is also window sample 1023, because the window starts at the oldest of
    // the 1600 stored samples. The cosine phase is therefore 1023 + 0.5 + 512 = 1535.5.
    history[1023] = 1.0f;
    aac_core_mdct(p.lp, history.data(), input.data(), 1, X.data(), 0, nullptr);
    const double w = aac_core_kbd_long()[1023];
    for (int k = 0; k < 1024; ++k) ASSERT_NEAR(X[k], w * std::cos(kPi / 1024 * 1535.5 * (k + 0.5)), 2e-5) << k;
}

TEST(Mdct, AllBlockTypesMatchTheDefinition) {
    plans p;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int block_type = 0; block_type < 4; ++block_type) {
        std::vector<float> history(1600), input(3 * 1024), X(1024);
        for (auto& v : history) v = u(rng);
        for (auto& v : input) v = u(rng);
        // The call shifts the history in place, so both the reference input and the check of the
        // shift need this copy.
        const std::vector<float> before = history;
        // stride 3: the second of three interleaved channels
        aac_core_mdct(block_type == 2 ? p.sp : p.lp, history.data(), input.data() + 1, 3, X.data(), block_type,
                      nullptr);
        // the 2048 samples the frame covers: history T-1600 .. T-1, then the new input
        std::vector<double> x(2624);
        for (int i = 0; i < 1600; ++i) x[i] = before[i];
        for (int i = 0; i < 1024; ++i) x[1600 + i] = input[1 + 3 * i];
        double peak = 0, err = 0;
        if (block_type == 2) {
            for (int w = 0; w < 8; ++w) {
                // The eight short blocks start at 448, 576 and so on up to 1344, and the last one
                // ends at 1600. They lie wholly in the old history, before the new input.
                const auto ref = mdct_definition(&x[448 + 128 * w], 128, 2);
                for (int k = 0; k < 128; ++k) {
                    peak = std::max(peak, std::fabs(ref[k]));
                    err = std::max(err, std::fabs(ref[k] - X[128 * w + k]));
                }
            }
        } else {
            // A long block covers x[0] to x[2047]: the 1600 stored samples and the first 448 new
            // ones.
            const auto ref = mdct_definition(x.data(), 1024, block_type);
            for (int k = 0; k < 1024; ++k) {
                peak = std::max(peak, std::fabs(ref[k]));
                err = std::max(err, std::fabs(ref[k] - X[k]));
            }
        }
        EXPECT_LT(err, peak * 2e-6) << "block type " << block_type;
        // the history has moved on by one frame
        for (int i = 0; i < 576; ++i) ASSERT_EQ(history[i], before[1024 + i]);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(history[576 + i], input[1 + 3 * i]);
    }
}

TEST(Mdct, ZeroWindowPartsAreIgnoredAndType4DoesNothing) {
    plans p;
    std::vector<float> h1(1600, 0.0f), h2(1600, 0.0f), input(1024, 0.0f), a(1024), b(1024);
    for (int i = 0; i < 1024; ++i) input[i] = std::sin(0.01f * i) * 100.0f;
    for (int i = 0; i < 1600; ++i) h1[i] = h2[i] = std::cos(0.02f * i) * 100.0f;
    std::vector<float> noisy = input;
    for (int i = 576; i < 1024; ++i) noisy[i] += 1000.0f;   // the last 448 samples of a start window
    aac_core_mdct(p.lp, h1.data(), input.data(), 1, a.data(), 1, nullptr);
    aac_core_mdct(p.lp, h2.data(), noisy.data(), 1, b.data(), 1, nullptr);
    for (int k = 0; k < 1024; ++k) ASSERT_FLOAT_EQ(a[k], b[k]);

    // h3 shows whether type 4 moves the history, and the fill value 7 shows whether it writes
    // lines.
    std::vector<float> h3 = h1, lines(1024, 7.0f);
    aac_core_mdct(p.lp, h3.data(), input.data(), 1, lines.data(), 4, nullptr);
    EXPECT_EQ(h3, h1);
    for (float v : lines) ASSERT_EQ(v, 7.0f);
}

TEST(Mdct, TimeDomainAliasingCancelsOverBlockSwitches) {
    // Inverse transform by the definition, windowed like a decoder (KBD long
    // slopes, sine short slopes) and overlap-added: the input comes back.
    plans p;
    // Each run of short blocks is entered through type 1 and left through type 3, so that
    // overlapping slopes have the same shape. Without that the aliasing terms would not cancel.
    const int types[] = {0, 1, 2, 2, 3, 0, 1, 2, 3, 0, 0, 1, 2, 3, 0};
    const int frames = static_cast<int>(sizeof types / sizeof types[0]);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-8000.0f, 8000.0f);
    std::vector<float> signal(1024 * (frames + 1));
    for (auto& v : signal) v = u(rng);
    std::vector<double> out(signal.size() + 4096, 0.0);
    std::vector<float> history(1600, 0.0f), X(1024);
    std::vector<float> energies(8);
    for (int f = 0; f < frames; ++f) {
        const int bt = types[f];
        aac_core_mdct(bt == 2 ? p.sp : p.lp, history.data(), &signal[1024 * f], 1, X.data(), bt, energies.data());
        // Frame 0 starts at -1600 and frame 1 at -576, hence the checks for t >= 0 before adding
        // to the output.
        const long base = 1024L * f - 1600;   // time of window sample 0
        if (bt == 2) {
            for (int w = 0; w < 8; ++w) {
                double e = 0;
                for (int k = 0; k < 128; ++k) e += static_cast<double>(X[128 * w + k]) * X[128 * w + k];
                // The absolute term keeps the tolerance usable when a window has almost no energy,
                // as the early ones over the zeroed history do.
                EXPECT_NEAR(energies[w], e, e * 1e-5 + 1e-3);
                for (int n = 0; n < 256; ++n) {
                    double y = 0;
                    for (int k = 0; k < 128; ++k)
                        y += X[128 * w + k] * std::cos(kPi / 128 * (n + 0.5 + 64) * (k + 0.5));
                    const long t = base + 448 + 128 * w + n;
                    if (t >= 0) out[t] += (2.0 / 128) * y * window_value(2, n);
                }
            }
        } else {
            for (int n = 0; n < 2048; ++n) {
                double y = 0;
                for (int k = 0; k < 1024; ++k) y += X[k] * std::cos(kPi / 1024 * (n + 0.5 + 512) * (k + 0.5));
                const long t = base + n;
                // The forward sum is unscaled, so the inverse needs 2 / N. The window is applied a
                // second time here, and the squared slopes of neighbouring blocks add up to 1.
                if (t >= 0) out[t] += (2.0 / 1024) * y * window_value(bt, n);
            }
        }
    }
    // samples covered by two complete windows: from the end of frame 0's window to the start of the last one
    const long from = 448, to = 1024L * (frames - 1) - 1600;
    double worst = 0;
    for (long t = from; t < to; ++t) worst = std::max(worst, std::fabs(out[t] - signal[t]));
    EXPECT_LT(worst, 0.05) << "largest error " << worst;
}

TEST(FftSpectrum, ConstantInputAndRingPosition) {
    aacdlib_fft *p2048 = nullptr, *p256 = nullptr;
    ASSERT_EQ(aac_core_fft_plans_create(&p2048, &p256), 0);
    std::vector<float> work(4096), hist(2048, 0.0f), ring(3072, 0.0f), shorts(1024, 0.0f), prev(128, 0.0f);
    std::vector<float> ones(1024, 1.0f);
    int32_t pos = 0;
    for (int f = 0; f < 3; ++f)
        aac_core_fft_spectrum(ones.data(), 1, work.data(), hist.data(), ring.data(), shorts.data(), prev.data(), p2048,
                              p256, &pos);
    EXPECT_EQ(pos, 0);   // 1024, 2048, then back to 0
    double sum = 0;
    const float* sl = aac_core_sine_long();
    for (int n = 0; n < 1024; ++n) sum += 2.0 * sl[n];
    EXPECT_NEAR(ring[0], (sum / 2048) * (sum / 2048), 1e-4);
    // the previous frame's eighth short spectrum was kept
    for (int k = 0; k < 128; ++k) EXPECT_FLOAT_EQ(prev[k], shorts[7 * 128 + k]);
    aac_core_fft_plans_destroy(&p2048, &p256);
    EXPECT_EQ(p2048, nullptr);
}

TEST(FftSpectrum, PairOfChannelsMatchesOneByOne) {
    aacdlib_fft *p2048 = nullptr, *p256 = nullptr;
    ASSERT_EQ(aac_core_fft_plans_create(&p2048, &p256), 0);
    struct channel {
        std::vector<float> work = std::vector<float>(4096), hist = std::vector<float>(2048, 0.0f),
                           ring = std::vector<float>(3072, 0.0f), shorts = std::vector<float>(1024, 0.0f),
                           prev = std::vector<float>(128, 0.0f);
        int32_t pos = 0;
    } single[2], pair[2];
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    for (int f = 0; f < 3; ++f) {
        std::vector<float> x(2048);   // interleaved stereo
        // The second channel is 40 dB below the first, so leakage from the loud channel into the
        // quiet one would show.
        for (size_t i = 0; i < x.size(); ++i) x[i] = u(rng) * (i % 2 ? 0.01f : 1.0f);
        for (int c = 0; c < 2; ++c) {
            channel& s = single[c];
            aac_core_fft_spectrum(x.data() + c, 2, s.work.data(), s.hist.data(), s.ring.data(), s.shorts.data(),
                                  s.prev.data(), p2048, p256, &s.pos);
        }
        aac_core_fft_spectrum_state st[2];
        for (int c = 0; c < 2; ++c) {
            channel& p = pair[c];
            st[c] = {p.work.data(), p.hist.data(), p.ring.data(), p.shorts.data(), p.prev.data(), p2048, p256, &p.pos};
        }
        // Both channels read the same interleaved buffer with stride 2, the second starting one
        // sample later, just as in the single calls above.
        const float* inputs[2] = {x.data(), x.data() + 1};
        aac_core_fft_spectrum_pair(inputs, 2, st);
        // rounding in the shared transform scales with the louder channel
        float loud = 0;
        for (float v : single[0].ring) loud = std::max(loud, v);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(pair[c].pos, single[c].pos);
            float peak = 0;
            for (float v : single[c].ring) peak = std::max(peak, v);
            for (int i = 0; i < 3072; ++i)
                ASSERT_NEAR(pair[c].ring[i], single[c].ring[i], peak * 1e-5f + loud * 1e-8f) << c << " " << i;
            float speak = 0;
            for (float v : single[c].shorts) speak = std::max(speak, v);
            for (int i = 0; i < 1024; ++i)
                ASSERT_NEAR(pair[c].shorts[i], single[c].shorts[i], speak * 1e-5f) << c << " " << i;
        }
    }
    aac_core_fft_plans_destroy(&p2048, &p256);
}
