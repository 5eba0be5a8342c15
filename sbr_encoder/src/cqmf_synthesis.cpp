/*
 * Rebuilds 1024 real samples from 32 time slots of 32 complex bands. Each slot is modulated to 64
 * values, windowed out to 320 and added to the accumulator, whose first 32 entries are then
 * finished output. The state carries the unfinished tail into the next call, so initialise it once
 * per stream and not per frame. The tables are built on first use and then only read, so all
 * instances share them.
 */
#include "cqmf_synthesis.h"

#include <cmath>
#include <cstring>

#include "qmf_analysis.h"
#include "vmath/vmath.h"

namespace {

struct synthesis_tables {
    // Kernel cos/sin(pi/32 (k + 0.5)(m + 0.5)) for m = 0..63. Outputs n and
    // n + 64 see the same kernel with opposite sign, which cancels the window's
    // alternating sign, so one 64-value row per slot serves all 320 outputs.
    float cos_kernel[32][64];
    float sin_kernel[32][64];
    float window[320];  // c[2n] / 64
    synthesis_tables() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 32; ++k)
            for (int m = 0; m < 64; ++m) {
                cos_kernel[k][m] = static_cast<float>(vmath::cos(pi / 32 * (k + 0.5) * (m + 0.5)));
                sin_kernel[k][m] = static_cast<float>(vmath::sin(pi / 32 * (k + 0.5) * (m + 0.5)));
            }
        const float* c = sbr_enc_qmf_window();
        for (int n = 0; n < 320; ++n) window[n] = c[2 * n] / 64.0f;
    }
};

const synthesis_tables& tables() {
    static const synthesis_tables t;
    return t;
}

}  // namespace

int32_t sbr_enc_cqmf_synthesis_init(sbr_enc_cqmf_synthesis_state* s) {
    std::memset(s, 0, sizeof *s);
    return 0;
}

void sbr_enc_cqmf_synthesis(float* const* real, float* const* imag, float* output, sbr_enc_cqmf_synthesis_state* s) {
    const synthesis_tables& t = tables();
    for (int l = 0; l < 32; ++l) {
        float u[64];
        for (int m = 0; m < 64; ++m) u[m] = 0.0f;
        for (int k = 0; k < 32; ++k) {
            const float xr = real[l][k], xi = imag[l][k];
            const float* ck = t.cos_kernel[k];
            const float* sk = t.sin_kernel[k];
            for (int m = 0; m < 64; ++m) u[m] += xr * ck[m] - xi * sk[m];
        }
        for (int n = 0; n < 320; ++n) s->accumulator[n] += t.window[n] * u[n & 63];
        // The first 32 sums get no further contributions, so slot 3, for example, fills output 96
        // to 127. They must be copied out before the shift overwrites them.
        std::memcpy(output + 32 * l, s->accumulator, 32 * sizeof(float));
        std::memmove(s->accumulator, s->accumulator + 32, 288 * sizeof(float));
        std::memset(s->accumulator + 288, 0, 32 * sizeof(float));
    }
}
