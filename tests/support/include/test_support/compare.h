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

// Spectral holes of b against a in one channel: the share (in %) of the
// active cells of 512 samples by 8 bins of a 512-point transform (750 Hz x
// 10.7 ms at 48 kHz; frames overlap by half) from lo_hz to hi_hz where b holds
// more than 20 dB less power than a. A cell is active when a holds more than
// 1e-9 of full-scale power there and lies within 60 dB of the frame's loudest
// cell in the range. b[i + lag] is compared with a[i].
double spectral_hole_share(const std::vector<float>& a, const std::vector<float>& b, unsigned channels,
                           unsigned channel, unsigned rate, long lag = 0, double lo_hz = 2000, double hi_hz = 14000);

}  // namespace test_support
