// MDCT against the direct formula, and time-domain aliasing cancellation of
// the filter bank for all four window sequences at both frame lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "aacdlib_fft.h"
#include "decoder_internal.h"

namespace {

std::vector<double> direct_imdct(const std::vector<float>& X) {
    const size_t N = 2 * X.size();
    const double n0 = (N / 2.0 + 1) / 2;
    std::vector<double> x(N);
    for (size_t n = 0; n < N; ++n) {
        double s = 0;
        for (size_t k = 0; k < N / 2; ++k) s += X[k] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
        x[n] = 2.0 / N * s;
    }
    return x;
}

class MdctLengths : public ::testing::TestWithParam<int> {};

TEST_P(MdctLengths, InverseMatchesDirectFormulaAndForwardInverts) {
    const int N = GetParam();
    aacdlib_mdct* m = aacdlib_mdct_create(uint16_t(N));
    ASSERT_NE(m, nullptr);
    std::vector<float> X(N / 2);
    uint32_t seed = 99;
    for (auto& v : X) {
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed) / 2147483648.0);
    }
    std::vector<float> y(N / 2);
    aacdlib_imdct(m, X.data(), y.data());
    const auto ref = direct_imdct(X);
    double err = 0;
    for (int n = 0; n < N / 4; ++n) {
        err = std::max(err, std::fabs(y[n] - ref[n]));
        err = std::max(err, std::fabs(y[N / 4 + n] - ref[N / 2 + n]));
    }
    EXPECT_LT(err, 1e-5);
    // Unfold to N samples and transform forward: twice the input.
    std::vector<float> x(N), back(N / 2);
    for (int n = 0; n < N; ++n) x[n] = float(ref[n]);
    aacdlib_mdct_forward(m, x.data(), back.data());
    for (int k = 0; k < N / 2; ++k) EXPECT_NEAR(back[k], 2 * X[k], 1e-3) << k;
    aacdlib_mdct_destroy(m);
}

// Whatever form the transform takes for a length (planes of real and
// imaginary parts, passes run together), its bits are those of the plain
// steps: the pre-rotation, the planned backward FFT, the post-rotation. A
// spectrum of large, small and signed-zero values, so that a product or sum
// taken in another order shows, and a silent one of signed zeros, where only
// the signs of the zeros out can differ (a negation written as 0 - v would).
TEST_P(MdctLengths, InverseHasTheBitsOfItsPlainSteps) {
    const int N = GetParam(), N2 = N / 2, N4 = N / 4, N8 = N / 8;
    aacdlib_mdct* m = aacdlib_mdct_create(uint16_t(N));
    ASSERT_NE(m, nullptr);
    for (const bool silent : {false, true}) {
        std::vector<float> X(N2);
        uint32_t seed = 31;
        for (int k = 0; k < N2; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const float v = float(int32_t(seed) / 2147483648.0);
            X[k] = silent ? (k % 3 == 0 ? -0.0f : 0.0f) : k % 7 == 3 ? -0.0f : k % 5 == 1 ? v * 1e-3f : v * 8192;
        }
        const float* t = m->twiddle;
        std::vector<float> z(N2), want(N2), y(N2);
        for (int k = 0; k < N4; ++k) {
            const float re = X[N2 - 1 - 2 * k], im = X[2 * k];
            z[2 * k] = t[2 * k] * re - t[2 * k + 1] * im;
            z[2 * k + 1] = t[2 * k] * im + t[2 * k + 1] * re;
        }
        aacdlib_fft_backward(m->plan, z.data());
        for (int i = 0; i < N4; ++i) {
            const float vr = t[2 * i] * z[2 * i] - t[2 * i + 1] * z[2 * i + 1];
            const float vi = t[2 * i] * z[2 * i + 1] + t[2 * i + 1] * z[2 * i];
            if (i < N8) {
                want[N4 - 1 - 2 * i] = -vr;
                want[N2 - 1 - 2 * i] = -vi;
            } else {
                want[N4 + 2 * (i - N8)] = vr;
                want[2 * (i - N8)] = vi;
            }
        }
        aacdlib_imdct(m, X.data(), y.data());
        for (int n = 0; n < N2; ++n)
            ASSERT_EQ(std::bit_cast<uint32_t>(y[n]), std::bit_cast<uint32_t>(want[n])) << (silent ? "silent " : "") << n;
    }
    aacdlib_mdct_destroy(m);
}

