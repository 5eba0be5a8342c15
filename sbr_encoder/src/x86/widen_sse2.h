// Two neighbouring floats widened to a double register. The load makes no
// claim on the alignment of the pair.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace sbr_enc_x86 {

inline __m128d load_two_widened(const float* p) {
    return _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)));
}

}  // namespace sbr_enc_x86
#endif
