/*
 * Turns the 576 frequency lines of one granule and channel into 18 time slots of 32 subband
 * samples. hybrid_synthesis puts short blocks into window-interleaved order, applies the alias
 * butterflies, transforms the subbands that hold data and overlap-adds with the previous granule.
 * Long subbands go through dct4_18 and window_long, short ones through imdct_short; the remaining
 * subbands just pass their overlap on. xr is modified in place, and the constant tables are shared
 * by the calls.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "layer3.h"
#include "layer3_imdct.h"
#include "x86/hybrid_sse2.h"

namespace {

struct hybrid_tables {
    dct4_18_constants<float> dct4{[](float v) { return v; }};
    // Long windows by block type 0, 1, 3, with the signs of the IMDCT outputs
    // they meet (a negated output times the window is the negated product).
    float signed_window[3][36];
    // One 12-point IMDCT with the short window: [k][i].
    float short_matrix[6][12];
    // Butterfly coefficients with cs^2 + ca^2 = 1, so each butterfly is a rotation that keeps the
    // energy of its two lines.
    float alias_cs[8];
    float alias_ca[8];
#if defined(__SSE2__)
    dct4_18_constants<mpa_x86::lanes4> lane_dct4{mpa_x86::broadcast};
    mpa_x86::lanes4 lane_window[3][36];
#endif

    hybrid_tables() {
        float window[3][36];
        for (int i = 0; i < 36; ++i) window[0][i] = static_cast<float>(std::sin(M_PI / 36 * (i + 0.5)));
        for (int i = 0; i < 36; ++i) {
            double start = i < 18 ? std::sin(M_PI / 36 * (i + 0.5))
                           : i < 24 ? 1.0
                           : i < 30 ? std::sin(M_PI / 12 * (i - 18 + 0.5))
                                    : 0.0;
            window[1][i] = static_cast<float>(start);
            window[2][35 - i] = static_cast<float>(start);  // the stop window mirrors the start window
        }
        // Window positions 0..8 meet Y[9..17] unnegated and 9..35 meet negated values, so the sign
        // changes at i = 9 for each of the three windows.
        for (int type = 0; type < 3; ++type)
            for (int i = 0; i < 36; ++i) signed_window[type][i] = i < 9 ? window[type][i] : -window[type][i];
#if defined(__SSE2__)
        for (int type = 0; type < 3; ++type)
            for (int i = 0; i < 36; ++i) lane_window[type][i] = mpa_x86::broadcast(signed_window[type][i]);
#endif
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                short_matrix[k][i] = static_cast<float>(std::sin(M_PI / 12 * (i + 0.5)) *
                                                        std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
        static constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            // For c = -0.6, d = sqrt(1.36) = 1.166, giving cs = 0.857 and ca = -0.514.
            double d = std::sqrt(1.0 + c[i] * c[i]);
            alias_cs[i] = static_cast<float>(1.0 / d);
            alias_ca[i] = static_cast<float>(c[i] / d);
        }
    }
};

const hybrid_tables& tables() {
    // Built on the first call; C++ makes that initialization happen once even with concurrent
    // callers.
    static const hybrid_tables t;
    return t;
}

// Short-block lines from band-major (band, window, line) to window
// interleaved order: line f of window w goes to 3f + w.
void reorder_short(const band_layout& b, float* xr) {
    float tmp[576];
    // Lines below this index belong to the long part of a mixed block and keep their places.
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

// Rotates the eight lines on either side of each of the first `boundaries` subband edges, pairing
// them outwards from the edge. At most 31 is allowed: edge 32 would reach past the 576 lines.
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

// Long block of subband sb: IMDCT, window, overlap-add with the previous
// granule, frequency inversion. Overlaps and slots are [slot][subband].
void long_subband(const hybrid_tables& t, const float* xr, unsigned sb, const float* window, const float* overlap_in,
                  float* overlap_out, float (*slots)[32]) {
    // dct4_18 emits Y[0] first, which writes overlap_out slots 8 and 9, and only then Y[17], which
    // reads overlap_in slots 8 and 9. The two overlaps must therefore be separate buffers.
    dct4_18(xr + 18 * sb, t.dct4, [&](int n, float y) {
        window_long(
            n, y, window, [&](int i) { return overlap_in[32 * i + sb]; },
            [&](int i, float v) { slots[i][sb] = ((sb & 1) && (i & 1)) ? -v : v; },
            [&](int j, float v) { overlap_out[32 * j + sb] = v; });
    });
}

// long_subband for subbands sb .. sb + 3, sb even.
void long_subbands4(const hybrid_tables& t, const float* xr, unsigned sb, unsigned type, const float* overlap_in,
                    float* overlap_out, float (*slots)[32]) {
#if defined(__SSE2__)
    using mpa_x86::lanes4;
    lanes4 x[18];
    mpa_x86::load_subbands4(xr + 18 * sb, x);
    // The odd subbands' odd slots negated (frequency inversion).
    const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
    dct4_18(x, t.lane_dct4, [&](int n, lanes4 y) __attribute__((always_inline)) {
        window_long(
            n, y, t.lane_window[type],
            [&](int i) __attribute__((always_inline)) { return lanes4{_mm_loadu_ps(overlap_in + 32 * i + sb)}; },
            [&](int i, lanes4 v) __attribute__((always_inline)) {
                // Flipping the sign bit of lanes 1 and 3 negates the odd subbands, which sit in
                // those lanes only because sb is even.
                _mm_storeu_ps(&slots[i][sb], (i & 1) ? _mm_xor_ps(v.v, odd) : v.v);
            },
            [&](int j, lanes4 v) __attribute__((always_inline)) { _mm_storeu_ps(overlap_out + 32 * j + sb, v.v); });
    });
#else
    for (unsigned s = sb; s < sb + 4; ++s)
        long_subband(t, xr, s, t.signed_window[type], overlap_in, overlap_out, slots);
#endif
}

// Overlaps three windowed 12-point IMDCTs inside a 36-value block, starting at 6, 12 and 18.
// Values 0..5 and 30..35 stay zero. Window w takes every third line from x + w, the order
// reorder_short leaves.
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
    // Rounds up to whole subbands: last = 17 gives 35 / 18 = 1, last = 18 gives 36 / 18 = 2.
    return static_cast<unsigned>(last + 18) / 18;  // 0 when all lines are zero
}

}  // namespace

void hybrid_synthesis(const band_layout& b, const granule_channel_info& g, float* xr, const float* overlap_in,
                      float* overlap_out, float slots[18][32]) {
    const hybrid_tables& t = tables();
    // Has to precede the search for the last non-zero line, because reordering moves lines.
    if (b.short_blocks) reorder_short(b, xr);

    unsigned used = subbands_in_use(xr);
    if (!b.short_blocks) {
        unsigned boundaries = used < 32 ? used : 31;
        alias_reduce(t, xr, boundaries);
        // The butterflies at the upper edge of the last used subband spill into the next one. With
        // used = 5, edge 5 writes lines of subband 5, so six subbands need the transform.
        if (used < 32 && used > 0) ++used;
    } else if (b.mixed && used >= 1) {
        // In a mixed block only the edge between the two long subbands is smoothed; it can fill
        // subband 1, so both count as used.
        alias_reduce(t, xr, 1);
        if (used < 2) used = 2;
    }

    const unsigned type_row = g.block_type == 1 ? 1 : g.block_type == 3 ? 2 : 0;
    unsigned sb = 0;
    if (!b.short_blocks) {
        // Whole groups of four: the lines past `used` are zeros, whose
        // transform adds nothing to the overlap but the sign of a zero.
        const unsigned groups = (used + 3) / 4 * 4;
        // used = 6 is rounded up to 8, while 32 stays 32, so no group passes the last subband.
        // Steps of four keep sb even, as long_subbands4 requires.
        for (; sb < groups; sb += 4)
            long_subbands4(t, xr, sb, type_row, overlap_in, overlap_out, slots);
    } else {
        // Short blocks (after the two long subbands of a mixed block) come
        // windowed out of their IMDCT.
        for (; sb < used; ++sb) {
            if (b.mixed && sb < 2) {
                // The long subbands of a mixed block take the normal window, row 0.
                long_subband(t, xr, sb, t.signed_window[0], overlap_in, overlap_out, slots);
                continue;
            }
            float out36[36];
            imdct_short(t.short_matrix, xr + 18 * sb, out36);
            for (int i = 0; i < 18; ++i) {
                // The first 18 values complete this granule; the last 18 wait in overlap_out for
                // the next one.
                const float s = out36[i] + overlap_in[32 * i + sb];
                slots[i][sb] = ((sb & 1) && (i & 1)) ? -s : s;
                overlap_out[32 * i + sb] = out36[18 + i];
            }
        }
    }
    // Subbands with no input still owe the tail of the previous granule. Their new overlap must be
    // cleared, or the next granule would add stale values.
    for (int i = 0; i < 18; ++i)
        for (unsigned s = sb; s < 32; ++s) {
            const float v = overlap_in[32 * i + s];
            slots[i][s] = ((s & 1) && (i & 1)) ? -v : v;
            overlap_out[32 * i + s] = 0.0f;
        }
}