// Where the transform windows and overlap-adds a long block as it finishes, its
// bits are those of the inverse MDCT followed by the windowing on its own.
TEST_P(MdctLengths, FusedOverlapAddMatchesSeparateSteps) {
    const int N = GetParam(), L = N / 2;
    aacdlib_mdct* m = aacdlib_mdct_create(uint16_t(N));
    ASSERT_NE(m, nullptr);
    std::vector<float> X(L), wp(L), wc(L), overlap(L), out(L);
    uint32_t seed = 7;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed) / 2147483648.0);
    };
    for (auto& v : X) v = 4096 * next();
    for (int n = 0; n < L; ++n) {
        wp[n] = float(std::sin(M_PI * (n + 0.5) / N));
        wc[n] = std::fabs(next());
        overlap[n] = 100 * next();
    }
    std::vector<float> want_out(L), want_overlap(L), y(L), x(N);
    aacdlib_imdct(m, X.data(), y.data());
    for (int n = 0; n < L / 2; ++n) {
        x[n] = y[n];
        x[L - 1 - n] = -y[n];
        x[L + n] = y[L / 2 + n];
        x[N - 1 - n] = y[L / 2 + n];
    }
    for (int n = 0; n < L; ++n) {
        want_out[n] = overlap[n] + wp[n] * x[n];
        want_overlap[n] = wc[L - 1 - n] * x[L + n];
    }
    if (!aacdlib_imdct_overlap_add(m, X.data(), wp.data(), wc.data(), out.data(), overlap.data())) {
        aacdlib_mdct_destroy(m);
        GTEST_SKIP() << "no fused form for this length in this build";
    }
    for (int n = 0; n < L; ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(out[n]), std::bit_cast<uint32_t>(want_out[n])) << "out " << n;
        ASSERT_EQ(std::bit_cast<uint32_t>(overlap[n]), std::bit_cast<uint32_t>(want_overlap[n])) << "overlap " << n;
    }
    aacdlib_mdct_destroy(m);
}

// Spectra, outputs, windows and overlap on no 16-byte boundary (which the
// transform can neither borrow as scratch nor read with aligned loads) get
// the same bits as on such boundaries.
TEST_P(MdctLengths, BuffersAnywhereGiveTheSameBits) {
    const int N = GetParam(), L = N / 2;
    aacdlib_mdct* m = aacdlib_mdct_create(uint16_t(N));
    ASSERT_NE(m, nullptr);
    uint32_t seed = 5;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed) / 2147483648.0);
    };
    std::vector<float> X(L), w(L), overlap_in(L);
    for (auto& v : X) v = 3000 * next();
    for (int n = 0; n < L; ++n) w[n] = std::fabs(next()), overlap_in[n] = 50 * next();
    // Buffers of L values at a 16-byte boundary plus shift floats.
    std::vector<std::vector<float>> stores;
    const auto place = [&](const std::vector<float>& from, int shift) {
        stores.emplace_back(L + 8);
        float* p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(stores.back().data()) + 15) & ~uintptr_t(15));
        std::copy(from.begin(), from.end(), p + shift);
        return p + shift;
    };
    const std::vector<float> none(L);
    const float* X_on = place(X, 0);
    const float* X_off = place(X, 1);
    float* want_y = place(none, 0);
    aacdlib_imdct(m, X_on, want_y);
    for (const float* spectrum : {X_on, X_off}) {
        float* y = place(none, 1);
        aacdlib_imdct(m, spectrum, y);
        for (int n = 0; n < L; ++n) ASSERT_EQ(std::bit_cast<uint32_t>(y[n]), std::bit_cast<uint32_t>(want_y[n])) << n;
    }
    float *want_out = place(none, 0), *want_overlap = place(overlap_in, 0);
    const float* wa = place(w, 0);
    if (aacdlib_imdct_overlap_add(m, X_on, wa, wa, want_out, want_overlap)) {
        for (const int shift_out : {0, 1, 3})
            for (const int shift_rest : {0, 2}) {
                const float* ws = place(w, shift_rest);
                float *out = place(none, shift_out), *overlap = place(overlap_in, shift_rest);
                aacdlib_imdct_overlap_add(m, shift_rest ? X_off : X_on, ws, ws, out, overlap);
                for (int n = 0; n < L; ++n) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[n]), std::bit_cast<uint32_t>(want_out[n]))
                        << "out " << n << " shifted " << shift_out << ", " << shift_rest;
                    ASSERT_EQ(std::bit_cast<uint32_t>(overlap[n]), std::bit_cast<uint32_t>(want_overlap[n]))
                        << "overlap " << n << " shifted " << shift_out << ", " << shift_rest;
                }
            }
    }
    aacdlib_mdct_destroy(m);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MdctLengths, ::testing::Values(2048, 256, 1920, 240));

// Encodes a signal with the forward filter bank (the LTP path), decodes it with the
// inverse one and checks that the overlap-added output reproduces the input.
struct tdac_case {
    uint16_t frame_length;
    std::vector<uint8_t> sequences;
};

class Tdac : public ::testing::TestWithParam<tdac_case> {};

