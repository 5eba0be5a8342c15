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

#include "aac_tables/aac_tables.h"
#include "engine_math.h"
#include "noiseless.h"
#include "tns.h"
#include "x86/frame_sse2.h"
#include "x86/noiseless_sse2.h"
#include "psy_vector.h"
#include "x86/psy_sse2.h"
#include "x86/quantiser_sse2.h"
#include "x86/frame_budget_sse2.h"
#include "x86/rate_control_sse2.h"
#include "x86/stereo_coding_sse2.h"
#include "x86/tns_sse2.h"

using namespace stream_engine;

namespace {

// Draws values within plus or minus largest and divides them by 1, 2 or 3 to favour small ones.
// The line count must be at least 1, since it serves as a modulus below.
std::vector<int32_t> randomValues(std::mt19937& rng, int lines, int largest) {
    std::uniform_int_distribution<int> d(-largest, largest);
    std::vector<int32_t> v(lines);
    for (auto& x : v) x = d(rng) / static_cast<int>(rng() % 3 + 1);  // small values more often
    // One random line is forced to the limit, so the largest magnitude is exactly the requested
    // one. The candidate list in the book test depends on that.
    v[rng() % lines] = (rng() & 1) ? largest : -largest;
    return v;
}

// The candidate books of each largest value, lowest first.
std::vector<int> candidates(int c) {
    // Up to 7, the list holds the two books whose range just reaches c and the first book of the
    // next range. For c = 3 these are 5 and 6, which reach 4, and then 7.
    if (c == 1) return {1, 2, 3};
    if (c == 2) return {3, 4, 5};
    if (c <= 4) return {5, 6, 7};
    if (c <= 7) return {7, 8, 9};
    if (c <= 12) return {9, 10};
    return {11};
}

// Checks the packed search in two steps: the count it returns must be what bookBits gives for the
// chosen book, and no other candidate for the same largest value may be cheaper.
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
                    // Ties go to the lowest book number: a candidate below the chosen book must
                    // cost strictly more, while one above it may cost the same.
                    if (other < book) EXPECT_LT(bits, b) << "book " << book << " vs " << other;
                    else EXPECT_LE(bits, b) << "book " << book << " vs " << other;
                }
            }
}

// Compares the smoothing kernel with a plain backward and forward pass. The counts around 32 and
// the very short ones exercise block edges and ranges with little or nothing to smooth.
TEST(StreamKernels, TnsWeightSmoothingEqualsDirectForm) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-80, 79);
    for (int spread : {0, 4, 40, 159})
        for (int count : {0, 1, 2, 3, 31, 32, 33, 34, 65, 700, 1024}) {
            std::vector<float> w(1024), want;
            for (int k = 0; k < count; k += 1 + static_cast<int>(rng() % 9)) {
                // The remainder keeps its sign, so a spread of 4 gives exponents from -4 to 4 and
                // 159 leaves the full -80 to 79. Weights that far apart expose a change in the
                // order of rounding.
                const float v = std::ldexp(mantissa(rng), spread ? exponent(rng) % (spread + 1) : 0);
                // Each new value overwrites everything from k to the end, so a later band replaces
                // the tail of the one before and no gaps remain.
                for (int j = k; j < count; ++j) w[j] = v;  // band-wise constant, as in use
            }
            const int first = 1024 - count;
            // Moves the count weights to the top of the array, lines first to 1023, with zeros
            // below them. With a count of 0 or 1024 the rotation changes nothing.
            std::rotate(w.begin(), w.begin() + count, w.end());
            want = w;
            // The passes work in place, so each step averages with a neighbour that is already
            // smoothed. The backward pass must finish before the forward one starts.
            for (int k = 1022; k >= first; --k) want[k] = (want[k + 1] + want[k]) * 0.5f;
            for (int k = first + 1; k < 1024; ++k) want[k] = (want[k - 1] + want[k]) * 0.5f;
            smoothWeights(w.data(), first, 1024, true);
            // The whole array is compared, so the kernel must also leave the lines below first
            // untouched.
            EXPECT_EQ(std::memcmp(w.data(), want.data(), sizeof(float) * 1024), 0) << spread << " " << count;
        }
}

// Checks the energy sums per band, in double precision and line order, for several starting bands
// and line limits. The bands have random widths of 1 to 40 lines.
TEST(StreamKernels, BandSquaresEqualOrderedSums) {
    std::mt19937 rng(12);
    std::normal_distribution<float> g(0.0f, 100.0f);
    std::vector<float> x(1024);
    for (auto& v : x) v = g(rng);
    std::vector<int32_t> off = {0};
    while (off.back() < 1024) off.push_back(std::min(1024, off.back() + 1 + static_cast<int>(rng() % 40)));
    const int bands = static_cast<int>(off.size()) - 1;
    for (int from : {0, 3, 7})
        for (int limit : {0, 5, 333, 1024}) {
            const int base = off[from];
            double got[1025], want[1025];
            bandSquares(x.data() + base, base, off.data(), from, bands, limit, got);
            for (int b = from; b < bands; ++b) {
                double s = 0;
                for (int k = off[b]; k < std::min(off[b + 1], limit); ++k) s += static_cast<double>(x[k]) * x[k];
                want[b] = s;
            }
            // Entries below from are left out of the comparison, as neither array has been filled
            // there.
            EXPECT_EQ(std::memcmp(got + from, want + from, sizeof(double) * (bands - from)), 0) << from << " " << limit;
        }
}

