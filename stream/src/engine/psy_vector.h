// Line loops of the psychoacoustic model: SSE2 where the compiler offers it,
// otherwise scalar twins that take the same steps. Sums run in four lanes
// (line k into lane k mod 4), folded as (0 + 2) + (1 + 3), then the lines past
// the last multiple of four are added in order.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "x86/psy_sse2.h"

namespace stream_engine {

namespace psy_lanes {

inline float fold(const float* lane) { return (lane[0] + lane[2]) + (lane[1] + lane[3]); }

}  // namespace psy_lanes

// Entries of a 2048-entry tonality table for the steps ct[i] / ecb[i] x 4096,
// i < n (a multiple of four): the step truncated, the last entry past the
// table, entry 0 where ecb is not positive or the step not finite or
// negative.
inline void psyToneEntries(const float* ct, const float* ecb, int n, int32_t* entry) {
#if defined(__SSE2__)
    stream_engine_x86::toneEntries(ct, ecb, n / 4, entry);
#else
    for (int i = 0; i < n; ++i) {
        entry[i] = 0;
        if (!(ecb[i] > 0.0f)) continue;
        const float v = ct[i] / ecb[i] * 4096.0f;
        if (!(v >= 0.0f)) continue;
        if (v < 2047.0f) entry[i] = static_cast<int32_t>(v);
        else if (v <= std::numeric_limits<float>::max()) entry[i] = 2047;
    }
#endif
}

namespace psy_lanes {

// D/M rule of the tonality measure: 0.4 when both spectra are empty.
inline float chaosRatio(float d, float mx, float lo, float hi) {
    const float e = mx == 0.0f ? 0.4f : d / mx;
    return std::clamp(e, lo, hi);
}

// The stereo masking of one band of a pair: where the channels' thresholds
// lie within ratio of each other, each is bounded by its spread energy times
// factor and kept above its share of the mid/side balance, and mid and side
// are bounded by the channels'.
inline void maskPair(float& right, float& left, float& mid, float& side, float spreadR, float spreadL, float spreadM,
                     float spreadS, float factor, float ratio) {
    const float l = right, m = left, o = mid, s = side;
    if (!(m <= ratio * l && l <= ratio * m)) return;
    const float t = o != 0.0f ? s / o : 0.0f;
    const float w = t > 1.0f ? 1.0f / t : t;
    const float u = spreadR * factor;
    const float newRight = std::min(l, u) < l * w ? l * w : std::min(l, u);
    const float bl = spreadL * factor;
    const float newLeft = std::min(m, bl) < m * w ? m * w : std::min(m, bl);
    const float h = std::min(newRight, newLeft);
    const float d = spreadM * factor;
    const float newSide = std::min(std::max(std::min(o, d), s), h);
    const float j = spreadS * factor;
    const float newMid = std::min(std::max(std::min(s, j), o), h);
    right = newRight;
    left = newLeft;
    side = newSide;
    mid = newMid;
}

}  // namespace psy_lanes

// maskPair over n bands: thresholds right, left, mid, side and their spread
// energies, a factor per band. The SSE2 form takes four bands per register
// and chooses by masks (whether a band is masked follows the signal).
inline void psyMaskPairs(float* right, float* left, float* mid, float* side, const float* spreadR,
                         const float* spreadL, const float* spreadM, const float* spreadS, const float* factor,
                         float ratio, int n) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::maskPairs(right, left, mid, side, spreadR, spreadL, spreadM, spreadS, factor, ratio, done / 4);
#endif
    for (int b = done; b < n; ++b)
        psy_lanes::maskPair(right[b], left[b], mid[b], side[b], spreadR[b], spreadL[b], spreadM[b], spreadS[b], factor[b],
                            ratio);
}

