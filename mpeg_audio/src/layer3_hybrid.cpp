#include <algorithm>
#include <cmath>
#include <cstring>

#include "layer3.h"
#include "x86/hybrid_sse2.h"

namespace {

struct hybrid_tables {
    // 18-point DCT-IV, [k][n] with n padded to 20 so the inner loop runs in
    // whole vectors: Y[n] = sum_k X[k] cos(pi/72 (2n + 1)(2k + 1)).
    float dct4[18][20];
    // Long windows by block type 0, 1, 3.
    float window[3][36];
    // One 12-point IMDCT with the short window: [k][i].
    float short_matrix[6][12];
    float alias_cs[8];
    // Short blocks come windowed out of their IMDCT: ones.
    float unit_window[36];
    float alias_ca[8];

    hybrid_tables() {
        for (int i = 0; i < 36; ++i) window[0][i] = static_cast<float>(std::sin(M_PI / 36 * (i + 0.5)));
        for (float& w : unit_window) w = 1.0f;
        for (int i = 0; i < 36; ++i) {
            double start = i < 18 ? std::sin(M_PI / 36 * (i + 0.5))
                           : i < 24 ? 1.0
                           : i < 30 ? std::sin(M_PI / 12 * (i - 18 + 0.5))
                                    : 0.0;
            window[1][i] = static_cast<float>(start);
            window[2][35 - i] = static_cast<float>(start);  // the stop window mirrors the start window
        }
        for (int k = 0; k < 18; ++k)
            for (int n = 0; n < 20; ++n)
                dct4[k][n] = n < 18 ? static_cast<float>(std::cos(M_PI / 72 * (2 * n + 1) * (2 * k + 1))) : 0.0f;
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                short_matrix[k][i] = static_cast<float>(std::sin(M_PI / 12 * (i + 0.5)) *
                                                        std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
        static constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            double d = std::sqrt(1.0 + c[i] * c[i]);
            alias_cs[i] = static_cast<float>(1.0 / d);
            alias_ca[i] = static_cast<float>(c[i] / d);
        }
    }
};

const hybrid_tables& tables() {
    static const hybrid_tables t;
    return t;
}

// Short-block lines from band-major (band, window, line) to window
// interleaved order: line f of window w goes to 3f + w.
void reorder_short(const band_layout& b, float* xr) {
    float tmp[576];
    const unsigned first = 3u * b.short_lines[b.short_start];
    for (unsigned band = b.short_start; band < 13; ++band) {
        unsigned lo = b.short_lines[band];
        unsigned width = b.short_lines[band + 1] - lo;
        const float* src = xr + 3 * lo;
        for (unsigned w = 0; w < 3; ++w)
            for (unsigned j = 0; j < width; ++j) tmp[3 * (lo + j) + w] = src[w * width + j];
    }
    std::memcpy(xr + first, tmp + first, (576 - first) * sizeof(float));
}

void alias_reduce(const hybrid_tables& t, float* xr, unsigned boundaries) {
#if defined(__SSE2__)
    mpa_x86::alias_reduce(xr, boundaries, t.alias_cs, t.alias_ca);
#else
    for (unsigned sb = 1; sb <= boundaries; ++sb) {
        float* lo = xr + 18 * sb - 1;
        float* hi = xr + 18 * sb;
        for (unsigned i = 0; i < 8; ++i) {
            float a = lo[-static_cast<int>(i)], b = hi[i];
            lo[-static_cast<int>(i)] = a * t.alias_cs[i] - b * t.alias_ca[i];
            hi[i] = b * t.alias_cs[i] + a * t.alias_ca[i];
        }
    }
#endif
}

// The 18-point DCT-IV of the first `count` subbands of xr into y[sb].
void dct4_subbands(const hybrid_tables& t, const float* xr, unsigned count, float (*y)[20]) {
    unsigned sb = 0;
#if defined(__SSE2__)
    for (; sb + 2 <= count; sb += 2) mpa_x86::dct4_18_pair(t.dct4, xr + 18 * sb, y[sb]);
    for (; sb < count; ++sb) mpa_x86::dct4_18(t.dct4, xr + 18 * sb, y[sb]);
#else
    for (; sb < count; ++sb) {
        const float* x = xr + 18 * sb;
        for (float& v : y[sb]) v = 0.0f;
        for (int k = 0; k < 18; ++k) {
            const float v = x[k];
            if (v == 0.0f) continue;
            for (int n = 0; n < 20; ++n) y[sb][n] += v * t.dct4[k][n];
        }
    }
#endif
}

// The 36-point IMDCT from the 18-point DCT-IV y: Y[9..17], then -Y reversed,
// then -Y[0..8]; the caller windows them.
void imdct_long(const float* y, float* out36) {
    for (int i = 0; i < 9; ++i) out36[i] = y[i + 9];
    for (int i = 9; i < 27; ++i) out36[i] = -y[26 - i];
    for (int i = 27; i < 36; ++i) out36[i] = -y[i - 27];
}

void imdct_short(const float (*m)[12], const float* x, float* out36) {
    for (int i = 0; i < 36; ++i) out36[i] = 0.0f;
    for (int w = 0; w < 3; ++w) {
        float y[12] = {};
#if defined(__SSE2__)
        mpa_x86::short_imdct_12(m, x + w, y);
#else
        for (int k = 0; k < 6; ++k) {
            const float v = x[3 * k + w];
            for (int i = 0; i < 12; ++i) y[i] += v * m[k][i];
        }
#endif
        for (int i = 0; i < 12; ++i) out36[6 + 6 * w + i] += y[i];
    }
}

unsigned subbands_in_use(const float* xr) {
    int last = 575;
    while (last >= 0 && xr[last] == 0.0f) --last;
    return static_cast<unsigned>(last + 18) / 18;  // 0 when all lines are zero
}

}  // namespace

