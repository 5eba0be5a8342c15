/*
 * Checks the encoder's TNS routines against expected values computed here and against a small
 * decoder-side filter. Coefficients are quantised, inverse-quantised and fed to the encoder's
 * filter, and the all-pole filter must then restore the input. The detection test follows the same
 * path from start to finish: detect fills an analysis record, encode turns it into side
 * information and filters the spectrum in place, and the decoder filter undoes that from the side
 * information alone. The band tests at the end cover the line, frequency and bandwidth look-ups
 * that the configuration checks also rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "band_functions.h"
#include "tns.h"

namespace {

// The decoder side: reflection coefficients to direct-form LPC (step-up), then the all-pole filter.
void all_pole(float* lines, int count, const float* k, int order) {
    // The arrays hold a[0] = 1 plus 12 coefficients, so order must not exceed 12.
    double a[13] = {1.0}, tmp[13];
    for (int m = 1; m <= order; ++m) {
        // Each new a[i] needs the old a[i] and the old a[m - i], hence tmp; updating in place
        // would mix the two generations from m = 3 on. With k = {0.5, 0.2}, a[1] starts as 0.5,
        // becomes 0.5 + 0.2 * 0.5 = 0.6, and a[2] is 0.2.
        for (int i = 1; i < m; ++i) tmp[i] = a[i] + k[m - 1] * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = tmp[i];
        a[m] = k[m - 1];
    }
    std::vector<double> y(count);
    for (int n = 0; n < count; ++n) {
        double v = lines[n];
        // The feedback uses outputs, not inputs, so lines must be computed in ascending order. The
        // i <= n limit treats everything before the first line as zero, and order 0 leaves the
        // data as it was.
        for (int i = 1; i <= order && i <= n; ++i) v -= a[i] * y[n - i];
        y[n] = v;
    }
    for (int n = 0; n < count; ++n) lines[n] = static_cast<float>(y[n]);
}

std::vector<int32_t> long_offsets_44100() {
    // One more entry than there are bands is copied, because band b spans offsets b to b + 1 and
    // the last band needs its end.
    const auto& t = aac_tables::swb_tables[4];
    return std::vector<int32_t>(t.long_offsets, t.long_offsets + t.num_swb_long + 1);
}

// The long-window TNS set-up of the default tuning at 44100 Hz.
aac_core_tns_config long_config_44100(int coded_bands) {
    const auto off = long_offsets_44100();
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    aac_core_tns_config cfg;
    aac_core_tns_init_long(&cfg, 44100, 49, off.data(), coded_bands, &t, 1);
    return cfg;
}

}  // namespace

TEST(Tns, QuantiserIndicesFitTheirBits) {
    struct row {
        float k;
        int res, index;
    };
    // Several rows sit next to a rounding boundary. For 3 bits, asin(0.9009689) * 3.5 / (pi / 2)
    // is about 2.5 and must stay at 2, while 0.9015 goes to 3. For 4 bits, 0.1 scales to 0.478 and
    // gives 0, and 0.105 scales to 0.502 and gives 1.
    const row cases[] = {
        {0.9009689f, 3, 2}, {0.9015f, 3, 3}, {-1.0f, 3, -4}, {-1.0f, 4, -8}, {0.0f, 4, 0},
        {0.0f, 3, 0},       {0.999f, 4, 7},  {1.0f, 4, 7},   {0.999f, 3, 3}, {0.1f, 4, 0},
        {0.105f, 4, 1},     {-0.0923f, 4, -1},
    };
    for (const row& c : cases) EXPECT_EQ(aac_core_tns_quantize(c.k, c.res), c.index) << c.k << " " << c.res;
    // every coefficient goes to the level nearest in the arcsine domain that the decoder's table inverts
    for (int res = 3; res <= 4; ++res) {
        // The range is two's complement, -8 to 7 for 4 bits and -4 to 3 for 3 bits, so it reaches
        // one step further on the negative side.
        const int lo = -(1 << (res - 1)), hi = (1 << (res - 1)) - 1;
        for (int i = 0; i <= 2000; ++i) {
            const float k = -1.0f + i / 1000.0f;
            const int q = aac_core_tns_quantize(k, res);
            ASSERT_GE(q, lo);
            ASSERT_LE(q, hi);
            // The two signs scale differently: with 4 bits, non-negative values use 7.5 steps per
            // quarter turn and negative ones 8.5. At k = 1 that gives 7.5 and at k = -1 it gives
            // -8.5, which the clamp brings to 7 and -8.
            const double fac = (k >= 0 ? (-lo - 0.5) : (-lo + 0.5)) / (M_PI / 2);
            const double ideal = std::clamp(std::asin(static_cast<double>(k)) * fac, static_cast<double>(lo),
                                            static_cast<double>(hi));
            // Half a step is the largest error nearest-level rounding can make; the small extra
            // absorbs float error, so at a tie either neighbour passes here.
            ASSERT_LE(std::fabs(ideal - q), 0.5 + 1e-4) << k << " res " << res;
        }
    }
    // the inverse-quantised values of the standard table
    EXPECT_NEAR(aac_core_tns_dequantize(7, 4), std::sin(7 / (7.5 / (M_PI / 2))), 1e-6);
    EXPECT_NEAR(aac_core_tns_dequantize(-8, 4), std::sin(-8 / (8.5 / (M_PI / 2))), 1e-6);
}

TEST(Tns, LatticeAndAllPoleRoundTrip) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.95f, 0.95f), x(-1000.0f, 1000.0f);
    for (int order = 0; order <= 12; ++order) {
        std::vector<float> k(12);
        // Passing through the quantiser gives coefficients that 4-bit indices can express, with
        // magnitudes below 1, which keeps the recursive inverse filter stable. Entries from order
        // upwards stay zero.
        for (int i = 0; i < order; ++i) k[i] = aac_core_tns_dequantize(aac_core_tns_quantize(u(rng), 4), 4);
        std::vector<float> lines(300), orig;
        for (auto& v : lines) v = x(rng);
        // The filter overwrites its input, so the original has to be kept for both comparisons.
        orig = lines;
        aac_core_tns_filter(lines.data(), 300, k.data(), order);
        if (order == 0) {
            EXPECT_EQ(lines, orig);
        }
        all_pole(lines.data(), 300, k.data(), order);
        for (int n = 0; n < 300; ++n) ASSERT_NEAR(lines[n], orig[n], 0.05f) << "order " << order;
    }
}

TEST(Tns, SchurOnKnownCorrelation) {
    // first-order process: one reflection coefficient -rho, gain 1 / (1 - rho^2)
    const float rho = 0.8f;
    float r[13], k[12];
    for (int i = 0; i <= 12; ++i) r[i] = std::pow(rho, static_cast<float>(i));
    // With rho = 0.8 the expected gain is 1 / (1 - 0.64), about 2.78.
    const float gain = aac_core_tns_schur(r, 12, k);
    EXPECT_NEAR(k[0], -rho, 1e-5);
    for (int i = 1; i < 12; ++i) EXPECT_NEAR(k[i], 0.0f, 1e-4);
    EXPECT_NEAR(gain, 1.0f / (1.0f - rho * rho), 1e-3);
    float zero[13] = {}, kz[12];
    // An all-zero correlation has no energy to divide by; the required result is the neutral gain
    // 1.
    EXPECT_EQ(aac_core_tns_schur(zero, 12, kz), 1.0f);
}

TEST(Tns, ConfigurationAt44100) {
    const auto off = long_offsets_44100();
    aac_core_tns_config cfg = long_config_44100(40);
    EXPECT_EQ(cfg.filter_start_band, aac_core_nearest_band_edge(1275, 44100, 49, off.data()));
    EXPECT_EQ(cfg.top_band, 42);
    EXPECT_EQ(cfg.max_order, 12);
    EXPECT_EQ(cfg.coef_res, 4);
    EXPECT_EQ(cfg.analysis_end_band, 40);   // limited to the coded bands
    // The expected value is a Gaussian taken at half a lag: the inner product is about 0.0338, so
    // the window starts near 0.9994 rather than at exactly 1.
    EXPECT_NEAR(cfg.lag_window[0], std::exp(-0.5 * std::pow(0.5 * 44100 / 1024.0 * M_PI / 1000 * 0.5, 2)), 1e-6);
    const auto& st = aac_tables::swb_tables[4];
    std::vector<int32_t> so(st.short_offsets, st.short_offsets + st.num_swb_short + 1);
    aac_core_tuning t;
    aac_core_default_tuning(&t);
    // The short set-up writes into the record that still holds the long one, so the order of 5
    // checked below must have replaced 12.
    aac_core_tns_init_short(&cfg, 44100, 14, so.data(), 14, &t, 1);
    EXPECT_EQ(cfg.filter_start_band, aac_core_nearest_band_edge(2750, 44100, 14, so.data()));
    EXPECT_EQ(cfg.top_band, 14);
    EXPECT_EQ(cfg.max_order, 5);
}

TEST(Tns, DetectEncodeAndPairSync) {
    const auto off = long_offsets_44100();
    const aac_core_tns_config cfg = long_config_44100(49);
    std::vector<float> scratch(1024), energies(49), ratios(49);
    aac_core_tns_analysis a{};
    aac_core_tns_info info{};

    // silence: gain 1, not active
    std::vector<float> zero(1024, 0.0f);
    // All lines and energies are zero here, so detection must reach its result without a usable
    // correlation.
    aac_core_tns_detect(&a, &cfg, 0, 0, zero.data(), off.data(), energies.data(), scratch.data());
    EXPECT_EQ(a.long_window.prediction_gain, 1.0f);
    EXPECT_EQ(a.long_window.active, 0);

    // an impulse in time is a cosine along frequency: highly predictable
    std::vector<float> lines(1024);
    for (int k = 0; k < 1024; ++k) lines[k] = 1000.0f * std::cos(M_PI / 1024 * 200.5 * (k + 0.5));
    // Detection takes the band energies as a separate input, so they have to be recomputed to
    // match the new spectrum.
    for (int b = 0; b < 49; ++b) {
        double e = 0;
        for (int i = off[b]; i < off[b + 1]; ++i) e += lines[i] * lines[i];
        energies[b] = static_cast<float>(e);
    }
    aac_core_tns_detect(&a, &cfg, 0, 0, lines.data(), off.data(), energies.data(), scratch.data());
    EXPECT_GT(a.long_window.prediction_gain, 10.0f);
    EXPECT_EQ(a.long_window.active, 1);
    std::vector<float> filtered = lines;
    // The analysis record filled by detect is the input here, and the filter runs in place on the
    // copy, leaving lines as the reference.
    aac_core_tns_encode(&info, &a, scratch.data(), 49, &cfg, 1024, filtered.data(), off.data(), energies.data(),
                        ratios.data(), 0, 0);
    ASSERT_EQ(info.n_filt[0], 1);
    EXPECT_GT(info.order[0], 0);
    // The length is counted in bands up to the last coded band, 49, although the lines compared
    // below stop at cfg.top_line.
    EXPECT_EQ(info.length[0], 49 - cfg.filter_start_band);
    double before = 0, after = 0;
    for (int i = cfg.filter_start_line; i < cfg.top_line; ++i) {
        before += lines[i] * lines[i];
        after += filtered[i] * filtered[i];
    }
    EXPECT_LT(after, before * 0.1);
    // the decoder's filter brings the spectrum back
    std::vector<float> k(12);
    for (int i = 0; i < 12; ++i) k[i] = aac_core_tns_dequantize(info.coef[i], 4);
    all_pole(filtered.data() + cfg.filter_start_line, cfg.top_line - cfg.filter_start_line, k.data(), info.order[0]);
    // The comparison covers the whole spectrum, so lines outside the filtered range must have come
    // through encode unchanged as well.
    for (int i = 0; i < 1024; ++i) ASSERT_NEAR(filtered[i], lines[i], 0.5f) << i;

    // small coefficients give order 0, no energy removed: rejected
    aac_core_tns_analysis small{};
    small.long_window.active = 1;
    // At 4 bits, asin(0.05) * 7.5 / (pi / 2) is about 0.24, which rounds to index 0 for each
    // coefficient. info still holds the accepted filter from above, so encode must reset n_filt to
    // 0 itself.
    for (float& c : small.long_window.coefs) c = 0.05f;
    std::vector<float> s2 = lines;
    aac_core_tns_encode(&info, &small, scratch.data(), 49, &cfg, 1024, s2.data(), off.data(), energies.data(),
                        ratios.data(), 0, 0);
    EXPECT_EQ(info.n_filt[0], 0);
    EXPECT_EQ(s2, lines);

    // pair: gains within 3 % synchronise
    aac_core_tns_analysis first{}, second{};
    first.long_window.prediction_gain = 10.0f;
    first.long_window.active = 1;
    first.long_window.coefs[0] = 0.5f;
    second.long_window.prediction_gain = 10.2f;
    // The first argument is changed to follow the second. 10.2 differs from 10.0 by 2 %, so the
    // active flag and the coefficients are taken over.
    aac_core_tns_sync(&second, &first, 12, 0, 0);
    EXPECT_EQ(second.long_window.active, 1);
    EXPECT_EQ(second.long_window.coefs[0], 0.5f);
    aac_core_tns_analysis third{};
    // 10.4 is 4 % away from 10.0, outside the limit, so this record must stay inactive.
    third.long_window.prediction_gain = 10.4f;
    aac_core_tns_sync(&third, &first, 12, 0, 0);
    EXPECT_EQ(third.long_window.active, 0);
}

// A pair detected together gets exactly what each channel gets alone.
TEST(Tns, PairDetectionMatchesSingleChannels) {
    const auto off = long_offsets_44100();
    const aac_core_tns_config cfg = long_config_44100(49);
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
    std::vector<float> lines[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    std::vector<float> energies[2] = {std::vector<float>(49), std::vector<float>(49)};
    // Channel 0 is a predictable cosine and channel 1 is noise, so results that were swapped or
    // mixed between the channels would show.
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 1024; ++k)
            lines[c][k] = c == 0 ? 1000.0f * std::cos(M_PI / 1024 * 200.5 * (k + 0.5)) : u(rng);
        for (int b = 0; b < 49; ++b) {
            double e = 0;
            for (int i = off[b]; i < off[b + 1]; ++i) e += lines[c][i] * lines[c][i];
            energies[c][b] = static_cast<float>(e);
        }
    }
    std::vector<float> scratch(1024);
    aac_core_tns_analysis single[2]{}, pair[2]{};
    for (int c = 0; c < 2; ++c)
        aac_core_tns_detect(&single[c], &cfg, 0, 0, lines[c].data(), off.data(), energies[c].data(), scratch.data());
    aac_core_tns_detect_long_pair(&pair[0], &pair[1], &cfg, 0, lines[0].data(), lines[1].data(), off.data(),
                                  energies[0].data(), energies[1].data(), scratch.data());
    for (int c = 0; c < 2; ++c) {
        // Floats are compared for exact equality, so the pair routine must give bit-identical
        // results; a changed order of summation could already break this.
        EXPECT_EQ(pair[c].long_window.prediction_gain, single[c].long_window.prediction_gain) << c;
        EXPECT_EQ(pair[c].long_window.active, single[c].long_window.active) << c;
        for (int i = 0; i < cfg.max_order; ++i) EXPECT_EQ(pair[c].long_window.coefs[i], single[c].long_window.coefs[i]);
    }
}

TEST(Tns, ScaleValues) {
    // Ratios 0.5 and 1.0 act directly, turning 8 into 4 and 8. The very small 0.00001 and the 2.0
    // above one both turn 8 into 2, the effect of a factor of 0.25.
    float ratios[4] = {0.5f, 0.00001f, 2.0f, 1.0f};
    float v[4] = {8, 8, 8, 8};
    aac_core_tns_scale_values(0, 4, ratios, v);
    EXPECT_FLOAT_EQ(v[0], 4.0f);
    EXPECT_FLOAT_EQ(v[1], 2.0f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    EXPECT_FLOAT_EQ(v[3], 8.0f);
}

TEST(BandFunctions, EdgesAndBark) {
    const auto off = long_offsets_44100();
    // A line at the very end of the spectrum yields the band count, one past the last valid band
    // index.
    EXPECT_EQ(aac_core_band_of_line(1024, 49, off.data()), 49);
    EXPECT_EQ(aac_core_band_of_line(0, 49, off.data()), 0);
    EXPECT_EQ(aac_core_band_of_line(4, 49, off.data()), 1);
    EXPECT_EQ(aac_core_nearest_band_edge(0, 44100, 49, off.data()), 0);
    EXPECT_EQ(aac_core_nearest_band_edge(22050, 44100, 49, off.data()), 49);
    // line 6 lies half-way between the edges 4 and 8: the lower band wins
    const int f = 6 * 44100 / 2048;   // 129 Hz: (129 * 4096 / 44100 + 1) / 2 = 6
    EXPECT_EQ(aac_core_nearest_band_edge(f, 44100, 49, off.data()), 1);
    for (float hz : {50.0f, 150.0f, 1000.0f, 5000.0f, 15000.0f})
        EXPECT_NEAR(aac_core_bark_to_hz(aac_core_hz_to_bark(hz)), hz, hz * 1e-4);
    int32_t band = 0;
    EXPECT_EQ(aac_core_tns_max_band(44100, 0, &band), 42);
    EXPECT_EQ(aac_core_tns_max_band(32000, 2, &band), 14);
    // An unsupported rate is reported twice, as the return value and through the pointer, and both
    // must be -1.
    EXPECT_EQ(aac_core_tns_max_band(96000, 0, &band), -1);
    EXPECT_EQ(band, -1);
    aac_core_tns_params p;
    // Returns 0 when a row is found and 1 when not. The refused calls each change one thing: a
    // rate of 3999, a third argument of 3, or a last argument of 1, where 0 and 2 are accepted.
    EXPECT_EQ(aac_core_tns_params_lookup(&p, 64000, 1, 0), 0);
    EXPECT_FLOAT_EQ(p.lag_window, 0.8f);
    EXPECT_EQ(aac_core_tns_params_lookup(&p, 16000, 2, 2), 0);
    EXPECT_EQ(p.analysis_start_hz, 3750);
    EXPECT_EQ(aac_core_tns_params_lookup(&p, 3999, 1, 0), 1);
    EXPECT_EQ(aac_core_tns_params_lookup(&p, 64000, 3, 0), 1);
    EXPECT_EQ(aac_core_tns_params_lookup(&p, 64000, 1, 1), 1);
}
