// A plain radix-2 FFT for tests that look at spectra of decoded output.
#pragma once
#include <complex>
#include <vector>

namespace test_support {

// In place, forward (e^-i), unscaled; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a);

}  // namespace test_support
