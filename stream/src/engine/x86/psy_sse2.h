// The psychoacoustic model's line loops, four lines per register. Sums keep
// four running lanes and fold them as (0 + 2) + (1 + 3), the order the scalar
// twins in psy_vector.h follow, so both give the same bits.
#pragma once

namespace stream_engine {

// The long bands' rows that the band thresholds read and write.
struct PsyLongBandRows {
    const float *nb, *energy, *minSnr, *decay, *quiet, *floor, *noise;
    float *prev, *energyOut, *minSnrThr, *threshold, *ratio, *noiseRatio;
    float maskFactor, level, limit;
    bool capByPrevious, noiseRatios;
};

}  // namespace stream_engine

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <limits>

namespace stream_engine_x86 {

inline float fold(__m128 v) {
    const __m128 t = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

inline __m128 absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)); }

// Whether some |x[k]| over 4 m values is nonzero and below lo, or above hi.
inline bool outsideRange(const float* x, int m, float lo, float hi) {
    const __m128 mask = absMask(), low = _mm_set1_ps(lo), high = _mm_set1_ps(hi), zero = _mm_setzero_ps();
    __m128 bad = zero;
    for (int i = 0; i < m; ++i) {
        const __m128 t = _mm_and_ps(_mm_loadu_ps(x + 4 * i), mask);
        bad = _mm_or_ps(bad, _mm_and_ps(_mm_cmplt_ps(t, low), _mm_cmpneq_ps(t, zero)));
        bad = _mm_or_ps(bad, _mm_cmpgt_ps(t, high));
    }
    return _mm_movemask_ps(bad) != 0;
}

// out[k] = |bin k| for k < 4 m, from interleaved real and imaginary parts.
inline void ccsMagnitudes(const float* ccs, int m, float* out) {
    for (int i = 0; i < m; ++i) {
        const __m128 a = _mm_loadu_ps(ccs + 8 * i), b = _mm_loadu_ps(ccs + 8 * i + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + 4 * i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
}

// out[k] = mag[k] x scale, negated where ref[k] has its sign bit set, k < 4 m.
inline void signedScaled(const float* mag, const float* ref, float scale, int m, float* out) {
    const __m128 s = _mm_set1_ps(scale);
    const __m128 signBit = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(mag + i), s);
        _mm_storeu_ps(out + i, _mm_xor_ps(v, _mm_and_ps(_mm_loadu_ps(ref + i), signBit)));
    }
}

// Lanes of sum |now - before| and sum max(now, before) over 4 m lines.
inline void chaosLanes(const float* now, const float* before, int m, float* d, float* mx) {
    __m128 sd = _mm_setzero_ps(), sm = _mm_setzero_ps();
    const __m128 mask = absMask();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 a = _mm_loadu_ps(now + i), b = _mm_loadu_ps(before + i);
        sd = _mm_add_ps(sd, _mm_and_ps(_mm_sub_ps(a, b), mask));
        sm = _mm_add_ps(sm, _mm_max_ps(a, b));
    }
    *d = fold(sd);
    *mx = fold(sm);
}

// chaosLanes and its tail for eight windows at once (register lane =
// window): lines[k][1 + w] is line k of window w, lines[k][w] the window
// before; n lines, rows of twelve slots.
inline void chaosWindows(const float (*lines)[12], int n, float* d, float* mx) {
    const int q = n & ~3;
    const __m128 mask = absMask();
    for (int h = 0; h < 8; h += 4) {
        __m128 ld[4], lm[4];
        for (int l = 0; l < 4; ++l) ld[l] = lm[l] = _mm_setzero_ps();
        for (int k = 0; k < q; k += 4)
            for (int l = 0; l < 4; ++l) {
                const __m128 a = _mm_loadu_ps(lines[k + l] + 1 + h), b = _mm_loadu_ps(lines[k + l] + h);
                ld[l] = _mm_add_ps(ld[l], _mm_and_ps(_mm_sub_ps(a, b), mask));
                lm[l] = _mm_add_ps(lm[l], _mm_max_ps(a, b));
            }
        __m128 sd = _mm_add_ps(_mm_add_ps(ld[0], ld[2]), _mm_add_ps(ld[1], ld[3]));
        __m128 sm = _mm_add_ps(_mm_add_ps(lm[0], lm[2]), _mm_add_ps(lm[1], lm[3]));
        for (int k = q; k < n; ++k) {
            const __m128 a = _mm_loadu_ps(lines[k] + 1 + h), b = _mm_loadu_ps(lines[k] + h);
            sd = _mm_add_ps(sd, _mm_and_ps(_mm_sub_ps(a, b), mask));
            sm = _mm_add_ps(sm, _mm_max_ps(a, b));
        }
        _mm_storeu_ps(d + h, sd);
        _mm_storeu_ps(mx + h, sm);
    }
}

