// The side-bit kernels of the noiseless coding against direct counts: the
// book changes of a group, and the section and scalefactor bits of random
// codebook arrays against what the writers emit.
#include <gtest/gtest.h>

#include <random>

#include "noiseless.h"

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
