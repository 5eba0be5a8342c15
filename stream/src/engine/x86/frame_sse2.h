// The engine's input step, four lines per step: finite samples clamped to
// +-1e6, the others (infinite, NaN) 0, as the scalar twin does line by line.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace stream_engine_x86 {

// The bounded input lines into two places.
inline void boundedFrame(const float* in, float* a, float* b, int n) {
    const __m128 lo = _mm_set1_ps(-1e6f), hi = _mm_set1_ps(1e6f);
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    int i = 0;
    // n & ~3 leaves a tail of at most three lines in a form the compiler can
    // bound (with i + 4 <= n a 32-bit build saw no bound and warned).
    for (const int whole = n & ~3; i < whole; i += 4) {
        const __m128 v = _mm_loadu_ps(in + i);
        // All exponent bits set: infinite or NaN.
        const __m128i bad = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        const __m128 c = _mm_andnot_ps(_mm_castsi128_ps(bad), _mm_min_ps(_mm_max_ps(v, lo), hi));
        _mm_storeu_ps(a + i, c);
        _mm_storeu_ps(b + i, c);
    }
    for (; i < n; ++i) {
        const float v = in[i];
        a[i] = b[i] = std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f;
    }
}

}  // namespace stream_engine_x86
#endif
