#include "synthesis.h"

#include <mpa_tables/mpa_tables.h>

#include <cmath>
#include <cstring>

#include "x86/synthesis_sse2.h"

namespace {

// 1 / (2 cos(pi (2k + 1) / (2N))) for the odd half of each DCT stage, as the
// value type multiplies by them (`make` turns each float into one).
template <typename C>
struct dct_scales {
    C s32[16], s16[8], s8[4], s4[2], s2[1];
    template <typename Make>
    explicit dct_scales(Make make) {
        auto fill = [&](C* s, int n) {
            for (int k = 0; k < n / 2; ++k)
                s[k] = make(static_cast<float>(0.5 / std::cos(M_PI * (2 * k + 1) / (2.0 * n))));
        };
        fill(s32, 32);
        fill(s16, 16);
        fill(s8, 8);
        fill(s4, 4);
        fill(s2, 2);
    }
    const C* get(int n) const {
        switch (n) {
        case 32: return s32;
        case 16: return s16;
        case 8: return s8;
        case 4: return s4;
        default: return s2;
        }
    }
};

struct synthesis_tables {
    dct_scales<float> scale{[](float v) { return v; }};
#if defined(__SSE2__)
    dct_scales<mpa_x86::lanes4> lane_scale{mpa_x86::broadcast};
#endif
    // window[n][j] = D[32 n + j]: the coefficient of output j for the vector n slots old.
    alignas(16) float window[16][32];
    synthesis_tables() {
        for (int n = 0; n < 16; ++n)
            for (int j = 0; j < 32; ++j)
                window[n][j] = static_cast<float>(mpa_tables::mpa_synthesis_window_x65536[32 * n + j] / 65536.0);
    }
};

const synthesis_tables& tables() {
    static const synthesis_tables t;
    return t;
}

// In-place DCT-II, X[i] = sum_k x[k] cos(pi (2k + 1) i / 2N), split into its
// even and odd halves at every stage. Over float for one slot, or four slots
// side by side in SSE2 lanes, with the same operations for each.
template <int N, typename T, typename C>
[[gnu::always_inline]] inline void dct2(T* x, const dct_scales<C>& scales) {
    if constexpr (N > 1) {
        constexpr int H = N / 2;
        const C* s = scales.get(N);
        T even[H], odd[H];
#pragma GCC unroll 16
        for (int k = 0; k < H; ++k) {
            T a = x[k], b = x[N - 1 - k];
            even[k] = a + b;
            odd[k] = (a - b) * s[k];
        }
        dct2<H>(even, scales);
        dct2<H>(odd, scales);
#pragma GCC unroll 16
        for (int m = 0; m < H - 1; ++m) {
            x[2 * m] = even[m];
            x[2 * m + 1] = odd[m] + odd[m + 1];
        }
        x[N - 2] = even[H - 1];
        x[N - 1] = odd[H - 1];
    }
}

// The matrixed vector V[0..63] of the standard follows from the DCT outputs
// x by symmetry; keep the halves that the window reads at even ages
// (V[0..31]) and at odd ages (V[32..63]), at v and at its copy `mirror`.
// x[32] is -0 (see the SSE2 form).
void matrix_vector(const float* x, float* v, float* mirror) {
#if defined(__SSE2__)
    mpa_x86::matrix_vector(x, v, mirror);
#else
    for (int j = 0; j < 16; ++j) v[j] = x[j + 16];
    v[16] = 0.0f;
    for (int j = 17; j < 32; ++j) v[j] = -x[48 - j];
    for (int j = 0; j < 16; ++j) v[32 + j] = -x[16 - j];
    for (int j = 16; j < 32; ++j) v[32 + j] = -x[j - 16];
    std::memcpy(mirror, v, 64 * sizeof(float));
#endif
}

}  // namespace

void synthesize(synthesis_history& h, const float (*slots)[32], unsigned count, float* out, unsigned stride) {
    const synthesis_tables& t = tables();
    for (unsigned slot = 0; slot < count;) {
        // DCT outputs of up to four slots, each followed by a -0.
        float x[4][33];
#if defined(__SSE2__)
        // Fewer than four slots left: the others' lanes are zeros.
        const unsigned group = count - slot >= 4 ? 4 : count - slot;
        float rest[4][32];
        const float* rows = slots[slot];
        if (group < 4) {
            std::memset(rest, 0, sizeof rest);
            std::memcpy(rest, slots[slot], group * sizeof rest[0]);
            rows = rest[0];
        }
        mpa_x86::lanes4 lanes[32];
        mpa_x86::load_columns4(rows, 32, 8, lanes);
        dct2<32>(lanes, t.lane_scale);
        mpa_x86::store_columns4(lanes, 8, x[0], 33);
#else
        const unsigned group = 1;
        for (int k = 0; k < 32; ++k) x[0][k] = slots[slot][k];
        dct2<32>(x[0], t.scale);
#endif
        for (unsigned s = 0; s < group; ++s, ++slot) {
            x[s][32] = -0.0f;
            matrix_vector(x[s], h.slots[h.position], h.slots[h.position + 16]);
            float* o = out + static_cast<size_t>(slot) * 32 * stride;
#if defined(__SSE2__)
            mpa_x86::window_sum(h.slots + h.position, t.window, o, stride);
#else
            float acc[32] = {};
            for (unsigned n = 0; n < 16; ++n) {
                const float* src = h.slots[h.position + n] + (n & 1) * 32;
                const float* w = t.window[n];
                for (int j = 0; j < 32; ++j) acc[j] += w[j] * src[j];
            }
            for (int j = 0; j < 32; ++j) o[j * stride] = acc[j];
#endif
            h.position = static_cast<uint16_t>((h.position + 15) & 15);
        }
    }
}

void interleave_pair(const float* left, const float* right, float* out, unsigned n) {
#if defined(__SSE2__)
    mpa_x86::interleave_pair(left, right, out, n);
#else
    for (unsigned i = 0; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
#endif
}

void synthesize_frame(synthesis_history* histories, const float (*left)[32], const float (*right)[32],
                      unsigned count, unsigned channels, float* out) {
    if (channels == 1) {
        synthesize(histories[0], left, count, out, 1);
        return;
    }
    float pcm[2][36 * 32];
    synthesize(histories[0], left, count, pcm[0], 1);
    synthesize(histories[1], right, count, pcm[1], 1);
    interleave_pair(pcm[0], pcm[1], out, count * 32);
}
