// TNS: coefficient quantisation, the filter and its inverse, the analysis
// choosing a filter for a click-like spectrum only, and no filter whose
// synthesis would bury quiet bands in the noise of loud ones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "engine_helpers.h"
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

// 2048 samples of voiced speech (its spectrum falls by some 50 dB from 1 to
// 8 kHz), at full scale 32768.
std::vector<double> voicedBlock() {
    const std::vector<float> v = engine_test::voiced(1, 0.3);
    std::vector<double> block(2048);
    for (int i = 0; i < 2048; ++i) block[i] = 32768.0 * v[7168 + i];
    return block;
}

// The long MDCT of a 2048-sample block under the sine window, by definition.
std::vector<float> longMdct(const std::vector<double>& z) {
    const int n = 2048;
    std::vector<float> x(n / 2);
    for (int k = 0; k < n / 2; ++k) {
        double acc = 0;
        for (int i = 0; i < n; ++i)
            acc += z[i] * std::sin(M_PI / n * (i + 0.5)) * std::cos(M_PI / (2.0 * n) * (2 * i + 1 + n / 2.0) * (2 * k + 1));
        x[k] = static_cast<float>(acc);
    }
    return x;
}

// Coding noise 20 dB below each coded band (what the rate loop aims at,
// measured where it measures: on the filtered lines) is carried through the
// decoder's synthesis; in the original domain it must stay well below every
// band. A click's filter only shapes it in time; under a voiced sound's loud
// formants the synthesis would carry their noise far over the weak highs.
TEST(StreamTns, SynthesisKeepsCodingNoiseBelowEveryBand) {
    const Long44100 setup;
    const TnsConfig& cfg = setup.cfg;
    const auto& t = setup.table;
    const int32_t* off = setup.off;
    std::vector<float> click(1024);
    for (int k = 0; k < 1024; ++k) click[k] = 1e5f * std::cos(M_PI / 1024 * (k + 0.5) * 100.5);
    struct Case {
        const char* name;
        std::vector<float> spectrum;
        bool filtered;  // the filter must still be taken
    };
    const Case cases[] = {{"click", click, true}, {"voiced", longMdct(voicedBlock()), false}};
    const int lo = off[12], hi = off[42];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TnsRecord rec{};
        float gain[kMaxBands];
        std::vector<float> coded = c.spectrum;
        tnsAnalyse(cfg, 0, t.num_swb_long, t.num_swb_long, off, 1024, coded.data(), rec, true, nullptr, 0, gain);
        if (c.filtered) {
            EXPECT_EQ(rec.window[0].filterCount, 1);
        }
        std::mt19937 rng(3);
        std::normal_distribution<float> unit(0, 1);
        std::vector<double> noiseEnergy(kMaxBands, 0.0);
        constexpr int kRuns = 16;
        for (int run = 0; run < kRuns; ++run) {
            std::vector<float> noise(1024, 0.0f);
            for (int b = 12; b < 42; ++b) {
                double e = 0;
                for (int k = off[b]; k < off[b + 1]; ++k) e += double(coded[k]) * coded[k];
                const float level = static_cast<float>(std::sqrt(0.01 * e / (off[b + 1] - off[b])));
                for (int k = off[b]; k < off[b + 1]; ++k) noise[k] = level * unit(rng);
            }
            if (rec.present && rec.window[0].filterCount) tnsInverseFilter(rec.window[0], noise.data() + lo, hi - lo);
            for (int b = 12; b < 42; ++b)
                for (int k = off[b]; k < off[b + 1]; ++k) noiseEnergy[b] += double(noise[k]) * noise[k] / kRuns;
        }
        for (int b = 12; b < 42; ++b) {
            double e = 0;
            for (int k = off[b]; k < off[b + 1]; ++k) e += double(c.spectrum[k]) * c.spectrum[k];
            // 9 dB of room over the 20 dB: the share varies from band to band
            // as the noise is shaped, and the runs are few.
            EXPECT_LT(10 * std::log10(noiseEnergy[b] / e), -11.0) << "band " << b;
        }
    }
}

}  // namespace