// Lanes of sum x and sum w x over 4 m lines.
inline void sumAndWeighted(const float* x, const float* w, int m, float* sum, float* weighted) {
    __m128 s = _mm_setzero_ps(), sw = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        s = _mm_add_ps(s, v);
        sw = _mm_add_ps(sw, _mm_mul_ps(_mm_loadu_ps(w + i), v));
    }
    *sum = fold(s);
    *weighted = fold(sw);
}

// sumAndWeighted and its tail for eight windows at once (register lane =
// window): x[k][w] and wt[k][w] are line k of window w, n lines.
inline void sumAndWeightedWindows(const float (*x)[8], const float (*wt)[8], int n, float* sum, float* weighted) {
    const int q = n & ~3;
    for (int h = 0; h < 8; h += 4) {
        __m128 ls[4], lw[4];
        for (int l = 0; l < 4; ++l) ls[l] = lw[l] = _mm_setzero_ps();
        for (int k = 0; k < q; k += 4)
            for (int l = 0; l < 4; ++l) {
                const __m128 v = _mm_loadu_ps(x[k + l] + h);
                ls[l] = _mm_add_ps(ls[l], v);
                lw[l] = _mm_add_ps(lw[l], _mm_mul_ps(_mm_loadu_ps(wt[k + l] + h), v));
            }
        __m128 s = _mm_add_ps(_mm_add_ps(ls[0], ls[2]), _mm_add_ps(ls[1], ls[3]));
        __m128 sw = _mm_add_ps(_mm_add_ps(lw[0], lw[2]), _mm_add_ps(lw[1], lw[3]));
        for (int k = q; k < n; ++k) {
            const __m128 v = _mm_loadu_ps(x[k] + h);
            s = _mm_add_ps(s, v);
            sw = _mm_add_ps(sw, _mm_mul_ps(_mm_loadu_ps(wt[k] + h), v));
        }
        _mm_storeu_ps(sum + h, s);
        _mm_storeu_ps(weighted + h, sw);
    }
}

inline float sum(const float* x, int m) {
    __m128 s = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) s = _mm_add_ps(s, _mm_loadu_ps(x + i));
    return fold(s);
}

// Lanes of sum x c and sum y c over 4 m entries.
inline void dotPair(const float* x, const float* y, const float* c, int m, float* xc, float* yc) {
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 w = _mm_loadu_ps(c + i);
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + i), w));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(y + i), w));
    }
    *xc = fold(a);
    *yc = fold(b);
}

// dotPair's two sums, tail included, for Lanes series at once (eight short
// windows, four slots of a pair): x[k][i] and y[k][i] hold entry k of series
// i, and each series' sums come out as dotPair and its tail form them
// (register lane = series).
template <int Lanes>
inline void dotPairLanes(const float (*x)[Lanes], const float (*y)[Lanes], const float* c, int n, float* xc, float* yc) {
    static_assert(Lanes % 4 == 0);
    const int q = n & ~3;
    for (int h = 0; h < Lanes; h += 4) {
        __m128 ax[4], ay[4];
        for (int l = 0; l < 4; ++l) ax[l] = ay[l] = _mm_setzero_ps();
        for (int k = 0; k < q; k += 4)
            for (int l = 0; l < 4; ++l) {
                const __m128 w = _mm_set1_ps(c[k + l]);
                ax[l] = _mm_add_ps(ax[l], _mm_mul_ps(_mm_loadu_ps(x[k + l] + h), w));
                ay[l] = _mm_add_ps(ay[l], _mm_mul_ps(_mm_loadu_ps(y[k + l] + h), w));
            }
        __m128 sx = _mm_add_ps(_mm_add_ps(ax[0], ax[2]), _mm_add_ps(ax[1], ax[3]));
        __m128 sy = _mm_add_ps(_mm_add_ps(ay[0], ay[2]), _mm_add_ps(ay[1], ay[3]));
        for (int k = q; k < n; ++k) {
            const __m128 w = _mm_set1_ps(c[k]);
            sx = _mm_add_ps(sx, _mm_mul_ps(_mm_loadu_ps(x[k] + h), w));
            sy = _mm_add_ps(sy, _mm_mul_ps(_mm_loadu_ps(y[k] + h), w));
        }
        _mm_storeu_ps(xc + h, sx);
        _mm_storeu_ps(yc + h, sy);
    }
}