// Book 11's bits (eight lines per step in the SSE2 form) against the
// definition: the pair's codeword, a sign bit per nonzero value, an escape
// per magnitude from 16 on.
TEST(StreamKernels, BookElevenBitsEqualTheDefinition) {
    std::mt19937 rng(13);
    const aac_tables::huffman_codebook& cb = aac_tables::spectrum_codebooks[11];
    // The values 16 and 17 lie where escapes begin, and 31 and 32 on either side of a step in the
    // escape's length.
    for (int largest : {13, 16, 17, 31, 32, 255, 4096, 8191})
        for (int lines : {2, 6, 8, 10, 16, 30, 128, 1024}) {
            const auto v = randomValues(rng, lines, largest);
            int want = 0;
            for (int i = 0; i + 2 <= lines; i += 2) {
                const int a = std::abs(v[i]), b = std::abs(v[i + 1]);
                // The table has 17 by 17 entries, with 16 standing for any larger magnitude. The
                // pair 20 and -3 uses entry 17 * 16 + 3 = 275, adds two sign bits and then the
                // escape for 20.
                want += cb.codewords[17 * std::min(a, 16) + std::min(b, 16)].length + (a != 0) + (b != 0);
                for (int m : {a, b})
                    if (m >= 16) {
                        int len = 0;
                        escapeCode(m, &len);
                        want += len;
                    }
            }
            ASSERT_EQ(bookBits(v.data(), lines, 11), want) << largest << " " << lines;
        }
}

// The writer's word stores (and its byte steps near the end of the buffer)
// give the bits written one at a time, a sequence of writes the bits of
// writing them one by one, and both leave the count as a counting writer's.
TEST(StreamKernels, BitWriterEqualsBitByBit) {
    // Drives four writers with the same data: w by single puts, s by one put and a sequence, and
    // two counting writers without a buffer. The array want holds the reference bits.
    std::mt19937 rng(5);
    for (size_t capacity : {size_t(5), size_t(9), size_t(64), size_t(600)}) {
        // The buffers start with different non-zero patterns, so stale bits that a writer fails to
        // overwrite show up against the reference.
        std::vector<uint8_t> data(capacity, 0xA5), sequenced(capacity, 0x5A), want(capacity, 0);
        BitWriter w(data.data(), capacity), counter;
        std::vector<uint32_t> values;
        std::vector<int32_t> lengths;
        size_t pos = 0;
        // Stops once fewer than 32 bits remain. A write takes at most 32, so none of the writes in
        // this loop can overflow.
        while (pos + 32 <= capacity * 8) {
            const int n = static_cast<int>(rng() % 33);
            // The value keeps random bits above the n to be written, so the writer has to mask
            // them off.
            const uint32_t v = static_cast<uint32_t>(rng());
            w.put(v, n);
            counter.put(v, n);
            values.push_back(v);
            lengths.push_back(n);
            // Bits go out from the highest of the n downwards, filling each byte from its top.
            // Writing 5 in 3 bits at position 6 sets mask 0x02 in the first byte and 0x80 in the
            // second.
            for (int i = n - 1; i >= 0; --i, ++pos)
                if (v >> i & 1u) want[pos / 8] = static_cast<uint8_t>(want[pos / 8] | 0x80u >> (pos % 8));
        }
        // The sequence starts within a byte.
        BitWriter s(sequenced.data(), capacity), sequenceCounter;
        s.put(values[0], lengths[0]);
        s.putSequence(values.data() + 1, lengths.data() + 1, static_cast<int>(values.size()) - 1);
        sequenceCounter.putSequence(values.data(), lengths.data(), static_cast<int>(values.size()));
        // Padding to a byte boundary makes the later comparison by whole bytes valid, since the
        // last byte then holds no undefined bits.
        for (BitWriter* x : {&w, &counter, &s, &sequenceCounter}) x->alignZero();
        ASSERT_FALSE(w.overflow());
        ASSERT_FALSE(s.overflow());
        ASSERT_EQ(w.bits(), counter.bits());
        ASSERT_EQ(s.bits(), counter.bits());
        ASSERT_EQ(sequenceCounter.bits(), counter.bits());
        const size_t bytes = w.bits() / 8;
        const std::vector<uint8_t> expected(want.begin(), want.begin() + bytes);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + bytes), expected) << capacity;
        EXPECT_EQ(std::vector<uint8_t>(sequenced.begin(), sequenced.begin() + bytes), expected) << capacity;
        // Fewer than 32 bits were left after the loop, so 40 more must overflow at each capacity.
        w.put(0, 40);
        EXPECT_TRUE(w.overflow());
        // A sequence running past the end: the flag, and the count of each write.
        const uint32_t more[3] = {1, 0xFFFFFFFFu, 3};
        const int32_t moreLengths[3] = {1, 32, 2};
        s.putSequence(more, moreLengths, 3);
        EXPECT_TRUE(s.overflow());
        // The count grows by 1 + 32 + 2 = 35 although not all of those bits fit, so a caller can
        // still read the size that would have been needed.
        EXPECT_EQ(s.bits(), counter.bits() + 35);
    }
    // A sequence that starts past the end, off a byte boundary, only counts:
    // the bytes after the writer's end stay as they were.
    std::vector<uint8_t> backing(16, 0x3C);
    // The writer is told of 2 bytes in a buffer of 16, so the other 14 act as a guard area. The 17
    // bits put first carry it past its end by one bit.
    BitWriter small(backing.data(), 2);
    small.put(0, 17);
    const uint32_t one[2] = {1, 5};
    const int32_t oneLengths[2] = {3, 3};
    small.putSequence(one, oneLengths, 2);
    EXPECT_TRUE(small.overflow());
    // The count is 17 + 3 + 3, with the overflowing write included.
    EXPECT_EQ(small.bits(), 23u);
    EXPECT_EQ(std::vector<uint8_t>(backing.begin() + 2, backing.end()), std::vector<uint8_t>(14, 0x3C));
}