// out[k] = |bin k| of a CCS spectrum (real and imaginary parts interleaved).
inline void psyMagnitudes(const float* ccs, int n, float* out) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::ccsMagnitudes(ccs, done / 4, out);
#endif
    for (int k = done; k < n; ++k) out[k] = std::sqrt(ccs[2 * k] * ccs[2 * k] + ccs[2 * k + 1] * ccs[2 * k + 1]);
}

// out[k] = mag[k] x scale with the sign of ref[k] (its sign bit).
inline void psySignedScaled(const float* mag, const float* ref, float scale, int n, float* out) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::signedScaled(mag, ref, scale, done / 4, out);
#endif
    for (int k = done; k < n; ++k) {
        const float v = mag[k] * scale;
        out[k] = std::signbit(ref[k]) ? -v : v;
    }
}

// out[k] = x[k] w[k] (windowing, products, squares); out may be x.
inline void psyMultiply(const float* x, const float* w, int n, float* out) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::multiply(x, w, done / 4, out);
#endif
    for (int k = done; k < n; ++k) out[k] = x[k] * w[k];
}

// Thresholds, energies and ratios of long bands from .. to - 1: minimum SNR
// and silence, smoothing against the previous frame, mask factor, threshold
// in quiet and floor, the limits against the previous frame. The noise ratio
// is formed only for the noise substitution; a band without energy has none.
inline void psyLongBandSteps(const PsyLongBandRows& r, int from, int to) {
    for (int b = from; b < to; ++b) {
        const float nb = r.nb[b], e = r.energy[b];
        float thr = nb;
        r.energyOut[b] = e;
        if (r.minSnr[b] < 1.0f) thr = std::min(e * r.minSnr[b], nb);
        r.minSnrThr[b] = thr;
        if (r.energyOut[b] < 1.0f) {
            r.energyOut[b] = 1.0f;
            thr = 1.0f;
        }
        const float p = r.prev[b];
        const float y = (1.0f - r.decay[b]) * thr + r.decay[b] * p;
        r.prev[b] = thr;
        thr = std::min(thr, y);
        thr *= r.maskFactor;
        thr = std::max(thr, std::min(0.25f * r.energyOut[b], r.level * r.quiet[b]));
        thr = std::max(thr, r.floor[b] * e);
        if (r.capByPrevious && 2.0f * p > 0.1f) thr = std::min(thr, 2.0f * p);
        if (r.limit != 0.0f) thr = std::max(std::min(p * r.limit, thr), 0.01f * thr);
        r.threshold[b] = thr;
        if (e != 0.0f) {
            r.ratio[b] = thr / e;
            if (r.noiseRatios) r.noiseRatio[b] = std::max(r.noise[b], r.quiet[b]) / e;
        } else {
            r.ratio[b] = 0.0f;
            r.noiseRatio[b] = 0.0f;
        }
    }
}

inline void psyLongBandThresholds(const PsyLongBandRows& r, int n) {
    int done = 0;
#if defined(__SSE2__)
    done = std::max(n, 0) & ~3;
    stream_engine_x86::longBandThresholds(r, done / 4);
#endif
    psyLongBandSteps(r, done, n);
}

// Whether some |x[k]| is nonzero and below lo, or above hi.
inline bool psyOutsideRange(const float* x, int n, float lo, float hi) {
    int done = 0;
    bool bad = false;
#if defined(__SSE2__)
    done = n & ~3;
    bad = stream_engine_x86::outsideRange(x, done / 4, lo, hi);
#endif
    for (int k = done; k < n; ++k) {
        const float t = std::fabs(x[k]);
        bad = bad || (t != 0.0f && t < lo) || t > hi;
    }
    return bad;
}

// to[k] = from[k] & keep[k] over a multiple of four words of four bytes
// (values copied bit for bit where the mask is all ones, zero elsewhere).
inline void psyMaskedWords(void* to, const void* from, const uint32_t* keep, int words) {
    int done = 0;
#if defined(__SSE2__)
    done = words & ~3;
    stream_engine_x86::maskedWords(to, from, keep, done / 4);
#endif
    for (int k = done; k < words; ++k) {
        uint32_t v;
        std::memcpy(&v, static_cast<const char*>(from) + 4 * k, 4);
        v &= keep[k];
        std::memcpy(static_cast<char*>(to) + 4 * k, &v, 4);
    }
}