// out[j stride + w] = byWindow[w row + j] for j < 4 m and the eight windows,
// by 4 x 4 transposes.
inline void interleaveWindows(const float* byWindow, int row, int m, float* out, int stride) {
    for (int j = 0; j < 4 * m; j += 4)
        for (int h = 0; h < 8; h += 4) {
            __m128 r0 = _mm_loadu_ps(byWindow + (h + 0) * row + j), r1 = _mm_loadu_ps(byWindow + (h + 1) * row + j);
            __m128 r2 = _mm_loadu_ps(byWindow + (h + 2) * row + j), r3 = _mm_loadu_ps(byWindow + (h + 3) * row + j);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(out + j * stride + h, r0);
            _mm_storeu_ps(out + (j + 1) * stride + h, r1);
            _mm_storeu_ps(out + (j + 2) * stride + h, r2);
            _mm_storeu_ps(out + (j + 3) * stride + h, r3);
        }
}

// out[w] = std::min folds of x[0][w] .. x[count - 1][w] for eight windows;
// minps(x, lo) takes std::min(lo, x)'s choice, NaN included.
inline void runMinWindows(const float (*x)[8], int count, float* out) {
    for (int h = 0; h < 8; h += 4) {
        __m128 lo = _mm_loadu_ps(x[0] + h);
        for (int q = 0; q < count; ++q) lo = _mm_min_ps(_mm_loadu_ps(x[q] + h), lo);
        _mm_storeu_ps(out + h, lo);
    }
}

// Lanes of sum x c over 4 m entries (dotPair's first sum alone).
inline float dot(const float* x, const float* c, int m) {
    __m128 a = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(c + i)));
    return fold(a);
}

// out[j] = (x[0][j] + ... + x[7][j]) / 8 for from <= j < to (a multiple of
// four apart), four j per register; the windows are added in order, and a
// product by 1/8 is the quotient by 8 exactly.
inline void windowMeans(const float (*x)[128], int from, int to, float* out) {
    const __m128 eighth = _mm_set1_ps(0.125f);
    for (int j = from; j < to; j += 4) {
        __m128 a = _mm_setzero_ps();
        for (int w = 0; w < 8; ++w) a = _mm_add_ps(a, _mm_loadu_ps(x[w] + j));
        _mm_storeu_ps(out + j, _mm_mul_ps(a, eighth));
    }
}

// Table entries of the tonality steps ct[i] / ecb[i] 4096 for i < 4 m: the
// step truncated, 2047 past the table's end, 0 where ecb is not positive or
// the step negative, NaN or infinite; masks instead of branches, since which
// side of the table's end a step falls on follows the signal.
inline void toneEntries(const float* ct, const float* ecb, int m, int32_t* entry) {
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(2047.0f);
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max()), scale = _mm_set1_ps(4096.0f);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 e = _mm_loadu_ps(ecb + i);
        const __m128 v = _mm_mul_ps(_mm_div_ps(_mm_loadu_ps(ct + i), e), scale);
        const __m128 usable =
            _mm_and_ps(_mm_cmpgt_ps(e, zero), _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, largest)));
        const __m128i k = _mm_cvttps_epi32(_mm_and_ps(_mm_min_ps(v, top), usable));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entry + i), k);
    }
}

// The scalar maskPair for four bands per register, k < 4 m. Each min/max
// takes its operands in the order that gives std::min/std::max's choice
// (NaN included), each ?: is a mask, and the bands outside the ratio keep
// their thresholds.
inline void maskPairs(float* right, float* left, float* mid, float* side, const float* spreadR, const float* spreadL,
                      const float* spreadM, const float* spreadS, const float* factor, float ratio, int m) {
    const __m128 r = _mm_set1_ps(ratio), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 l = _mm_loadu_ps(right + i), mm = _mm_loadu_ps(left + i);
        const __m128 o = _mm_loadu_ps(mid + i), s = _mm_loadu_ps(side + i), f = _mm_loadu_ps(factor + i);
        const __m128 within = _mm_and_ps(_mm_cmple_ps(mm, _mm_mul_ps(r, l)), _mm_cmple_ps(l, _mm_mul_ps(r, mm)));
        const __m128 t = _mm_and_ps(_mm_cmpneq_ps(o, zero), _mm_div_ps(s, o));
        const __m128 w = select(_mm_cmpgt_ps(t, one), _mm_div_ps(one, t), t);
        const __m128 lw = _mm_mul_ps(l, w), mw = _mm_mul_ps(mm, w);
        const __m128 newRight = _mm_max_ps(lw, _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(spreadR + i), f), l));
        const __m128 newLeft = _mm_max_ps(mw, _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(spreadL + i), f), mm));
        const __m128 h = _mm_min_ps(newLeft, newRight);
        const __m128 newSide = _mm_min_ps(h, _mm_max_ps(s, _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(spreadM + i), f), o)));
        const __m128 newMid = _mm_min_ps(h, _mm_max_ps(o, _mm_min_ps(_mm_mul_ps(_mm_loadu_ps(spreadS + i), f), s)));
        _mm_storeu_ps(right + i, select(within, newRight, l));
        _mm_storeu_ps(left + i, select(within, newLeft, mm));
        _mm_storeu_ps(side + i, select(within, newSide, s));
        _mm_storeu_ps(mid + i, select(within, newMid, o));
    }
}