#if defined(__SSE2__)
// The kernel's result saturates at 32767, so the direct maximum is capped before comparing. The
// largest range yields magnitudes up to 100000, well beyond that cap.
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
    // The magnitude of -32768 does not fit a signed 16-bit value and must come out as 32767, not
    // as a negative number. With 4 lines it is the only non-zero input; with 8, the last lane goes
    // past the range as well.
    const int32_t extremes[8] = {-32768, 0, 0, 0, 0, 0, 0, -40000};
    EXPECT_EQ(stream_engine_x86::maxAbs(extremes, 8), 32767);
    EXPECT_EQ(stream_engine_x86::maxAbs(extremes, 4), 32767);
}

// Checks that a frame is bounded to plus or minus 1e6, that non-finite samples become 0, and that
// both output copies receive the same result.
TEST(StreamKernels, BoundedFrameSse2) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Holds values at, just above and far beyond the bound. A finite 3e38 must clamp to 1e6, while
    // an infinity must become 0.
    const float special[] = {0.0f, -0.0f, 1.5f, -32768.0f, 1e6f, -1e6f, 1.0000001e6f, -3e7f, 3e38f, inf, -inf, nan,
                             std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max()};
    std::mt19937 rng(9);
    // The length 1027 is not a multiple of four, which leaves three samples over after the last
    // full vector.
    std::vector<float> in(1027);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = rng() % 3 == 0 ? special[rng() % 14] : static_cast<float>(static_cast<int>(rng() % 4000001) - 2000000);
    std::vector<float> a(in.size()), b(in.size());
    stream_engine_x86::boundedFrame(in.data(), a.data(), b.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = std::isfinite(in[i]) ? std::clamp(in[i], -1e6f, 1e6f) : 0.0f;
        // Comparing bytes tells -0 from +0: the clamp returns a negative zero unchanged, so the
        // kernel has to keep its sign too.
        ASSERT_EQ(std::memcmp(&a[i], &want, 4), 0) << i << " " << in[i];
        ASSERT_EQ(std::memcmp(&b[i], &want, 4), 0) << i;
    }
}

