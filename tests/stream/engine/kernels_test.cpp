// The bit-counting and TNS kernels: the packed codebook search against the
// per-book count, and the SSE2 forms against their definitions bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine_math.h"
#include "noiseless.h"
#include "tns.h"
#include "x86/noiseless_sse2.h"
#include "x86/quantiser_sse2.h"
#include "x86/frame_budget_sse2.h"
#include "x86/rate_control_sse2.h"
#include "x86/stereo_coding_sse2.h"
#include "x86/tns_sse2.h"

using namespace stream_engine;

namespace {

std::vector<int32_t> randomValues(std::mt19937& rng, int lines, int largest) {
    std::uniform_int_distribution<int> d(-largest, largest);
    std::vector<int32_t> v(lines);
    for (auto& x : v) x = d(rng) / static_cast<int>(rng() % 3 + 1);  // small values more often
    v[rng() % lines] = (rng() & 1) ? largest : -largest;
    return v;
}

// The candidate books of each largest value, lowest first.
std::vector<int> candidates(int c) {
    if (c == 1) return {1, 2, 3};
    if (c == 2) return {3, 4, 5};
    if (c <= 4) return {5, 6, 7};
    if (c <= 7) return {7, 8, 9};
    if (c <= 12) return {9, 10};
    return {11};
}

TEST(StreamKernels, BestBookIsTheCheapestCandidate) {
    std::mt19937 rng(7);
    for (int largest : {1, 2, 3, 4, 5, 7, 8, 12, 13, 16, 300, 8191})
        for (int lines : {4, 6, 8, 16, 32, 96, 256, 1024})
            for (int trial = 0; trial < 20; ++trial) {
                const auto v = randomValues(rng, lines, largest);
                int book = -1;
                const int bits = bestBook(v.data(), lines, &book);
                ASSERT_EQ(bits, bookBits(v.data(), lines, book)) << largest << " " << lines;
                for (int other : candidates(largest)) {
                    const int b = bookBits(v.data(), lines, other);
                    if (other < book) EXPECT_LT(bits, b) << "book " << book << " vs " << other;
                    else EXPECT_LE(bits, b) << "book " << book << " vs " << other;
                }
            }
}

#if defined(__SSE2__)
TEST(StreamKernels, MaxAbsSse2) {
    std::mt19937 rng(3);
    for (int lines : {0, 1, 3, 4, 5, 12, 31, 128, 1024}) {
        std::vector<int32_t> v(lines);
        for (int range : {3, 20001, 200001}) {
            for (auto& x : v) x = static_cast<int32_t>(rng() % range) - range / 2;
            int direct = 0;
            for (int x : v) direct = std::max(direct, std::abs(x));
            EXPECT_EQ(stream_engine_x86::maxAbs(v.data(), lines), std::min(direct, 32767)) << lines;
        }
    }
    const int32_t extremes[8] = {-32768, 0, 0, 0, 0, 0, 0, -40000};
    EXPECT_EQ(stream_engine_x86::maxAbs(extremes, 8), 32767);
    EXPECT_EQ(stream_engine_x86::maxAbs(extremes, 4), 32767);
}

TEST(StreamKernels, QuantizeLinesAndLargestLineSse2) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int lines : {0, 1, 3, 4, 5, 13, 96, 1024}) {
        std::vector<float> m(lines);
        for (float& x : m) x = std::pow(u(rng), 3.0f) * 4e4f;
        std::vector<int32_t> out(lines);
        const double a = 0.2102241f;
        int largest = 0;
        float top = 0.0f;
        const int got = stream_engine_x86::quantizeLines(m.data(), lines, a, out.data());
        for (int k = 0; k < lines; ++k) {
            const int want = static_cast<int>(static_cast<float>(std::min(a * m[k], 8388000.0) + 8388607.9054) - 8388608.0f);
            ASSERT_EQ(out[k], want) << lines << " " << k;
            largest = std::max(largest, want);
            top = std::max(top, m[k]);
        }
        EXPECT_EQ(got, largest) << lines;
        EXPECT_EQ(stream_engine_x86::largestLine(m.data(), lines), top) << lines;
    }
}

