// Autocorrelation of the TNS analysis, two lags per register.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// r[k] = sum over n of x[n] x[n + k] for k < 2 P, each lag summed in double in
// ascending n. d holds x as doubles followed by 2 P zeros: a product with a
// zero adds nothing, so the lags need no shortened tail.
template <int P>
void autocorr_pairs(const double* d, int count, double* r) {
    __m128d acc[P];
    for (int p = 0; p < P; ++p) acc[p] = _mm_setzero_pd();
    for (int n = 0; n < count; ++n) {
        const __m128d a = _mm_set1_pd(d[n]);
        for (int p = 0; p < P; ++p) acc[p] = _mm_add_pd(acc[p], _mm_mul_pd(a, _mm_loadu_pd(d + n + 2 * p)));
    }
    for (int p = 0; p < P; ++p) _mm_storeu_pd(r + 2 * p, acc[p]);
}

}  // namespace aac_core_x86
#endif