TEST(StreamKernels, QuantizeLinesAndLargestLineSse2) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int lines : {0, 1, 3, 4, 5, 13, 96, 1024}) {
        std::vector<float> m(lines);
        // Cubing the random number crowds the magnitudes towards 0 while still reaching up to 4e4.
        for (float& x : m) x = std::pow(u(rng), 3.0f) * 4e4f;
        std::vector<int32_t> out(lines);
        const double a = 0.2102241f;
        int largest = 0;
        float top = 0.0f;
        const int got = stream_engine_x86::quantizeLines(m.data(), lines, a, out.data());
        for (int k = 0; k < lines; ++k) {
            // Near 2^23 a float holds whole numbers only, so the conversion itself rounds. The
            // added constant is 0.0946 short of 2^23, so fractions round up from about 0.5946: 2.7
            // gives 3 and 2.55 gives 2. The cap at 8388000 keeps the sum below 2^24, where the
            // spacing would double.
            const int want = static_cast<int>(static_cast<float>(std::min(a * m[k], 8388000.0) + 8388607.9054) - 8388608.0f);
            ASSERT_EQ(out[k], want) << lines << " " << k;
            largest = std::max(largest, want);
            top = std::max(top, m[k]);
        }
        // The return value is the largest quantized line, 0 for an empty run, which spares a
        // second pass to find it.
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
        // Every third line takes one of the special values and the others are random, so vectors
        // mix ordinary and special lanes.
        for (int k = 0; k < n; ++k) x[k] = k % 3 == 0 ? specials[rng() % 8] : u(rng);
        for (bool dropSmall : {false, true}) {
            std::vector<int32_t> sign(n);
            std::vector<float> a(n);
            stream_engine_x86::signsAndMagnitudes(x.data(), n, dropSmall, sign.data(), a.data());
            for (int k = 0; k < n; ++k) {
                const float v = std::isfinite(x[k]) ? x[k] : 0.0f;
                // Dropping clears only the magnitude below 100, and the sign is still reported. So
                // 99.99 becomes 0 while -100 keeps its 100.
                const float want = dropSmall && std::fabs(v) < 100.0f ? 0.0f : std::fabs(v);
                // The sign is read after non-finite lines have become +0, so minus infinity gives
                // 1. A negative zero is finite and gives -1.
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
        // Two square roots give the 3/4 power: for 16 this is sqrt(16 * 4) = 8.
        const float want = std::sqrt(a[k] * std::sqrt(a[k]));
        ASSERT_EQ(std::memcmp(&out[k], &want, sizeof want), 0) << k;
        top = std::max(top, a[k]);
    }
    // The returned peak is that of the input magnitudes, before the power is taken.
    EXPECT_EQ(got, top);
}

// Float addition depends on its order, so the kernel must add the squares and the roots line by
// line as this loop does, even if it computes the terms in parallel.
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
        // Starting from -1 proves that the kernel writes both sums for an empty run too, where
        // they must be 0.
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
        // The second argument covers a wider range, 2^-120 to 2^120, and is exactly 1 in every
        // seventh trial. Different arguments in the two lanes would also reveal a swap.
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
        // Every fifth value lies at 8190, 8191 or 8192, right around the limit; the others run up
        // to 19999.
        q[k] = k % 5 == 0 ? 8191 + static_cast<int32_t>(rng() % 3) - 1 : static_cast<int32_t>(rng() % 20000);
        sign[k] = (rng() & 1) ? -1 : 1;
    }
    stream_engine_x86::signedWithin(q.data(), sign.data(), 64, 8191, mag.data(), out.data());
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(mag[k], std::min(q[k], 8191)) << k;
        // The sign is applied after the limit, so a value of 9000 with sign -1 gives -8191, and
        // the magnitude output holds 8191.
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
        // The outputs are the inputs' own arrays, so the kernel must read both channels before
        // storing either. With left 4 and right 2 the side is 1; computed from an already stored
        // mid of 3 it would be 0.5.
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
            // Half of the six kinds force a special pair: no threshold, threshold equal to energy,
            // or no energy. The rest stay random, with the threshold on either side of the energy.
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
            // The small offset on both parts keeps the ratio finite and positive when either is 0.
            // It is a double constant, so the division runs in double and is rounded to float just
            // before the logarithm.
            const double wantLn = fastLn(static_cast<float>((e[i] + 1e-7) / (t[i] + 1e-7)));
            // A band counts only where its energy exceeds a positive threshold. An equal pair or a
            // zero threshold gives exactly 0 and no division by zero.
            const double wantTerm = e[i] > t[i] && t[i] > 0.0f ? n * fastLn(e[i] / t[i]) : 0.0;
            ASSERT_EQ(std::memcmp(&ln[i], &wantLn, sizeof wantLn), 0) << trial << " " << i;
            ASSERT_EQ(std::memcmp(&term[i], &wantTerm, sizeof wantTerm), 0) << trial << " " << i;
        }
    }
}

// Places a single non-zero value at each position in turn, the leftover lines after the last
// vector included, and clears it again before the next. An empty run counts as all zero.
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

