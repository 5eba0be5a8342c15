/*
 * Measures how closely one interleaved PCM stream follows another, in time and in spectrum. Every
 * function pairs frame i of a with frame i + lag of b and skips frames that lack a partner, so a
 * lag found by the correlation search can be passed straight to the two measurements. Nothing is
 * kept between calls. The channel count must not be zero, since the sizes are divided by it.
 */
#include "test_support/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace test_support {

long best_lag(const std::vector<float>& a, const std::vector<float>& b, unsigned channels, long max_lag) {
    long na = static_cast<long>(a.size() / channels), nb = static_cast<long>(b.size() / channels);
    long best = 0;
    double best_score = -1e300;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double dot = 0, eb = 0;
        for (long i = 0; i < na; ++i) {
            long j = i + lag;
            if (j < 0 || j >= nb) continue;
            double x = a[static_cast<size_t>(i) * channels], y = b[static_cast<size_t>(j) * channels];
            dot += x * y;
            eb += y * y;
        }
        // Dividing by the energy of b in the overlap stops a loud passage from winning by level
        // alone. Where b is silent the score cannot beat the start value, so a fully silent b
        // gives lag 0.
        double score = eb > 0 ? dot / std::sqrt(eb) : -1e300;
        // On a tie the earlier candidate stays, which is the most negative lag.
        if (score > best_score) { best_score = score; best = lag; }
    }
    return best;
}

comparison compare(const std::vector<float>& a, const std::vector<float>& b, unsigned channels, long lag,
                   size_t skip) {
    comparison c;
    long na = static_cast<long>(a.size() / channels), nb = static_cast<long>(b.size() / channels);
    double es = 0, ed = 0;
    for (long i = static_cast<long>(skip); i < na; ++i) {
        long j = i + lag;
        if (j < 0 || j >= nb) continue;
        for (unsigned ch = 0; ch < channels; ++ch) {
            double x = a[static_cast<size_t>(i) * channels + ch], y = b[static_cast<size_t>(j) * channels + ch];
            es += x * x;
            ed += (x - y) * (x - y);
            c.max_abs_diff = std::max(c.max_abs_diff, std::fabs(x - y));
        }
        ++c.frames;
    }
    // No difference energy gives 300, and so does an empty overlap; callers can tell the two apart
    // by frames. For example es = 1 and ed = 0.001 give 30 dB.
    c.snr_db = ed > 0 ? 10 * std::log10(es / ed) : 300.0;
    c.rms_diff = c.frames ? std::sqrt(ed / (c.frames * channels)) : 0;
    return c;
}

double spectral_hole_share(const std::vector<float>& a, const std::vector<float>& b, unsigned channels,
                           unsigned channel, unsigned rate, long lag, double lo_hz, double hi_hz) {
    constexpr int kN = 512, kPerCell = 8;
    const double bin_hz = static_cast<double>(rate) / kN;
    const int first = static_cast<int>(std::lround(lo_hz / bin_hz));
    // At 48 kHz with the default range, bins are 93.75 Hz wide, first is 21 and 12000 / 750 gives
    // 16 cells; the upper bound keeps the last cell below half the rate.
    const int cells = std::clamp(static_cast<int>((hi_hz - lo_hz) / (bin_hz * kPerCell) + 0.5), 0, (kN / 2 - first) / kPerCell);
    if (channel >= channels || cells <= 0) return 0.0;
    double win[kN], re[kN], im[kN];
    for (int i = 0; i < kN; ++i) {
        win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kN);
        re[i] = std::cos(2 * M_PI * i / kN);
        im[i] = -std::sin(2 * M_PI * i / kN);
    }
    const long na = static_cast<long>(a.size() / channels), nb = static_cast<long>(b.size() / channels);
    // Only the cells' bins are needed: a direct transform of those is enough.
    auto cell_power = [&](const std::vector<float>& x, long at, std::vector<double>& out) {
        double frame[kN];
        for (int i = 0; i < kN; ++i) frame[i] = x[static_cast<size_t>(at + i) * channels + channel] * win[i];
        for (int c = 0; c < cells; ++c) {
            double p = 0.0;
            for (int k = first + c * kPerCell; k < first + (c + 1) * kPerCell; ++k) {
                double sr = 0.0, si = 0.0;
                for (int i = 0; i < kN; ++i) {
                    // The tables hold one period, so the phase is reduced modulo kN.
                    const int t = static_cast<int>((static_cast<int64_t>(k) * i) % kN);
                    sr += frame[i] * re[t];
                    si += frame[i] * im[t];
                }
                // With this scale and the window, a full-scale sine centred on a bin gives 0.25
                // there and 0.0625 in both neighbours.
                p += (sr * sr + si * si) / (kN * kN / 4.0);
            }
            out[c] = p;
        }
    };
    std::vector<double> pa(cells), pb(cells);
    long active = 0, holes = 0;
    // A negative lag moves the start so that i + lag never falls below 0.
    for (long i = std::max(0L, -lag); i + kN <= na && i + lag + kN <= nb; i += kN / 2) {
        cell_power(a, i, pa);
        cell_power(b, i + lag, pb);
        const double loudest = *std::max_element(pa.begin(), pa.end());
        for (int c = 0; c < cells; ++c) {
            if (pa[c] < 1e-9 || pa[c] < loudest * 1e-6) continue;
            ++active;
            holes += pb[c] < pa[c] * 0.01;
        }
    }
    // Without an active cell, as for a silent a, the share is 0.
    return active ? 100.0 * static_cast<double>(holes) / static_cast<double>(active) : 0.0;
}

}  // namespace test_support
