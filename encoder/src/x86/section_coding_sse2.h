// The largest magnitude of a run of quantised values, eight per register.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// max |v[i]| over i < n, as int (32768 for -32768).
inline int largest_magnitude(const int16_t* v, int n) {
    __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        hi = _mm_max_epi16(hi, x);
        lo = _mm_min_epi16(lo, x);
    }
    alignas(16) int16_t h[8], l[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    int largest = 0, smallest = 0;
    for (int k = 0; k < 8; ++k) {
        largest = h[k] > largest ? h[k] : largest;
        smallest = l[k] < smallest ? l[k] : smallest;
    }
    for (; i < n; ++i) {
        largest = v[i] > largest ? v[i] : largest;
        smallest = v[i] < smallest ? v[i] : smallest;
    }
    // the largest magnitude is the larger of the largest value and minus the smallest
    return largest > -smallest ? largest : -smallest;
}

}  // namespace aac_core_x86
#endif