TEST(StreamKernels, LinePreparationSse2) {
    // Signs and magnitudes with non-finite, signed-zero and small lines,
    // and the 3/4 power, against the direct forms.
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-400.0f, 400.0f);
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              99.99f, -100.0f, 1e-40f};
    for (int n : {0, 3, 4, 9, 64}) {
        std::vector<float> x(n);
        for (int k = 0; k < n; ++k) x[k] = k % 3 == 0 ? specials[rng() % 8] : u(rng);
        for (bool dropSmall : {false, true}) {
            std::vector<int32_t> sign(n);
            std::vector<float> a(n);
            stream_engine_x86::signsAndMagnitudes(x.data(), n, dropSmall, sign.data(), a.data());
            for (int k = 0; k < n; ++k) {
                const float v = std::isfinite(x[k]) ? x[k] : 0.0f;
                const float want = dropSmall && std::fabs(v) < 100.0f ? 0.0f : std::fabs(v);
                ASSERT_EQ(sign[k], std::signbit(v) ? -1 : 1) << k;
                ASSERT_EQ(std::memcmp(&a[k], &want, sizeof want), 0) << k;
            }
        }
    }
    std::vector<float> a(96), out(96);
    for (float& v : a) v = std::fabs(u(rng)) * 50.0f;
    a[5] = 0.0f;
    float top = 0.0f;
    const float got = stream_engine_x86::threeQuarterPower(a.data(), 96, out.data());
    for (int k = 0; k < 96; ++k) {
        const float want = std::sqrt(a[k] * std::sqrt(a[k]));
        ASSERT_EQ(std::memcmp(&out[k], &want, sizeof want), 0) << k;
        top = std::max(top, a[k]);
    }
    EXPECT_EQ(got, top);
}

TEST(StreamKernels, SquaresAndRootsSse2EqualOrderedSums) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
    for (int n : {0, 1, 4, 7, 32, 96}) {
        std::vector<float> x(n);
        for (float& v : x) v = u(rng) * (rng() % 5 == 0 ? 1e-3f : 1.0f);
        float e = 0.0f, r = 0.0f;
        for (float v : x) {
            e += v * v;
            r += std::sqrt(std::fabs(v));
        }
        float ge = -1.0f, gr = -1.0f;
        stream_engine_x86::squaresAndRoots(x.data(), n, ge, gr);
        EXPECT_EQ(std::memcmp(&ge, &e, sizeof e), 0) << n;
        EXPECT_EQ(std::memcmp(&gr, &r, sizeof r), 0) << n;
    }
}

TEST(StreamKernels, FastLnPairSse2EqualsFastLn) {
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> u(-30.0f, 30.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        const float x0 = std::exp2(u(rng)), x1 = trial % 7 == 0 ? 1.0f : std::exp2(u(rng) * 4.0f);
        alignas(16) double got[2];
        _mm_store_pd(got, stream_engine_x86::fastLnPair(x0, x1));
        const double want[2] = {fastLn(x0), fastLn(x1)};
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << x0 << " " << x1;
    }
}

TEST(StreamKernels, SignedWithinSse2) {
    std::mt19937 rng(12);
    std::vector<int32_t> q(64), sign(64), mag(64), out(64);
    for (int k = 0; k < 64; ++k) {
        q[k] = k % 5 == 0 ? 8191 + static_cast<int32_t>(rng() % 3) - 1 : static_cast<int32_t>(rng() % 20000);
        sign[k] = (rng() & 1) ? -1 : 1;
    }
    stream_engine_x86::signedWithin(q.data(), sign.data(), 64, 8191, mag.data(), out.data());
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(mag[k], std::min(q[k], 8191)) << k;
        ASSERT_EQ(out[k], std::min(q[k], 8191) * sign[k]) << k;
    }
}

TEST(StreamKernels, MidSideSse2InPlace) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(-1e4f, 1e4f);
    for (int n : {0, 3, 4, 11, 64}) {
        std::vector<float> l(n), r(n);
        for (int k = 0; k < n; ++k) l[k] = u(rng), r[k] = u(rng);
        std::vector<float> mid(l), side(r);
        stream_engine_x86::midSide(mid.data(), side.data(), n, mid.data(), side.data());
        for (int k = 0; k < n; ++k) {
            const float m = (l[k] + r[k]) * 0.5f, s = (l[k] - r[k]) * 0.5f;
            ASSERT_EQ(std::memcmp(&mid[k], &m, sizeof m), 0) << k;
            ASSERT_EQ(std::memcmp(&side[k], &s, sizeof s), 0) << k;
        }
    }
}

TEST(StreamKernels, StereoLogTermsSse2) {
    // The mid/side decision's log ratios and masked terms against their
    // scalar forms, with zero, equal and inverted energy/threshold pairs.
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (int trial = 0; trial < 500; ++trial) {
        alignas(16) float e[4], t[4];
        for (int i = 0; i < 4; ++i) {
            e[i] = std::exp2(u(rng));
            t[i] = std::exp2(u(rng));
            const int kind = static_cast<int>(rng() % 6);
            if (kind == 0) t[i] = 0.0f;
            if (kind == 1) t[i] = e[i];
            if (kind == 2) e[i] = 0.0f;
        }
        const double n = 4.0 + trial % 29;
        double ln[4], term[4];
        stream_engine_x86::lnRatios(_mm_load_ps(e), _mm_load_ps(t), ln);
        stream_engine_x86::maskedTerms(_mm_load_ps(e), _mm_load_ps(t), n, term);
        for (int i = 0; i < 4; ++i) {
            const double wantLn = fastLn(static_cast<float>((e[i] + 1e-7) / (t[i] + 1e-7)));
            const double wantTerm = e[i] > t[i] && t[i] > 0.0f ? n * fastLn(e[i] / t[i]) : 0.0;
            ASSERT_EQ(std::memcmp(&ln[i], &wantLn, sizeof wantLn), 0) << trial << " " << i;
            ASSERT_EQ(std::memcmp(&term[i], &wantTerm, sizeof wantTerm), 0) << trial << " " << i;
        }
    }
}