TEST(StreamKernels, NoiseEnergySse2EqualsOrderedSum) {
    std::mt19937 rng(6);
    std::vector<float> pow43(16384);
    for (int i = 0; i < 16384; ++i) pow43[i] = std::pow(static_cast<float>(i), 4.0f / 3.0f);
    for (int n : {0, 3, 4, 7, 32, 96}) {
        std::vector<float> a(n);
        std::vector<int32_t> q(n);
        for (int k = 0; k < n; ++k) {
            // Every seventh value is multiplied by 1000 and can reach 39000, past the table's last
            // index of 16383, so the kernel has to clip its lookups as the reference does.
            q[k] = static_cast<int32_t>(rng() % 40) * (k % 7 == 0 ? 1000 : 1);  // some past the table
            // The magnitudes lie close to the reconstructed values, as 0.3 is close to the step of
            // 0.2972. The errors are then small differences of larger numbers, which are sensitive
            // to rounding.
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
            // A lag needs at least one pair of lines, so combinations such as 13 lines with lag 20
            // are skipped.
            if (maxLag >= count) continue;
            std::vector<float> y(count);
            for (auto& x : y) x = g(rng) * 1e-3f;
            // A maximum lag of 20 produces 21 sums, because lag 0, the energy, is included.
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
    // The check applies to the product, not to the inputs: 3e38 times 10 overflows and must become
    // 0 although both factors are finite. Seven lines also cover a full vector and a tail of
    // three.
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
            // The coefficients start at index 1; the weight of the current line is an implied 1,
            // which is why the sum below starts from x[n].
            for (int i = 1; i <= order; ++i) win.lpc[i] = g(rng) * 0.3f;
            std::vector<float> x(count), want(count);
            for (auto& v : x) v = g(rng);
            for (int n = 0; n < count; ++n) {
                float acc = x[n];
                for (int i = 1; i <= order && i <= n; ++i) acc += win.lpc[i] * x[n - i];
                want[n] = acc;
            }
            // The filter runs in place, so want has to be complete before this call.
            tnsFilter(win, x.data(), count);
            EXPECT_EQ(std::memcmp(x.data(), want.data(), sizeof(float) * count), 0) << order << " " << count;
        }
}

// The eight windows' spreading sums formed together equal each window's own:
// lanes of k mod 4 folded as (0 + 2) + (1 + 3), then the tail in order.
TEST(StreamKernels, DotPairWindowsSse2EqualsEachWindowsSums) {
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> d(0.0f, 1e6f);
    for (int n : {1, 2, 3, 4, 5, 8, 11, 18, 49}) {
        // Four series (a pair's slots) take the same kernel as eight.
        {
            std::vector<float> c(n), x(4 * n);
            for (auto& v : c) v = d(rng) * 1e-6f;
            for (auto& v : x) v = d(rng);
            float xc[4], yc[4];
            // The flat array is viewed as rows of four, one row per line k and one column per
            // series, so x[4 * k + i] is line k of series i.
            stream_engine_x86::dotPairLanes<4>(reinterpret_cast<const float(*)[4]>(x.data()),
                                               reinterpret_cast<const float(*)[4]>(x.data()), c.data(), n, xc, yc);
            for (int i = 0; i < 4; ++i) {
                float la[4] = {};
                // Rounds down to a multiple of four: 11 lines put 8 into the lanes and add the
                // last 3 one by one after the fold. Another grouping could change the last bit of
                // the sum.
                const int q = n & ~3;
                for (int k = 0; k < q; ++k) la[k & 3] += x[4 * k + i] * c[k];
                float want = (la[0] + la[2]) + (la[1] + la[3]);
                for (int k = q; k < n; ++k) want += x[4 * k + i] * c[k];
                EXPECT_EQ(std::memcmp(&xc[i], &want, sizeof want), 0) << n << " series " << i;
            }
        }
        std::vector<float> c(n), x(8 * n), y(8 * n);
        for (auto& v : c) v = d(rng) * 1e-6f;
        // About a fifth of the values are scaled down by 1e-20, so the sums mix very large and
        // very small terms.
        for (auto& v : x) v = d(rng) * (rng() % 5 == 0 ? 1e-20f : 1.0f);
        for (auto& v : y) v = d(rng) * 0.3f;
        float xc[8], yc[8];
        stream_engine_x86::dotPairLanes<8>(reinterpret_cast<const float(*)[8]>(x.data()),
                                          reinterpret_cast<const float(*)[8]>(y.data()), c.data(), n, xc, yc);
        for (int w = 0; w < 8; ++w) {
            float la[4] = {}, lb[4] = {};
            const int q = n & ~3;
            for (int k = 0; k < q; ++k) {
                la[k & 3] += x[8 * k + w] * c[k];
                lb[k & 3] += y[8 * k + w] * c[k];
            }
            float wx = (la[0] + la[2]) + (la[1] + la[3]), wy = (lb[0] + lb[2]) + (lb[1] + lb[3]);
            for (int k = q; k < n; ++k) {
                wx += x[8 * k + w] * c[k];
                wy += y[8 * k + w] * c[k];
            }
            EXPECT_EQ(std::memcmp(&xc[w], &wx, sizeof wx), 0) << n << " window " << w;
            EXPECT_EQ(std::memcmp(&yc[w], &wy, sizeof wy), 0) << n << " window " << w;
        }
    }
}

// The means over the eight windows: the windows added in order, then the
// quotient by 8 (the kernel's product by 1/8 included, subnormals too).
TEST(StreamKernels, WindowMeansSse2EqualsOrderedSums) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.05f, 1.0f);
    static float x[8][128];
    // Every ninth column is scaled into the subnormal range, where a mean loses precision and a
    // flush to zero would be noticed.
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < 128; ++j) x[w][j] = d(rng) * (j % 9 == 0 ? 1e-38f : 1.0f);
    // The ranges start at different offsets, and each spans a multiple of four lines: 128, 64 and
    // 4. Entries outside the range are not compared.
    for (auto [from, to] : {std::pair{0, 128}, std::pair{3, 67}, std::pair{50, 54}}) {
        float got[128] = {};
        stream_engine_x86::windowMeans(x, from, to, got);
        for (int j = from; j < to; ++j) {
            float a = 0.0f;
            for (int w = 0; w < 8; ++w) a += x[w][j];
            a /= 8.0f;
            EXPECT_EQ(std::memcmp(&got[j], &a, sizeof a), 0) << j;
        }
    }
}

