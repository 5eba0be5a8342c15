// The complex FFT under the TalviaIPP transforms, for every order up to the
// resampler's, against the direct DFT in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "talvia_fft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Spectrum {
    std::vector<double> re, im;
};

// sign -1: exp(-2 pi i k n / N); the angles reduced to k n mod N so that the
// reference itself carries no growing phase error.
Spectrum direct_dft(const std::vector<float>& re, const std::vector<float>& im, int sign) {
    const size_t n = re.size();
    std::vector<double> c(n), s(n);
    for (size_t j = 0; j < n; ++j) {
        c[j] = std::cos(2 * kPi * static_cast<double>(j) / static_cast<double>(n));
        s[j] = sign * std::sin(2 * kPi * static_cast<double>(j) / static_cast<double>(n));
    }
    Spectrum out{std::vector<double>(n), std::vector<double>(n)};
    for (size_t k = 0; k < n; ++k) {
        double sr = 0, si = 0;
        for (size_t t = 0; t < n; ++t) {
            const size_t a = k * t % n;
            sr += re[t] * c[a] - im[t] * s[a];
            si += re[t] * s[a] + im[t] * c[a];
        }
        out.re[k] = sr;
        out.im[k] = si;
    }
    return out;
}

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed >> 8) % 20000) / 1000.0f - 10.0f;
    }
    return v;
}

// Largest error relative to the largest output value.
double relative_error(const std::vector<float>& re, const std::vector<float>& im, const Spectrum& want) {
    double worst = 0, peak = 0;
    for (size_t k = 0; k < re.size(); ++k) {
        worst = std::fmax(worst, std::hypot(re[k] - want.re[k], im[k] - want.im[k]));
        peak = std::fmax(peak, std::hypot(want.re[k], want.im[k]));
    }
    return worst / peak;
}

}  // namespace

class TalviaFftOrders : public ::testing::TestWithParam<int> {};

TEST_P(TalviaFftOrders, ForwardAndInverseMatchTheDirectDft) {
    const int order = GetParam();
    const talvia::ComplexFft fft(order);
    const size_t n = static_cast<size_t>(1) << order;
    ASSERT_EQ(fft.size(), static_cast<int>(n));
    const std::vector<float> re = noise(n, 7u + order), im = noise(n, 99u + order);

    std::vector<float> fr = re, fi = im;
    fft.forward(fr.data(), fi.data());
    EXPECT_LT(relative_error(fr, fi, direct_dft(re, im, -1)), 2e-6);

    // Bit-reversed input gives the same spectrum bit for bit.
    std::vector<float> br(n), bi(n);
    for (size_t i = 0; i < n; ++i) {
        br[fft.reversed()[i]] = re[i];
        bi[fft.reversed()[i]] = im[i];
    }
    fft.forwardReversed(br.data(), bi.data());
    EXPECT_EQ(br, fr);
    EXPECT_EQ(bi, fi);

    // Arrays off the 16-byte grid take the other form of the passes: the
    // same spectrum bit for bit.
    std::vector<float> ur(n + 1), ui(n + 3);
    std::copy(re.begin(), re.end(), ur.begin() + 1);
    std::copy(im.begin(), im.end(), ui.begin() + 3);
    fft.forward(ur.data() + 1, ui.data() + 3);
    EXPECT_TRUE(std::equal(fr.begin(), fr.end(), ur.begin() + 1));
    EXPECT_TRUE(std::equal(fi.begin(), fi.end(), ui.begin() + 3));

    std::vector<float> ir = re, ii = im;
    fft.inverse(ir.data(), ii.data());
    EXPECT_LT(relative_error(ir, ii, direct_dft(re, im, +1)), 2e-6);
}

// Every order the stream encoder uses (64 and 128 points in the QMF banks, 512
// and 1024 under the MDCTs and real FFTs, 2048 and 4096 in the resampler) and
// the small ones whose passes take the plain forms.
INSTANTIATE_TEST_SUITE_P(Orders, TalviaFftOrders, ::testing::Range(0, 13));

TEST(TalviaFft, ReversedPositionsArePermutation) {
    const talvia::ComplexFft fft(5);
    std::vector<int> seen(32, 0);
    for (int i = 0; i < 32; ++i) ++seen[fft.reversed()[i]];
    EXPECT_EQ(seen, std::vector<int>(32, 1));
    EXPECT_EQ(fft.reversed()[1], 16u);
    EXPECT_EQ(fft.reversed()[6], 12u);
}
