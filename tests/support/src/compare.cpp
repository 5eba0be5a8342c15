#include "test_support/compare.h"

#include <algorithm>
#include <cmath>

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
        double score = eb > 0 ? dot / std::sqrt(eb) : -1e300;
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
    c.snr_db = ed > 0 ? 10 * std::log10(es / ed) : 300.0;
    c.rms_diff = c.frames ? std::sqrt(ed / (c.frames * channels)) : 0;
    return c;
}

}  // namespace test_support
