// Natural logarithms of a run of lines, each within float rounding of the
// exact value, for the flatness and cepstral measures.
#pragma once
#include <cmath>

#include "x86/log_sse2.h"

// out[i] = log(in[i] + lift) for i < n.
inline void aac_core_log_lines(const float* in, float lift, float* out, int n) {
#if defined(__SSE2__)
    aac_core_x86::log_lines(in, lift, out, n);
#else
    for (int i = 0; i < n; ++i) out[i] = std::log(in[i] + lift);
#endif
}