// g = (1 - q[k]) x[k] + q[k] before[k] replaces x[k] where 1 <= g < x[k].
inline void psyDecayTowards(float* x, const float* before, const float* q, int n) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::decayTowards(x, before, q, done / 4);
#endif
    for (int k = done; k < n; ++k) {
        const float g = (1.0f - q[k]) * x[k] + q[k] * before[k];
        if (g >= 1.0f && g < x[k]) x[k] = g;
    }
}

// out[k] = max(min(a[k], b[k]), floor[k]).
inline void psyMinThenMax(const float* a, const float* b, const float* floor, int n, float* out) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::minThenMax(a, b, floor, done / 4, out);
#endif
    for (int k = done; k < n; ++k) out[k] = std::max(std::min(a[k], b[k]), floor[k]);
}

// x[k] = float(double(x[k]) scale).
inline void psyScaleInDouble(float* x, double scale, int n) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::scaleInDouble(x, scale, done / 4);
#endif
    for (int k = done; k < n; ++k) x[k] = static_cast<float>(x[k] * scale);
}

// The mid and side powers of a pair's signed spectra; l and r become their
// own powers.
inline void psyMidSideSquares(float* l, float* r, int n, float* mid, float* side) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::midSideSquares(l, r, done / 4, mid, side);
#endif
    for (int k = done; k < n; ++k) {
        const float u = (l[k] + r[k]) * 0.5f, v = (l[k] - r[k]) * 0.5f;
        mid[k] = u * u;
        side[k] = v * v;
        l[k] *= l[k];
        r[k] *= r[k];
    }
}

// out[k] = target[k] keep + weight before[k] (the tonality's smoothing).
inline void psySmooth(const float* target, const float* before, float keep, float weight, int n, float* out) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::smooth(target, before, keep, weight, done / 4, out);
#endif
    for (int k = done; k < n; ++k) out[k] = target[k] * keep + weight * before[k];
}

// out[j] = (x[0][j] + x[1][j] + ... + x[7][j]) / 8 for from <= j < to, the
// windows added in order.
inline void psyWindowMeans(const float (*x)[128], int from, int to, float* out) {
    int j = from;
#if defined(__SSE2__)
    const int done = from + ((to - from) & ~3);
    stream_engine_x86::windowMeans(x, from, done, out);
    j = done;
#endif
    for (; j < to; ++j) {
        float a = 0.0f;
        for (int w = 0; w < 8; ++w) a += x[w][j];
        out[j] = a / 8.0f;
    }
}

// Slots per line of psyChaosSumsWindows' layout: the window before the
// first, the eight windows, padding.
constexpr int kPsyChaosSlots = 12;

// psyChaosSums of the eight short windows at once: lines[k][1 + w] is line k
// of window w and lines[k][w] that of the window before it; d[w] and mx[w]
// are window w's sums.
inline void psyChaosSumsWindows(const float (*lines)[kPsyChaosSlots], int n, float* d, float* mx) {
#if defined(__SSE2__)
    stream_engine_x86::chaosWindows(lines, n, d, mx);
#else
    const int q = n & ~3;
    for (int w = 0; w < 8; ++w) {
        float ld[4] = {}, lm[4] = {};
        for (int k = 0; k < q; ++k) {
            const float now = lines[k][1 + w], before = lines[k][w];
            ld[k & 3] += std::fabs(now - before);
            lm[k & 3] += now > before ? now : before;
        }
        d[w] = psy_lanes::fold(ld);
        mx[w] = psy_lanes::fold(lm);
        for (int k = q; k < n; ++k) {
            const float now = lines[k][1 + w], before = lines[k][w];
            d[w] += std::fabs(now - before);
            mx[w] += now > before ? now : before;
        }
    }
#endif
}