// The smallest of a run for eight windows at once is each window's std::min
// fold: a NaN first value stays, a later NaN is passed over.
TEST(StreamKernels, RunMinWindowsSse2EqualsStdMinFolds) {
    std::mt19937 rng(12);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int count : {1, 2, 3, 7}) {
        std::vector<float> x(8 * count);
        for (auto& v : x) v = static_cast<float>(rng() % 1000) * 0.25f;
        x[0] = nan;                  // window 0 starts with a NaN
        if (count > 1) x[8 + 1] = nan;  // window 1 meets one later
        // A negative zero at the start of window 3 has to survive a later +0, because std::min
        // replaces its first argument only by a strictly smaller one.
        x[3] = -0.0f;
        float got[8];
        stream_engine_x86::runMinWindows(reinterpret_cast<const float(*)[8]>(x.data()), count, got);
        for (int w = 0; w < 8; ++w) {
            float lo = x[w];
            for (int q = 0; q < count; ++q) lo = std::min(lo, x[8 * q + w]);
            EXPECT_EQ(std::memcmp(&got[w], &lo, sizeof lo), 0) << count << " window " << w;
        }
    }
}

// The decay towards the window before: replaced only where 1 <= g < x.
TEST(StreamKernels, DecayTowardsSse2EqualsTheRule) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> d(0.0f, 4.0f);
    std::vector<float> x(16), before(16), q(16);
    for (int k = 0; k < 16; ++k) {
        x[k] = d(rng);
        // Every third predecessor is half the current value, which pulls the result below x and
        // makes a replacement likely; the others fall on either side.
        before[k] = k % 3 == 0 ? 0.5f * x[k] : d(rng);
        q[k] = d(rng) * 0.25f;
    }
    // A NaN in the current value and an infinite predecessor both make the comparisons fail, so
    // the two lines must keep their bits.
    x[5] = std::numeric_limits<float>::quiet_NaN();
    before[6] = std::numeric_limits<float>::infinity();
    std::vector<float> got = x, want = x;
    stream_engine_x86::decayTowards(got.data(), before.data(), q.data(), 4);
    for (int k = 0; k < 16; ++k) {
        const float g = (1.0f - q[k]) * want[k] + q[k] * before[k];
        // With x = 3, a predecessor of 1 and q = 0.5, g is 2 and replaces x. With x = 1.2 and a
        // predecessor of 0.2, g is 0.7, below 1, and x stays.
        if (g >= 1.0f && g < want[k]) want[k] = g;
    }
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * 16), 0);
}

// The tonality sums of eight windows at once equal each window's own
// (lanes of k mod 4, folded, then the tail), the window before included.
TEST(StreamKernels, ChaosWindowsSse2EqualsEachWindowsSums) {
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> d(0.0f, 1000.0f);
    // Each row holds one line. Column 0 is the window before the first, columns 1 to 8 are the
    // eight windows, and the last three columns go unused by the sums.
    static float lines[40][12];
    for (auto& row : lines)
        for (auto& v : row) v = d(rng);
    lines[2][3] = lines[2][4];  // equal neighbours
    for (int n : {1, 3, 4, 6, 9, 40}) {
        float gd[8], gm[8];
        stream_engine_x86::chaosWindows(lines, n, gd, gm);
        for (int w = 0; w < 8; ++w) {
            float ld[4] = {}, lm[4] = {};
            const int q = n & ~3;
            for (int k = 0; k < q; ++k) {
                // Window w compares columns w + 1 and w. The first sum takes the absolute change
                // and the second the larger of the two values, the D and M whose ratio gives the
                // tonality measure.
                ld[k & 3] += std::fabs(lines[k][1 + w] - lines[k][w]);
                lm[k & 3] += lines[k][1 + w] > lines[k][w] ? lines[k][1 + w] : lines[k][w];
            }
            float wd = (ld[0] + ld[2]) + (ld[1] + ld[3]), wm = (lm[0] + lm[2]) + (lm[1] + lm[3]);
            for (int k = q; k < n; ++k) {
                wd += std::fabs(lines[k][1 + w] - lines[k][w]);
                wm += lines[k][1 + w] > lines[k][w] ? lines[k][1 + w] : lines[k][w];
            }
            EXPECT_EQ(std::memcmp(&gd[w], &wd, sizeof wd), 0) << n << " window " << w;
            EXPECT_EQ(std::memcmp(&gm[w], &wm, sizeof wm), 0) << n << " window " << w;
        }
    }
}