// x[k] = float(double(x[k]) scale) for k < 4 m, two lines per double register.
inline void scaleInDouble(float* x, double scale, int m) {
    const __m128d s = _mm_set1_pd(scale);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), s));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), s));
        _mm_storeu_ps(x + i, _mm_movelh_ps(lo, hi));
    }
}

// to[k] = from[k] & keep[k] for 4 m words of four bytes.
inline void maskedWords(void* to, const void* from, const uint32_t* keep, int m) {
    auto* d = static_cast<__m128i*>(to);
    const auto* s = static_cast<const __m128i*>(from);
    const auto* k = reinterpret_cast<const __m128i*>(keep);
    for (int i = 0; i < m; ++i) _mm_storeu_si128(d + i, _mm_and_si128(_mm_loadu_si128(s + i), _mm_loadu_si128(k + i)));
}

// g = (1 - q[k]) x[k] + q[k] before[k] replaces x[k] where 1 <= g < x[k],
// for k < 4 m, chosen by a mask.
inline void decayTowards(float* x, const float* before, const float* q, int m) {
    const __m128 one = _mm_set1_ps(1.0f);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 cur = _mm_loadu_ps(x + i), d = _mm_loadu_ps(q + i);
        const __m128 g = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, d), cur), _mm_mul_ps(d, _mm_loadu_ps(before + i)));
        const __m128 take = _mm_and_ps(_mm_cmpge_ps(g, one), _mm_cmplt_ps(g, cur));
        _mm_storeu_ps(x + i, _mm_or_ps(_mm_and_ps(take, g), _mm_andnot_ps(take, cur)));
    }
}

// out[k] = x[k] w[k] for k < 4 m.
inline void multiply(const float* x, const float* w, int m, float* out) {
    for (int i = 0; i < 4 * m; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(w + i)));
}

// mid[k] = ((l + r) 0.5)^2 and side[k] = ((l - r) 0.5)^2, then l[k] = l^2 and
// r[k] = r^2, for k < 4 m.
inline void midSideSquares(float* l, float* r, int m, float* mid, float* side) {
    const __m128 half = _mm_set1_ps(0.5f);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
        const __m128 u = _mm_mul_ps(_mm_add_ps(a, b), half), v = _mm_mul_ps(_mm_sub_ps(a, b), half);
        _mm_storeu_ps(mid + i, _mm_mul_ps(u, u));
        _mm_storeu_ps(side + i, _mm_mul_ps(v, v));
        _mm_storeu_ps(l + i, _mm_mul_ps(a, a));
        _mm_storeu_ps(r + i, _mm_mul_ps(b, b));
    }
}

// out[k] = target[k] keep + weight before[k] for k < 4 m.
inline void smooth(const float* target, const float* before, float keep, float weight, int m, float* out) {
    const __m128 k = _mm_set1_ps(keep), w = _mm_set1_ps(weight);
    for (int i = 0; i < 4 * m; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(target + i), k), _mm_mul_ps(w, _mm_loadu_ps(before + i))));
}

// e[i] = std::clamp(mx[i] == 0 ? 0.4 : d[i] / mx[i], lo, hi) for i < 4 m:
// minps(hi, v) is (hi < v ? hi : v), and v < lo picks lo, as std::clamp
// decides (a NaN stays).
inline void chaosRatios(const float* d, const float* mx, float lo, float hi, int m, float* e) {
    const __m128 l = _mm_set1_ps(lo), h = _mm_set1_ps(hi), empty = _mm_set1_ps(0.4f), zero = _mm_setzero_ps();
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 x = _mm_loadu_ps(mx + i);
        const __m128 isEmpty = _mm_cmpeq_ps(x, zero);
        const __m128 v = _mm_or_ps(_mm_and_ps(isEmpty, empty), _mm_andnot_ps(isEmpty, _mm_div_ps(_mm_loadu_ps(d + i), x)));
        const __m128 below = _mm_cmplt_ps(v, l);
        _mm_storeu_ps(e + i, _mm_or_ps(_mm_and_ps(below, l), _mm_andnot_ps(below, _mm_min_ps(h, v))));
    }
}

