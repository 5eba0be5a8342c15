// Encoder frequency band tables at an SBR rate of 44100 Hz.
#include <gtest/gtest.h>

#include <vector>

#include "freq_tables.h"

namespace {
// A table of n bands has n + 1 edges, the last one being the end of the top band.
std::vector<int> table(const uint8_t* t, int32_t bands) { return std::vector<int>(t, t + bands + 1); }
}  // namespace

TEST(SbrEncFreqTables, WorkedExamples) {
    struct Case {
        int32_t start, stop, scale, alter;
        std::vector<int> master, low;
        int32_t crossover;
    };
    const Case cases[] = {
        {7, 8, 2, 1, {16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 32, 34, 37, 40, 43}, {16, 18, 20, 24, 28, 32, 37, 43}, 5513},
        {5, 9, 2, 1, {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47},
         {14, 16, 18, 20, 24, 28, 33, 39, 47}, 4823},
        {1, 4, 3, 1, {10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 25, 28, 31}, {10, 12, 14, 16, 20, 25, 31}, 3445},
        {14, 10, 2, 1, {28, 30, 32, 35, 38, 41, 44, 47, 51}, {}, 9647},
    };
    for (const auto& c : cases) {
        sbr_enc_band_tables t{};
        int32_t xover = 0;
        ASSERT_EQ(sbr_enc_freq_tables_init(&t, c.start, c.stop, c.scale, c.alter, &xover, 64, 44100), 0) << c.start;
        EXPECT_EQ(table(t.master_table, t.num_master_bands), c.master) << c.start;
        // With a crossover band of 0 the high table is the whole master table.
        EXPECT_EQ(table(t.high_table, t.num_high_bands), c.master);
        // An empty list means that the case leaves the low table unchecked.
        if (!c.low.empty()) {
            EXPECT_EQ(table(t.low_table, t.num_low_bands), c.low) << c.start;
        }
        // The crossover is the first edge in Hz, rounded: 14 * 44100 / 128 = 4823.4 gives 4823.
        EXPECT_EQ(t.crossover_hz, c.crossover);
        // The low table takes every second master edge, so an even band count lets both tables end
        // on the same channel.
        EXPECT_EQ(t.num_master_bands % 2, 0);
    }
}

TEST(SbrEncFreqTables, LinearTables) {
    uint8_t master[65];
    int32_t n = 0;
    // Channels 14 to 47 span 33. Bands of two give 16 bands over 32 channels, and the top band
    // absorbs the one left over, 44 to 47.
    ASSERT_EQ(sbr_enc_master_freq_table(master, &n, 14, 47, 0, 1), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(master[0], 14);
    EXPECT_EQ(master[15], 44);
    EXPECT_EQ(master[16], 47);
    // Single-channel bands would make 33, an odd count, so there are 32 and the last is two wide.
    ASSERT_EQ(sbr_enc_master_freq_table(master, &n, 14, 47, 0, 0), 0);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(master[32] - master[31], 2);
    EXPECT_EQ(master[32], 47);
}

TEST(SbrEncFreqTables, StopChannelAndLimits) {
    int32_t k0, k2;
    sbr_enc_start_stop(44100, 5, 9, &k0, &k2);
    EXPECT_EQ(k0, 14);
    EXPECT_EQ(k2, 47);
    sbr_enc_start_stop(44100, 15, 14, &k0, &k2);
    // Stop index 14 means twice the start channel, capped at the 64 channels of the filter bank.
    EXPECT_EQ(k2, k0 * 2 > 64 ? 64 : k0 * 2);
    EXPECT_EQ(sbr_enc_start_freq_hz(16, 64, 44100), -1);
    // Adding 1 before halving rounds to the nearest Hz: 9646 + 1 halves to 4823, the crossover of
    // the second worked example.
    EXPECT_EQ(sbr_enc_start_freq_hz(5, 64, 44100), (14 * 44100 / 64 + 1) / 2);
    // A header a decoder would refuse (empty range) fails instead of being sent.
    sbr_enc_band_tables t{};
    int32_t xover = 0;
    EXPECT_EQ(sbr_enc_freq_tables_init(&t, 15, 0, 2, 1, &xover, 64, 44100), 1);
}
