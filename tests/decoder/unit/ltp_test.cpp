// Long-term prediction against a direct computation: lagged history, windowing
// and the MDCT formula, added band by band.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "decoder_internal.h"

namespace {

// Checks the long-term predictor against a slow double-precision model. Each case builds a
// pseudo-random sample history, lets the decoder add its prediction to a spectrum of ones, then
// repeats the work by hand: lagged samples times gain and window, then a cosine sum per line. The
// two spectra must agree within a relative tolerance.
struct ltp_case {
    uint8_t window_sequence;
    uint16_t lag;
    uint8_t coef;
};

class Ltp : public ::testing::TestWithParam<ltp_case> {};

// Window at sample n of 2048: the first half rises with the previous block's shape, the second
// falls with the current one, read backwards. Start and stop sequences put the short slope between
// flat parts; a start window's second half is 1 up to m = 447, slopes over 448 to 575, then is 0.
double window_value(const aacdlib_filterbank* fb, uint8_t seq, uint8_t shape, uint8_t prev, unsigned n) {
    const unsigned L = 1024, S = 128, Z = (L - S) / 2;
    if (n < L) {
        if (seq == LONG_STOP_SEQUENCE) return n < Z ? 0.0 : n < Z + S ? fb->short_window[prev][n - Z] : 1.0;
        return fb->long_window[prev][n];
    }
    const unsigned m = n - L;
    if (seq == LONG_START_SEQUENCE) return m < Z ? 1.0 : m < Z + S ? fb->short_window[shape][S - 1 - (m - Z)] : 0.0;
    return fb->long_window[shape][L - 1 - m];
}

TEST_P(Ltp, PredictionMatchesDirectComputation) {
    const auto c = GetParam();
    const unsigned N = 1024;
    aacdlib_filterbank* fb = aacdlib_filterbank_create(N);
    std::vector<int16_t> history(4 * N, 0);
    uint32_t seed = 7;
    // The last N entries stay zero, so lag 0 reads zeros for the whole second half of its block.
    for (unsigned i = 0; i < 3 * N; ++i) {
        seed = seed * 1664525u + 1013904223u;
        history[i] = int16_t(int32_t(seed) >> 20);
    }
    aacdlib_ics ics{};
    ics.window_sequence = c.window_sequence;
    ics.num_windows = 1;
    ics.num_swb = 49;
    ics.max_sfb = 49;
    ics.swb_offset = aac_tables::swb_tables[4].long_offsets;
    ics.swb_offset_max = 1024;
    aacdlib_ltp_info ltp{};
    ltp.data_present = 1;
    ltp.lag = c.lag;
    ltp.coef = c.coef;
    ltp.last_band = 40;
    // Bands 0, 3, ... 39 are predicted; the rest must keep their 1.0.
    for (int b = 0; b < 40; b += 3) ltp.long_used[b] = 1;
    std::vector<float> spectrum(N, 1.0f);
    aacdlib_ltp_predict(&ics, &ltp, spectrum.data(), history.data(), fb, 1, 0, 4, 4, uint16_t(N));

    static const double coefs[8] = {0.570829, 0.696616, 0.813004, 0.911304, 0.984900, 1.067894, 1.194601, 1.369533};
    std::vector<double> z(2 * N);
    // Lag 2048 reads from history[0], lag 0 from history[2048].
    for (unsigned n = 0; n < 2 * N; ++n)
        z[n] = history[2 * N + n - c.lag] * coefs[c.coef] * window_value(fb, c.window_sequence, 1, 0, n);
    const double n0 = (N + 1) / 2.0;
    double worst = 0, scale = 1;
    for (int b = 0; b < 49; ++b)
        for (unsigned k = ics.swb_offset[b]; k < ics.swb_offset[b + 1]; ++k) {
            double expect = 1.0;
            if (b < 40 && ltp.long_used[b]) {
                double x = 0;
                for (unsigned n = 0; n < 2 * N; ++n) x += z[n] * std::cos(M_PI / N * (n + n0) * (k + 0.5));
                expect += 2 * x;
                scale = std::max(scale, std::fabs(expect));
            }
            worst = std::max(worst, std::fabs(spectrum[k] - expect));
        }
    // Relative to the largest expected line, and never to less than 1.
    EXPECT_LT(worst / scale, 1e-4);
    aacdlib_filterbank_destroy(fb);
}

INSTANTIATE_TEST_SUITE_P(Windows, Ltp,
                         ::testing::Values(ltp_case{ONLY_LONG_SEQUENCE, 0, 0}, ltp_case{ONLY_LONG_SEQUENCE, 2048, 7},
                                           ltp_case{LONG_START_SEQUENCE, 700, 3},
                                           ltp_case{LONG_STOP_SEQUENCE, 1500, 5}));

}  // namespace