TEST(StreamKernels, AllZeroSse2) {
    for (int n : {0, 1, 4, 7, 32}) {
        std::vector<int32_t> v(n, 0);
        EXPECT_TRUE(stream_engine_x86::allZero(v.data(), n)) << n;
        for (int k = 0; k < n; ++k) {
            v[k] = k % 2 ? -1 : 1 << 30;
            EXPECT_FALSE(stream_engine_x86::allZero(v.data(), n)) << n << " " << k;
            v[k] = 0;
        }
    }
}

TEST(StreamKernels, MaxStepSse2) {
    std::mt19937 rng(4);
    for (int count : {0, 1, 2, 4, 5, 8, 49, 112}) {
        std::vector<int32_t> v(count);
        for (auto& x : v) x = static_cast<int32_t>(rng() % 300) - 40;
        int direct = 0;
        for (int b = 1; b < count; ++b) direct = std::max(direct, std::abs(v[b] - v[b - 1]));
        EXPECT_EQ(stream_engine_x86::maxStep(v.data(), count), direct) << count;
    }
}

TEST(StreamKernels, NoiseEnergySse2EqualsOrderedSum) {
    std::mt19937 rng(6);
    std::vector<float> pow43(16384);
    for (int i = 0; i < 16384; ++i) pow43[i] = std::pow(static_cast<float>(i), 4.0f / 3.0f);
    for (int n : {0, 3, 4, 7, 32, 96}) {
        std::vector<float> a(n);
        std::vector<int32_t> q(n);
        for (int k = 0; k < n; ++k) {
            q[k] = static_cast<int32_t>(rng() % 40) * (k % 7 == 0 ? 1000 : 1);  // some past the table
            a[k] = pow43[std::min(q[k], 16383)] * 0.3f + static_cast<float>(rng() % 1000) * 1e-3f;
        }
        const float step = 0.2972f;
        float want = 0.0f;
        for (int k = 0; k < n; ++k) {
            const float e = a[k] - pow43[std::min(q[k], 16383)] * step;
            want += e * e;
        }
        const float got = stream_engine_x86::noiseEnergy(a.data(), q.data(), pow43.data(), step, n);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << n;
    }
}

TEST(StreamKernels, AutocorrelationSse2EqualsOrderedSums) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int count : {13, 14, 21, 40, 333, 1024})
        for (int maxLag : {1, 2, 3, 7, 9, 10, 12, 20}) {
            if (maxLag >= count) continue;
            std::vector<float> y(count);
            for (auto& x : y) x = g(rng) * 1e-3f;
            double got[21], want[21];
            stream_engine_x86::autocorrelation(y.data(), count, maxLag, got);
            for (int j = 0; j <= maxLag; ++j) {
                double acc = 0;
                for (int i = 0; i + j < count; ++i) acc += static_cast<double>(y[i]) * y[i + j];
                want[j] = acc;
            }
            EXPECT_EQ(std::memcmp(got, want, sizeof(double) * (maxLag + 1)), 0) << count << " " << maxLag;
        }
}

TEST(StreamKernels, WeightedLinesSse2ZeroOnlyTheNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float x[7] = {1.5f, -2.0f, 3e38f, inf, std::nanf(""), -0.0f, 7.0f};
    const float w[7] = {2.0f, 0.25f, 10.0f, 1.0f, 1.0f, 3.0f, -inf};
    float y[7];
    stream_engine_x86::weightedLines(x, w, y, 7);
    const float want[7] = {3.0f, -0.5f, 0.0f, 0.0f, 0.0f, -0.0f, 0.0f};
    EXPECT_EQ(std::memcmp(y, want, sizeof y), 0);
}

TEST(StreamKernels, TnsFilterSse2EqualsDirectForm) {
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int order : {1, 7, 12, 20})
        for (int count : {3, 12, 13, 50, 1024}) {
            TnsWindow win{};
            win.order = order;
            for (int i = 1; i <= order; ++i) win.lpc[i] = g(rng) * 0.3f;
            std::vector<float> x(count), want(count);
            for (auto& v : x) v = g(rng);
            for (int n = 0; n < count; ++n) {
                float acc = x[n];
                for (int i = 1; i <= order && i <= n; ++i) acc += win.lpc[i] * x[n - i];
                want[n] = acc;
            }
            tnsFilter(win, x.data(), count);
            EXPECT_EQ(std::memcmp(x.data(), want.data(), sizeof(float) * count), 0) << order << " " << count;
        }
}
#endif

}  // namespace
