// The kernels of the noiseless coding against direct counts: the book
// changes of a group, the section and scalefactor bits of random codebook
// arrays against what the writers emit, and the zero test of the estimate
// against the quantiser's rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "noiseless.h"
#include "quantiser.h"

using namespace stream_engine;

namespace {

// Books drawn from a few values so that runs of every length occur,
// noise bands among them.
void randomBooks(int32_t* books, int n, std::mt19937& rng) {
    const int kinds = 1 + static_cast<int>(rng() % 4);
    const int32_t pick[4] = {0, 1 + static_cast<int32_t>(rng() % 11), kNoiseBook, 11};
    for (int j = 0; j < n; ++j) books[j] = rng() % 8 == 0 || j == 0 ? pick[rng() % kinds] : books[j - 1];
}

}  // namespace

TEST(StreamNoiselessKernels, BookChangesMatchDirectComparison) {
    std::mt19937 rng(5);
    int32_t books[64];
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = 1 + trial % 64;
        randomBooks(books, n, rng);
        uint64_t want = 0;
        for (int j = 1; j < n; ++j)
            if (books[j] != books[j - 1]) want |= uint64_t{1} << j;
        ASSERT_EQ(bookChanges(books, n), want) << "n " << n;
    }
}

TEST(StreamNoiselessKernels, SideBitsEqualWrittenBits) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 600; ++trial) {
        ChannelCoding ch;
        const bool eightShort = trial % 2 == 0;
        ch.windowSequence = eightShort ? 2 : 0;
        ch.groupCount = eightShort ? 1 + static_cast<int>(rng() % 8) : 1;
        ch.maxSfb = eightShort ? 1 + static_cast<int>(rng() % 15) : 1 + static_cast<int>(rng() % 51);
        ch.bandCount = ch.groupCount * ch.maxSfb;
        ch.globalGain = 100 + static_cast<int>(rng() % 60);
        randomBooks(ch.codebook, ch.bandCount, rng);
        // Values near the gain, so that every difference is codable and the
        // writer's clamp leaves them as they are.
        for (int b = 0; b < ch.bandCount; ++b) {
            ch.scalefactor[b] = ch.globalGain + static_cast<int>(rng() % 41) - 20;
            ch.noiseEnergy[b] = ch.globalGain - 30 + static_cast<int>(rng() % 41);
        }
        ChannelCoding copy = ch;
        BitWriter counter;
        ASSERT_EQ(sectionBitsFor(ch, ch.codebook), writeSectionData(copy, counter)) << "trial " << trial;
        BitWriter sfCounter;
        ASSERT_EQ(scalefactorBitsFor(ch, ch.codebook, ch.globalGain, ch.scalefactor), writeScalefactorData(copy, sfCounter)) << "trial " << trial;
    }
}

TEST(StreamNoiselessKernels, AboveZeroMatchesQuantizedValue) {
    std::vector<double> values = {0.0, -0.0, -1.0, 1e-300, 0.5, 0.59, 0.6, 1.0, 8388000.0, 1e30,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // The doubles on both sides of the turning point, found by bisection.
    double lo = 0.0, hi = 1.0;
    while (std::nextafter(lo, hi) < hi) {
        const double mid = lo + (hi - lo) / 2;
        (quantizeValue(mid) > 0 ? hi : lo) = mid;
    }
    for (int k = -3; k <= 3; ++k) {
        double v = lo;
        for (int j = 0; j < std::abs(k); ++j) v = std::nextafter(v, k < 0 ? 0.0 : 2.0);
        values.push_back(v);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> near(0.55, 0.65);
    for (int i = 0; i < 10000; ++i) values.push_back(near(rng));
    for (const double v : values) ASSERT_EQ(quantizesAboveZero(v), quantizeValue(v) > 0) << v;
}
