// TNS: coefficient quantisation, the filter and its inverse, and the
// analysis choosing a filter for a click-like spectrum only.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "tns.h"

using namespace stream_engine;

namespace {

// TNS set-up and the long band table at 44100 Hz.
struct Long44100 {
    TnsConfig cfg;
    const aac_tables::swb_table& table = aac_tables::swb_tables[4];
    int32_t off[52] = {};
    Long44100() {
        tnsSetup(44100, cfg);
        for (int b = 0; b <= table.num_swb_long; ++b) off[b] = table.long_offsets[b];
    }
};

TEST(StreamTns, SetupPerRate) {
    TnsConfig cfg;
    ASSERT_TRUE(tnsSetup(44100, cfg));
    EXPECT_EQ(cfg.startBandLong, 12);
    EXPECT_EQ(cfg.maxBandsLong, 42);
    EXPECT_EQ(cfg.maxOrderLong, 12);
    EXPECT_EQ(cfg.maxOrderShort, 7);
    EXPECT_FALSE(tnsSetup(44000, cfg));
    EXPECT_EQ(cfg.maxBandsLong, 0);
}

TEST(StreamTns, DequantisedCoefficients) {
    EXPECT_FLOAT_EQ(tnsDequantize(0, 4), 0.0f);
    EXPECT_NEAR(tnsDequantize(7, 4), std::sin(7 / (7.5 / (M_PI / 2))), 1e-7);
    EXPECT_NEAR(tnsDequantize(-8, 4), std::sin(-8 / (8.5 / (M_PI / 2))), 1e-7);
    EXPECT_NEAR(tnsDequantize(3, 3), std::sin(3 / (3.5 / (M_PI / 2))), 1e-7);
}

TEST(StreamTns, FilterRoundTrip) {
    TnsWindow win{};
    win.order = 4;
    const float k[5] = {1, 0.5f, -0.3f, 0.2f, 0.1f};
    // Step-up from reflection coefficients as the decoder does.
    win.lpc[0] = 1;
    for (int m = 1; m <= 4; ++m) {
        float tmp[5];
        for (int i = 1; i < m; ++i) tmp[i] = win.lpc[i] + k[m] * win.lpc[m - i];
        for (int i = 1; i < m; ++i) win.lpc[i] = tmp[i];
        win.lpc[m] = k[m];
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1000, 1000);
    std::vector<float> x(300), y(300);
    for (auto& v : x) v = d(rng);
    y = x;
    tnsFilter(win, y.data(), 300);
    tnsInverseFilter(win, y.data(), 300);
    for (int i = 0; i < 300; ++i) EXPECT_NEAR(y[i], x[i], 1e-2);
}

TEST(StreamTns, ClickIsFilteredNoiseIsNot) {
    const Long44100 setup;
    const TnsConfig& cfg = setup.cfg;
    const auto& t = setup.table;
    const int32_t* off = setup.off;
    // The transform of a click is a cosine along frequency: highly predictable.
    std::vector<float> click(1024), noise(1024);
    std::mt19937 rng(9);
    std::normal_distribution<float> d(0, 1000);
    for (int k = 0; k < 1024; ++k) {
        click[k] = 1e5f * std::cos(M_PI / 1024 * (k + 0.5) * 100.5);
        noise[k] = d(rng);
    }
    TnsRecord rec{};
    float gain[kMaxBands];
    std::vector<float> filtered = click;
    tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, filtered.data(), rec, true, nullptr, 0, gain);
    EXPECT_EQ(rec.present, 1);
    EXPECT_EQ(rec.window[0].filterCount, 1);
    EXPECT_LE(gain[20], -6.0f);
    // The decoder's inverse over the filtered range restores the spectrum.
    const int lo = off[12], hi = off[42];
    tnsInverseFilter(rec.window[0], filtered.data() + lo, hi - lo);
    for (int k = 0; k < 1024; ++k) ASSERT_NEAR(filtered[k], click[k], 1.0f + 1e-3f * std::fabs(click[k])) << k;

    TnsRecord rec2{};
    std::vector<float> n2 = noise;
    tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, n2.data(), rec2, true, nullptr, 0, gain);
    EXPECT_EQ(rec2.present, 0);
    EXPECT_EQ(n2, noise);
    // Disabled: nothing filtered even for the click.
    TnsRecord rec3{};
    std::vector<float> c3 = click;
    tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, c3.data(), rec3, false, nullptr, 0, gain);
    EXPECT_EQ(rec3.present, 0);
    EXPECT_EQ(c3, click);
}

TEST(StreamTns, PairReuseSendsTheFilterItApplied) {
    const Long44100 setup;
    const TnsConfig& cfg = setup.cfg;
    const auto& t = setup.table;
    const int32_t* off = setup.off;
    std::vector<float> a(1024), b(1024);
    for (int k = 0; k < 1024; ++k) {
        a[k] = 1e5f * std::cos(M_PI / 1024 * (k + 0.5) * 100.5);
        b[k] = 0.9e5f * std::cos(M_PI / 1024 * (k + 0.5) * 101.5);
    }
    TnsRecord ra{}, rb{};
    float gain[kMaxBands];
    std::vector<float> fa = a, fb = b;
    tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, fa.data(), ra, true, nullptr, 0, gain);
    tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, fb.data(), rb, true, &ra, 0.9f, gain);
    ASSERT_EQ(rb.present, 1);
    // Whatever filter the second channel carries, inverting it restores b.
    const int lo = off[12], hi = off[42];
    tnsInverseFilter(rb.window[0], fb.data() + lo, hi - lo);
    for (int k = 0; k < 1024; ++k) ASSERT_NEAR(fb[k], b[k], 1.0f + 1e-3f * std::fabs(b[k])) << k;
}

}  // namespace