// The windows' lines laid out line by line, and their sums formed together,
// equal each window's own lines and sums.
TEST(StreamKernels, InterleavedWindowsSse2EqualEachWindowsSums) {
    std::mt19937 rng(15);
    std::uniform_real_distribution<float> d(0.0f, 1e4f);
    static float x[8][128], wt[8][128];
    for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 128; ++k) {
            x[w][k] = d(rng);
            wt[w][k] = d(rng) * 1e-4f;
        }
    static float xi[128][12], wi[128][8];
    // The count of 32 is in groups of four lines, which makes 128. The last argument is the
    // output's row length: 12 leaves spare columns for the tonality layout, 8 packs the windows
    // tightly.
    stream_engine_x86::interleaveWindows(&x[0][0], 128, 32, &xi[0][0], 12);
    stream_engine_x86::interleaveWindows(&wt[0][0], 128, 32, &wi[0][0], 8);
    // The summing kernel takes rows of eight, so the windows' columns are copied out of the wider
    // rows first.
    float packed[128][8];
    for (int k = 0; k < 128; ++k)
        for (int w = 0; w < 8; ++w) {
            ASSERT_EQ(xi[k][w], x[w][k]);
            ASSERT_EQ(wi[k][w], wt[w][k]);
            packed[k][w] = xi[k][w];
        }
    for (int n : {1, 2, 4, 7, 40}) {
        float s[8], sw[8];
        stream_engine_x86::sumAndWeightedWindows(packed + 3, wi + 3, n, s, sw);
        for (int w = 0; w < 8; ++w) {
            float ls[4] = {}, lw[4] = {};
            const int q = n & ~3;
            for (int k = 0; k < q; ++k) {
                ls[k & 3] += x[w][3 + k];
                lw[k & 3] += wt[w][3 + k] * x[w][3 + k];
            }
            float ws = (ls[0] + ls[2]) + (ls[1] + ls[3]), ww = (lw[0] + lw[2]) + (lw[1] + lw[3]);
            for (int k = q; k < n; ++k) {
                ws += x[w][3 + k];
                ww += wt[w][3 + k] * x[w][3 + k];
            }
            EXPECT_EQ(std::memcmp(&s[w], &ws, sizeof ws), 0) << n << " window " << w;
            EXPECT_EQ(std::memcmp(&sw[w], &ww, sizeof ww), 0) << n << " window " << w;
        }
    }
}

// Tonality table entries by masks equal the rule taken step by step:
// truncated, 2047 past the end, 0 for an empty, negative or not finite step.
TEST(StreamKernels, ToneEntriesSse2EqualTheRule) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Read in pairs with the array below. The ratio 0.3 gives 1228.8 and so entry 1228, while 0.5
    // gives 2048 and is held at 2047. The pair 1e30 and 1e-30 overflows to infinity and gives 0.
    const float ct[] = {0.3f, 0.5f, 0.49993f, 1.0f, 2.0f, -0.1f, 0.0f, -0.0f, nan, 1.0f, inf, 1.0f, 0.7f, 1e30f, 0.2f, 5.0f};
    const float ecb[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, -1.0f, nan, 1e-30f, 3.0f, inf};
    int32_t got[16];
    stream_engine_x86::toneEntries(ct, ecb, 4, got);
    for (int i = 0; i < 16; ++i) {
        int want = 0;
        if (ecb[i] > 0.0f) {
            const float v = ct[i] / ecb[i] * 4096.0f;
            // The order of the tests matters: a NaN fails the first comparison, and an infinity is
            // told apart from a large finite value before any conversion to int, which would be
            // undefined for it.
            if (v >= 0.0f) want = v < 2047.0f ? static_cast<int>(v) : (v <= std::numeric_limits<float>::max() ? 2047 : 0);
        }
        EXPECT_EQ(got[i], want) << i;
    }
}