TEST_P(Tdac, ReconstructsInput) {
    const auto& c = GetParam();
    const unsigned L = c.frame_length, S = L / 8;
    aacdlib_filterbank* fb = aacdlib_filterbank_create(c.frame_length);
    ASSERT_NE(fb, nullptr);
    aacdlib_mdct* short_mdct = aacdlib_mdct_create(uint16_t(2 * S));
    const size_t frames = c.sequences.size();
    std::vector<float> signal((frames + 1) * L);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = float(1000 * std::sin(0.01 * i) + 300 * std::cos(0.37 * i));
    std::vector<float> overlap(L, 0.0f), out(L), spectrum(L);
    std::vector<float> decoded;
    uint8_t prev_shape = 0;
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t seq = c.sequences[f];
        const uint8_t shape = uint8_t(f % 2);  // alternate sine and KBD
        const float* block = signal.data() + f * L;
        if (seq == EIGHT_SHORT_SEQUENCE) {
            const unsigned Z = (L - S) / 2;
            std::vector<float> z(2 * S);
            for (unsigned w = 0; w < 8; ++w) {
                const float* rise = w == 0 ? fb->short_window[prev_shape] : fb->short_window[shape];
                const float* fall = fb->short_window[shape];
                for (unsigned n = 0; n < S; ++n) {
                    z[n] = rise[n] * block[Z + w * S + n];
                    z[S + n] = fall[S - 1 - n] * block[Z + w * S + S + n];
                }
                aacdlib_mdct_forward(short_mdct, z.data(), spectrum.data() + w * S);
            }
        } else {
            aacdlib_forward_filterbank_ltp(fb, seq, shape, prev_shape, block, spectrum.data(), c.frame_length);
        }
        aacdlib_inverse_filterbank(fb, seq, shape, prev_shape, spectrum.data(), out.data(), overlap.data(),
                                   c.frame_length);
        prev_shape = shape;
        if (f > 0) decoded.insert(decoded.end(), out.begin(), out.end());
    }
    // Output frame f (f >= 1) reproduces input samples f*L .. f*L + L - 1.
    double err = 0;
    for (size_t i = 0; i < decoded.size(); ++i) err = std::max(err, double(std::fabs(decoded[i] - signal[L + i])));
    EXPECT_LT(err, 0.05) << "frame length " << L;
    aacdlib_mdct_destroy(short_mdct);
    aacdlib_filterbank_destroy(fb);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Tdac,
    ::testing::Values(tdac_case{1024, {0, 0, 0, 0}}, tdac_case{1024, {0, 0, 1, 2, 2, 3, 0, 1, 3, 0}}, tdac_case{960, {0, 0, 1, 2, 2, 3, 0, 1, 3, 0}}));

// The filter bank as written from its definition: each block's inverse MDCT
// unfolded to its full length, windowed piece by piece and summed onto a
// zeroed frame, then overlap-added. The filter bank's windowing from the
// transform's independent half and its fused forms give these bits exactly,
// signed zeros included.
void reference_filterbank(aacdlib_filterbank* fb, uint8_t seq, uint8_t shape, uint8_t prev_shape,
                          const float* spectrum, float* out, float* overlap, unsigned L) {
    const unsigned S = L / 8, Z = (L - S) / 2;
    const float* wl_c = fb->long_window[shape];
    const float* wl_p = fb->long_window[prev_shape];
    const float* ws_c = fb->short_window[shape];
    const float* ws_p = fb->short_window[prev_shape];
    const auto unfolded = [](aacdlib_mdct* m, const float* X, unsigned half) {
        std::vector<float> y(half), x(2 * half);
        aacdlib_imdct(m, X, y.data());
        for (unsigned n = 0; n < half / 2; ++n) {
            x[n] = y[n];
            x[half - 1 - n] = -y[n];
            x[half + n] = y[half / 2 + n];
            x[2 * half - 1 - n] = y[half / 2 + n];
        }
        return x;
    };
    std::vector<float> x(2 * L, 0.0f);
    if (seq == EIGHT_SHORT_SEQUENCE) {
        for (unsigned w = 0; w < 8; ++w) {
            const std::vector<float> xs = unfolded(fb->short_mdct, spectrum + w * S, S);
            const float* rise = w == 0 ? ws_p : ws_c;
            for (unsigned n = 0; n < S; ++n) {
                x[Z + w * S + n] += rise[n] * xs[n];
                x[Z + w * S + S + n] += ws_c[S - 1 - n] * xs[S + n];
            }
        }
        for (unsigned n = 0; n < L; ++n) out[n] = overlap[n] + x[n];
        for (unsigned n = 0; n < L; ++n) overlap[n] = x[L + n];
        return;
    }
    const std::vector<float> xl = unfolded(fb->long_mdct, spectrum, L);
    for (unsigned n = 0; n < L; ++n) {
        if (seq != LONG_STOP_SEQUENCE)
            out[n] = overlap[n] + wl_p[n] * xl[n];
        else if (n < Z)
            out[n] = overlap[n];
        else
            out[n] = overlap[n] + (n < Z + S ? ws_p[n - Z] * xl[n] : xl[n]);
    }
    for (unsigned n = 0; n < L; ++n) {
        if (seq != LONG_START_SEQUENCE)
            overlap[n] = wl_c[L - 1 - n] * xl[L + n];
        else
            overlap[n] = n < Z ? xl[L + n] : n < Z + S ? ws_c[S - 1 - (n - Z)] * xl[L + n] : 0.0f;
    }
}

