/*
 * Computes an unscaled forward Fourier transform in place, for sizes that are powers of two, by
 * reordering the elements and then merging blocks of doubling length.
 */
#include "test_support/spectrum.h"

#include <numbers>
#include <utility>

namespace test_support {

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        // Adds one to j from the top bit down, so that j is i with its bits reversed: for n = 8, i
        // = 3 pairs with j = 6.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace test_support