// The stereo masking by masks equals the band-by-band rule, bands outside the
// ratio, an empty mid and NaN thresholds included.
TEST(StreamKernels, MaskPairsSse2EqualsTheBandRule) {
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> d(0.5f, 2.0f);
    const int n = 64;
    std::vector<float> th[4], sp[4], factor(n);
    for (int i = 0; i < 4; ++i) {
        th[i].resize(n);
        sp[i].resize(n);
        for (int b = 0; b < n; ++b) {
            th[i][b] = d(rng) * 100.0f;
            sp[i][b] = d(rng) * 1000.0f;
        }
    }
    for (int b = 0; b < n; ++b) factor[b] = d(rng) * 0.05f;
    th[2][3] = 0.0f;                                         // empty mid
    th[0][5] = std::numeric_limits<float>::quiet_NaN();      // broken right
    th[3][6] = 4.0f * th[2][6];                              // side above mid
    // The factor of 10 puts a whole vector of four bands, and the next band group's neighbours, on
    // the far side of the limit of 1.5848932 passed below.
    for (int b = 8; b < 12; ++b) th[1][b] = 10.0f * th[0][b];  // outside the ratio
    std::vector<float> got[4], want[4];
    // The kernel and the reference both change thresholds in place, so each starts from its own
    // copy of the same values.
    for (int i = 0; i < 4; ++i) got[i] = want[i] = th[i];
    stream_engine_x86::maskPairs(got[0].data(), got[1].data(), got[2].data(), got[3].data(), sp[0].data(), sp[1].data(),
                                 sp[2].data(), sp[3].data(), factor.data(), 1.5848932f, n / 4);
    // The reference calls the same rule with plain floats, one band at a time, so this test shows
    // that the vector form agrees with it, not that the rule itself is right.
    for (int b = 0; b < n; ++b)
        psy_lanes::maskPair(want[0][b], want[1][b], want[2][b], want[3][b], sp[0][b], sp[1][b], sp[2][b], sp[3][b],
                            factor[b], 1.5848932f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(got[i].data(), want[i].data(), sizeof(float) * n), 0) << i;
}

// The smoothing towards a constant target equals the smoothing of a target
// that holds the constant on every line.
TEST(StreamKernels, SmoothConstantSse2EqualsSmoothOfAFilledTarget) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(0.05f, 1.0f);
    std::vector<float> before(40), target(40);
    for (auto& v : before) v = d(rng);
    const float measure = 0.3171f, keep = 0.45f, weight = 0.55f;
    std::fill(target.begin(), target.end(), measure);
    std::vector<float> got(40), want(40);
    // This form receives the product of measure and keep already formed, while smooth gets the two
    // separately. The bits agree as long as both round that product in the same way.
    stream_engine_x86::smoothConstant(measure * keep, before.data(), weight, 10, got.data());
    stream_engine_x86::smooth(target.data(), before.data(), keep, weight, 10, want.data());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * 40), 0);
}

// The tonality measures by masks equal std::clamp of the D/M rule: empty
// spectra, values outside the range and a NaN included.
TEST(StreamKernels, ChaosRatiosSse2EqualTheRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float d[] = {0.0f, 1.0f, 0.5f, 0.01f, 3.0f, 0.2f, nan, 0.0f};
    const float mx[] = {0.0f, 1.0f, 1.0f, 1.0f, 2.0f, 0.0f, 1.0f, 0.0f};
    float got[8];
    stream_engine_x86::chaosRatios(d, mx, 0.05f, 1.0f, 2, got);
    for (int i = 0; i < 8; ++i) {
        // An empty spectrum, with a maximum of 0, takes 0.4 in place of a division by zero.
        // Otherwise 0.01 is raised to 0.05 and 3 / 2 is lowered to 1. A NaN passes through
        // std::clamp, as both of its comparisons fail.
        const float want = std::clamp(mx[i] == 0.0f ? 0.4f : d[i] / mx[i], 0.05f, 1.0f);
        EXPECT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << i;
    }
}

// The masked copy keeps every bit of a kept word (NaN payloads, -0) and
// clears the others, as a copy of the first words and a clear of the rest.
TEST(StreamKernels, MaskedWordsSse2CopiesThePrefix) {
    std::mt19937 rng(9);
    std::vector<uint32_t> from(64);
    for (auto& v : from) v = static_cast<uint32_t>(rng());
    from[1] = 0x80000000u;  // -0
    from[2] = 0x7FC01234u;  // NaN with a payload
    for (int keep : {0, 1, 15, 16, 17, 63, 64}) {
        // The output has four words more than the 64 being copied. They must still hold the fill
        // pattern afterwards, which catches a store past the end.
        std::vector<uint32_t> mask(64, 0), to(68, 0xDEADBEEFu), want(68, 0xDEADBEEFu);
        for (int k = 0; k < keep; ++k) mask[k] = ~0u;
        for (int k = 0; k < 64; ++k) want[k] = k < keep ? from[k] : 0u;
        // The count is in vectors of four words. The prefix lengths 1, 15, 17 and 63 end inside a
        // vector, so kept and cleared words share one store.
        stream_engine_x86::maskedWords(to.data(), from.data(), mask.data(), 16);
        EXPECT_EQ(to, want) << keep;
    }
}
#endif

}  // namespace