struct sequence_case {
    uint16_t frame_length;
    uint8_t sequence, shape, prev_shape;
};

class FilterBankBits : public ::testing::TestWithParam<sequence_case> {};

// Bit for bit against the definition, over a spectrum with silent stretches
// (two short blocks without any value, a long block's top half) and an
// overlap holding negative zeros, where a sum with one zero more or less
// would show in the sign.
TEST_P(FilterBankBits, MatchDefinition) {
    const sequence_case c = GetParam();
    const unsigned L = c.frame_length, S = L / 8;
    aacdlib_filterbank* fb = aacdlib_filterbank_create(c.frame_length);
    ASSERT_NE(fb, nullptr);
    uint32_t seed = 2024;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed) / 2147483648.0);
    };
    std::vector<float> spectrum(L), overlap(L), out(L), want_out(L);
    for (unsigned k = 0; k < L; ++k) {
        const bool silent = c.sequence == EIGHT_SHORT_SEQUENCE ? (k / S == 2 || k / S == 3) : k >= L / 2;
        spectrum[k] = silent ? 0.0f : 2000 * next();
    }
    for (unsigned n = 0; n < L; ++n) overlap[n] = n % 3 == 0 ? -0.0f : 300 * next();
    std::vector<float> want_overlap_in = overlap;
    for (int frame = 0; frame < 2; ++frame) {
        reference_filterbank(fb, c.sequence, c.shape, c.prev_shape, spectrum.data(), want_out.data(),
                             want_overlap_in.data(), L);
        aacdlib_inverse_filterbank(fb, c.sequence, c.shape, c.prev_shape, spectrum.data(), out.data(),
                                   overlap.data(), c.frame_length);
        for (unsigned n = 0; n < L; ++n) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[n]), std::bit_cast<uint32_t>(want_out[n])) << "out " << n;
            ASSERT_EQ(std::bit_cast<uint32_t>(overlap[n]), std::bit_cast<uint32_t>(want_overlap_in[n]))
                << "overlap " << n;
        }
        // The second frame starts from the overlap the first one left.
        for (auto& v : spectrum) v = -v;
    }
    aacdlib_filterbank_destroy(fb);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FilterBankBits,
    ::testing::Values(sequence_case{1024, ONLY_LONG_SEQUENCE, 1, 0}, sequence_case{1024, LONG_START_SEQUENCE, 0, 1},
                      sequence_case{1024, EIGHT_SHORT_SEQUENCE, 0, 1}, sequence_case{1024, EIGHT_SHORT_SEQUENCE, 1, 1},
                      sequence_case{1024, LONG_STOP_SEQUENCE, 1, 0}, sequence_case{960, ONLY_LONG_SEQUENCE, 0, 0},
                      sequence_case{960, LONG_START_SEQUENCE, 1, 1}, sequence_case{960, EIGHT_SHORT_SEQUENCE, 1, 0},
                      sequence_case{960, LONG_STOP_SEQUENCE, 0, 1}));

TEST(FilterBank, SilentFrameReleasesOverlapAndClearsIt) {
    aacdlib_filterbank* fb = aacdlib_filterbank_create(1024);
    std::vector<float> spectrum(1024, 0.0f), overlap(1024), out(1024);
    for (int i = 0; i < 1024; ++i) overlap[i] = float(i);
    aacdlib_inverse_filterbank(fb, ONLY_LONG_SEQUENCE, 1, 1, spectrum.data(), out.data(), overlap.data(), 1024);
    for (int i = 0; i < 1024; ++i) {
        EXPECT_EQ(out[i], float(i));
        EXPECT_EQ(overlap[i], 0.0f);
    }
    // A start window leaves the tail of the overlap at zero from Z + S on.
    for (auto& v : spectrum) v = 1.0f;
    aacdlib_inverse_filterbank(fb, LONG_START_SEQUENCE, 0, 0, spectrum.data(), out.data(), overlap.data(), 1024);
    for (int i = 576; i < 1024; ++i) EXPECT_EQ(overlap[i], 0.0f);
    aacdlib_filterbank_destroy(fb);
}

}  // namespace