// The tonality measure of each sum pair: std::clamp(mx == 0 ? 0.4 : d / mx,
// lo, hi) for i < n (a multiple of four in the SSE2 form, whose choices are
// masks).
inline void psyChaosRatios(const float* d, const float* mx, float lo, float hi, int n, float* e) {
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::chaosRatios(d, mx, lo, hi, done / 4, e);
#endif
    for (int i = done; i < n; ++i) e[i] = psy_lanes::chaosRatio(d[i], mx[i], lo, hi);
}

// psySmooth of a constant target: out[k] = target keep + weight before[k].
inline void psySmoothConstant(float target, const float* before, float keep, float weight, int n, float* out) {
    if (n <= 0) return;
    const float t = target * keep;
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::smoothConstant(t, before, weight, done / 4, out);
#endif
    for (int k = done; k < n; ++k) out[k] = t + weight * before[k];
}

// x[k] = v for k < n.
inline void psyFill(float* x, float v, int n) {
    if (n <= 0) return;
    int done = 0;
#if defined(__SSE2__)
    done = n & ~3;
    stream_engine_x86::fill(x, v, done / 4);
#endif
    for (int k = done; k < n; ++k) x[k] = v;
}

// sum |now - before| and sum max(now, before) over n lines.
inline void psyChaosSums(const float* now, const float* before, int n, float* d, float* mx) {
    const int q = n & ~3;
#if defined(__SSE2__)
    stream_engine_x86::chaosLanes(now, before, q / 4, d, mx);
#else
    float ld[4] = {}, lm[4] = {};
    for (int k = 0; k < q; ++k) {
        ld[k & 3] += std::fabs(now[k] - before[k]);
        lm[k & 3] += now[k] > before[k] ? now[k] : before[k];
    }
    *d = psy_lanes::fold(ld);
    *mx = psy_lanes::fold(lm);
#endif
    for (int k = q; k < n; ++k) {
        *d += std::fabs(now[k] - before[k]);
        *mx += now[k] > before[k] ? now[k] : before[k];
    }
}

// psySumAndWeighted of the eight short windows at once, the lines
// interleaved by window: x[k][w] and wt[k][w] are line k of window w.
inline void psySumAndWeightedWindows(const float (*x)[8], const float (*wt)[8], int n, float* sum, float* weighted) {
#if defined(__SSE2__)
    stream_engine_x86::sumAndWeightedWindows(x, wt, n, sum, weighted);
#else
    const int q = n & ~3;
    for (int w = 0; w < 8; ++w) {
        float ls[4] = {}, lw[4] = {};
        for (int k = 0; k < q; ++k) {
            ls[k & 3] += x[k][w];
            lw[k & 3] += wt[k][w] * x[k][w];
        }
        sum[w] = psy_lanes::fold(ls);
        weighted[w] = psy_lanes::fold(lw);
        for (int k = q; k < n; ++k) {
            sum[w] += x[k][w];
            weighted[w] += wt[k][w] * x[k][w];
        }
    }
#endif
}

// sum x and sum w x over n lines.
inline void psySumAndWeighted(const float* x, const float* w, int n, float* sum, float* weighted) {
    const int q = n & ~3;
#if defined(__SSE2__)
    stream_engine_x86::sumAndWeighted(x, w, q / 4, sum, weighted);
#else
    float ls[4] = {}, lw[4] = {};
    for (int k = 0; k < q; ++k) {
        ls[k & 3] += x[k];
        lw[k & 3] += w[k] * x[k];
    }
    *sum = psy_lanes::fold(ls);
    *weighted = psy_lanes::fold(lw);
#endif
    for (int k = q; k < n; ++k) {
        *sum += x[k];
        *weighted += w[k] * x[k];
    }
}

