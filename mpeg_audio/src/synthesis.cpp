#include "synthesis.h"

#include <mpa_tables/mpa_tables.h>

#include <cmath>

#include "x86/synthesis_sse2.h"

namespace {

struct synthesis_tables {
    // 1 / (2 cos(pi (2k + 1) / (2N))) for the odd half of each DCT stage.
    float dct_scale32[16], dct_scale16[8], dct_scale8[4], dct_scale4[2], dct_scale2[1];
    // window[n][j] = D[32 n + j]: the coefficient of output j for the vector n slots old.
    float window[16][32];
    synthesis_tables() {
        auto fill = [](float* s, int n) {
            for (int k = 0; k < n / 2; ++k) s[k] = static_cast<float>(0.5 / std::cos(M_PI * (2 * k + 1) / (2.0 * n)));
        };
        fill(dct_scale32, 32);
        fill(dct_scale16, 16);
        fill(dct_scale8, 8);
        fill(dct_scale4, 4);
        fill(dct_scale2, 2);
        for (int n = 0; n < 16; ++n)
            for (int j = 0; j < 32; ++j)
                window[n][j] = static_cast<float>(mpa_tables::mpa_synthesis_window_x65536[32 * n + j] / 65536.0);
    }
    const float* scale(int n) const {
        switch (n) {
        case 32: return dct_scale32;
        case 16: return dct_scale16;
        case 8: return dct_scale8;
        case 4: return dct_scale4;
        default: return dct_scale2;
        }
    }
};

const synthesis_tables& tables() {
    static const synthesis_tables t;
    return t;
}

// In-place DCT-II, X[i] = sum_k x[k] cos(pi (2k + 1) i / 2N), split into its
// even and odd halves at every stage.
template <int N>
[[gnu::always_inline]] inline void dct2(float* x, const synthesis_tables& t) {
    if constexpr (N == 1) {
        (void)x;
        (void)t;
    } else {
        constexpr int H = N / 2;
        const float* s = t.scale(N);
        float even[H], odd[H];
        for (int k = 0; k < H; ++k) {
            float a = x[k], b = x[N - 1 - k];
            even[k] = a + b;
            odd[k] = (a - b) * s[k];
        }
        dct2<H>(even, t);
        dct2<H>(odd, t);
        for (int m = 0; m < H - 1; ++m) {
            x[2 * m] = even[m];
            x[2 * m + 1] = odd[m] + odd[m + 1];
        }
        x[N - 2] = even[H - 1];
        x[N - 1] = odd[H - 1];
    }
}

}  // namespace

void synthesize(synthesis_history& h, const float (*slots)[32], unsigned count, float* out, unsigned stride) {
    const synthesis_tables& t = tables();
    for (unsigned slot = 0; slot < count; ++slot) {
        float x[32];
        for (int k = 0; k < 32; ++k) x[k] = slots[slot][k];
#if defined(__SSE2__)
        mpa_x86::dct32(x, t.dct_scale32, t.dct_scale16, t.dct_scale8, t.dct_scale4, t.dct_scale2);
#else
        dct2<32>(x, t);
#endif
        // The matrixed vector V[0..63] of the standard follows from X by
        // symmetry; keep the halves that the window reads at even ages
        // (V[0..31]) and at odd ages (V[32..63]).
        float* v = h.slots[h.position];
        for (int j = 0; j < 16; ++j) v[j] = x[j + 16];
        v[16] = 0.0f;
        for (int j = 17; j < 32; ++j) v[j] = -x[48 - j];
        for (int j = 0; j < 16; ++j) v[32 + j] = -x[16 - j];
        for (int j = 16; j < 32; ++j) v[32 + j] = -x[j - 16];

        float* o = out + static_cast<size_t>(slot) * 32 * stride;
#if defined(__SSE2__)
        mpa_x86::window_sum(h.slots, h.position, t.window, o, stride);
#else
        float acc[32] = {};
        for (unsigned n = 0; n < 16; ++n) {
            const float* src = h.slots[(h.position + n) & 15] + (n & 1) * 32;
            const float* w = t.window[n];
            for (int j = 0; j < 32; ++j) acc[j] += w[j] * src[j];
        }
        for (int j = 0; j < 32; ++j) o[j * stride] = acc[j];
#endif
        h.position = static_cast<uint16_t>((h.position + 15) & 15);
    }
}
