// Comparing two PCM streams: alignment by cross-correlation, SNR and maximum difference.
#pragma once
#include <cstddef>
#include <vector>

namespace test_support {

// The lag (in frames, b relative to a) in [-max_lag, max_lag] that maximises the
// correlation of the first channel; positive means b is delayed.
long best_lag(const std::vector<float>& a, const std::vector<float>& b, unsigned channels, long max_lag);

struct comparison {
    double snr_db = 0;        // 10 log10(signal energy / difference energy); 300 when identical
    double max_abs_diff = 0;  // largest |a - b|
    double rms_diff = 0;
    size_t frames = 0;        // frames compared
};

// Compares a[i] with b[i + lag] over the frames both have, skipping `skip` frames at the start.
comparison compare(const std::vector<float>& a, const std::vector<float>& b, unsigned channels, long lag = 0,
                   size_t skip = 0);

}  // namespace test_support