inline float psySum(const float* x, int n) {
    const int q = n & ~3;
    float s;
#if defined(__SSE2__)
    s = stream_engine_x86::sum(x, q / 4);
#else
    float ls[4] = {};
    for (int k = 0; k < q; ++k) ls[k & 3] += x[k];
    s = psy_lanes::fold(ls);
#endif
    for (int k = q; k < n; ++k) s += x[k];
    return s;
}

// sum x c and sum y c over n entries.
inline void psyDotPair(const float* x, const float* y, const float* c, int n, float* xc, float* yc) {
    const int q = n & ~3;
#if defined(__SSE2__)
    stream_engine_x86::dotPair(x, y, c, q / 4, xc, yc);
#else
    float la[4] = {}, lb[4] = {};
    for (int k = 0; k < q; ++k) {
        la[k & 3] += x[k] * c[k];
        lb[k & 3] += y[k] * c[k];
    }
    *xc = psy_lanes::fold(la);
    *yc = psy_lanes::fold(lb);
#endif
    for (int k = q; k < n; ++k) {
        *xc += x[k] * c[k];
        *yc += y[k] * c[k];
    }
}

// Per-window values (byWindow[w][j]) laid out entry by entry:
// out[j stride + w] for j < count (stride >= 8).
template <int Row>
inline void psyInterleaveWindows(const float (*byWindow)[Row], int count, float* out, int stride) {
    int done = 0;
#if defined(__SSE2__)
    done = count & ~3;
    stream_engine_x86::interleaveWindows(&byWindow[0][0], Row, done / 4, out, stride);
#endif
    for (int j = done; j < count; ++j)
        for (int w = 0; w < 8; ++w) out[j * stride + w] = byWindow[w][j];
}

template <int Row>
inline void psyInterleaveWindows(const float (*byWindow)[Row], int count, float (*out)[8]) {
    psyInterleaveWindows(byWindow, count, &out[0][0], 8);
}

// out[w] = x[0][w] min x[1][w] ... min x[count - 1][w] for the eight windows,
// each a std::min fold from x[0][w] (count >= 1).
inline void psyRunMinWindows(const float (*x)[8], int count, float* out) {
#if defined(__SSE2__)
    stream_engine_x86::runMinWindows(x, count, out);
#else
    for (int w = 0; w < 8; ++w) {
        float lo = x[0][w];
        for (int q = 0; q < count; ++q) lo = std::min(lo, x[q][w]);
        out[w] = lo;
    }
#endif
}

// psyDotPair of Lanes series at once (the eight short windows, the four
// slots of a pair), the entries interleaved: x[k][i] is entry k of series i;
// xc[i] and yc[i] are series i's sums.
template <int Lanes>
inline void psyDotPairLanes(const float (*x)[Lanes], const float (*y)[Lanes], const float* c, int n, float* xc,
                            float* yc) {
#if defined(__SSE2__)
    stream_engine_x86::dotPairLanes<Lanes>(x, y, c, n, xc, yc);
#else
    const int q = n & ~3;
    for (int w = 0; w < Lanes; ++w) {
        float la[4] = {}, lb[4] = {};
        for (int k = 0; k < q; ++k) {
            la[k & 3] += x[k][w] * c[k];
            lb[k & 3] += y[k][w] * c[k];
        }
        xc[w] = psy_lanes::fold(la);
        yc[w] = psy_lanes::fold(lb);
        for (int k = q; k < n; ++k) {
            xc[w] += x[k][w] * c[k];
            yc[w] += y[k][w] * c[k];
        }
    }
#endif
}

// sum x c over n entries, the first sum of psyDotPair alone.
inline float psyDot(const float* x, const float* c, int n) {
    const int q = n & ~3;
    float s;
#if defined(__SSE2__)
    s = stream_engine_x86::dot(x, c, q / 4);
#else
    float la[4] = {};
    for (int k = 0; k < q; ++k) la[k & 3] += x[k] * c[k];
    s = psy_lanes::fold(la);
#endif
    for (int k = q; k < n; ++k) s += x[k] * c[k];
    return s;
}

}  // namespace stream_engine