void hybrid_synthesis(const band_layout& b, const granule_channel_info& g, float* xr, const float* overlap_in,
                      float* overlap_out, float slots[18][32]) {
    const hybrid_tables& t = tables();
    if (b.short_blocks) reorder_short(b, xr);

    unsigned used = subbands_in_use(xr);
    if (!b.short_blocks) {
        unsigned boundaries = used < 32 ? used : 31;
        alias_reduce(t, xr, boundaries);
        if (used < 32 && used > 0) ++used;
    } else if (b.mixed && used >= 1) {
        alias_reduce(t, xr, 1);
        if (used < 2) used = 2;
    }

    const unsigned type_row = g.block_type == 1 ? 1 : g.block_type == 3 ? 2 : 0;
    // Long-block subbands come first (all of them, or the two of a mixed block).
    const unsigned long_count = !b.short_blocks ? used : b.mixed ? std::min(used, 2u) : 0u;
    float y[32][20];
    dct4_subbands(t, xr, long_count, y);
    float out36[36];
    for (unsigned sb = 0; sb < 32; ++sb) {
        const float* x = xr + 18 * sb;
        const float* prev = overlap_in + 18 * sb;
        float* next = overlap_out + 18 * sb;
        if (sb >= used) {
            for (int i = 0; i < 18; ++i) {
                float v = prev[i];
                slots[i][sb] = ((sb & 1) && (i & 1)) ? -v : v;
                next[i] = 0.0f;
            }
            continue;
        }
        // A negated output times the window is the negated product, so
        // windowing after the sign steps gives the same bits.
        const float* window = t.window[b.short_blocks ? 0 : type_row];
        if (sb >= long_count) {
            imdct_short(t.short_matrix, x, out36);
            window = t.unit_window;
        } else {
            imdct_long(y[sb], out36);
        }
        float v[18];
#if defined(__SSE2__)
        mpa_x86::window_overlap(out36, window, prev, sb & 1, v, next);
#else
        for (int i = 0; i < 18; ++i) {
            const float s = out36[i] * window[i] + prev[i];
            v[i] = ((sb & 1) && (i & 1)) ? -s : s;
            next[i] = out36[18 + i] * window[18 + i];
        }
#endif
        for (int i = 0; i < 18; ++i) slots[i][sb] = v[i];
    }
}