// out[k] = t + weight before[k] for k < 4 m (smooth with a constant
// target, t = target x keep).
inline void smoothConstant(float t, const float* before, float weight, int m, float* out) {
    const __m128 tv = _mm_set1_ps(t), w = _mm_set1_ps(weight);
    for (int i = 0; i < 4 * m; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(tv, _mm_mul_ps(w, _mm_loadu_ps(before + i))));
}

inline void fill(float* x, float v, int m) {
    const __m128 vv = _mm_set1_ps(v);
    for (int i = 0; i < 4 * m; i += 4) _mm_storeu_ps(x + i, vv);
}

// out[k] = std::max(std::min(a[k], b[k]), floor[k]) for k < 4 m; the operand
// order of minps/maxps gives std::min/std::max's choice, NaN included.
inline void minThenMax(const float* a, const float* b, const float* floor, int m, float* out) {
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 lo = _mm_min_ps(_mm_loadu_ps(b + i), _mm_loadu_ps(a + i));
        _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(floor + i), lo));
    }
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// The long bands' thresholds (psyLongBandThresholds) for bands < 4 m, four
// per register: each choice a select, each std::min / std::max the minps /
// maxps operand order that gives its answer.
inline void longBandThresholds(const stream_engine::PsyLongBandRows& r, int m) {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), quarter = _mm_set1_ps(0.25f);
    const __m128 two = _mm_set1_ps(2.0f), tenth = _mm_set1_ps(0.1f), hundredth = _mm_set1_ps(0.01f);
    const __m128 mask = _mm_set1_ps(r.maskFactor), level = _mm_set1_ps(r.level), limit = _mm_set1_ps(r.limit);
    for (int i = 0; i < 4 * m; i += 4) {
        const __m128 nb = _mm_loadu_ps(r.nb + i), e = _mm_loadu_ps(r.energy + i);
        const __m128 snr = _mm_loadu_ps(r.minSnr + i);
        __m128 thr = select(_mm_cmplt_ps(snr, one), _mm_min_ps(nb, _mm_mul_ps(e, snr)), nb);
        _mm_storeu_ps(r.minSnrThr + i, thr);
        const __m128 silent = _mm_cmplt_ps(e, one);
        const __m128 energy = select(silent, one, e);
        thr = select(silent, one, thr);
        _mm_storeu_ps(r.energyOut + i, energy);
        const __m128 p = _mm_loadu_ps(r.prev + i), d = _mm_loadu_ps(r.decay + i);
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, d), thr), _mm_mul_ps(d, p));
        _mm_storeu_ps(r.prev + i, thr);
        thr = _mm_min_ps(y, thr);
        thr = _mm_mul_ps(thr, mask);
        const __m128 quiet = _mm_loadu_ps(r.quiet + i);
        thr = _mm_max_ps(_mm_min_ps(_mm_mul_ps(level, quiet), _mm_mul_ps(quarter, energy)), thr);
        thr = _mm_max_ps(_mm_mul_ps(_mm_loadu_ps(r.floor + i), e), thr);
        if (r.capByPrevious) {
            const __m128 cap = _mm_mul_ps(two, p);
            thr = select(_mm_cmpgt_ps(cap, tenth), _mm_min_ps(cap, thr), thr);
        }
        if (r.limit != 0.0f) thr = _mm_max_ps(_mm_mul_ps(hundredth, thr), _mm_min_ps(thr, _mm_mul_ps(p, limit)));
        _mm_storeu_ps(r.threshold + i, thr);
        const __m128 some = _mm_cmpneq_ps(e, zero);
        _mm_storeu_ps(r.ratio + i, _mm_and_ps(some, _mm_div_ps(thr, e)));
        const __m128 noise = r.noiseRatios ? _mm_div_ps(_mm_max_ps(quiet, _mm_loadu_ps(r.noise + i)), e)
                                           : _mm_loadu_ps(r.noiseRatio + i);
        _mm_storeu_ps(r.noiseRatio + i, _mm_and_ps(some, noise));
    }
}

}  // namespace stream_engine_x86
#endif
