/*
 * Runs the plain vector loops behind the C interface: arithmetic, sums, extremes, copies and
 * channel splitting. A call first judges its arguments, by TALVIA_CHECK or by tests of its own
 * where an error must still store a result or a second count matters, and then works straight on
 * the caller's arrays. Nothing is kept between calls, so they may come in any order. Cube roots
 * and two-channel splitting let an SSE2 routine take the front of the vector and finish the rest
 * in a plain loop.
 */
#include "talvia_ipp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "cube_root.h"
#include "x86/cube_root_sse2.h"
#include "x86/vectors_sse2.h"

namespace {

// The arguments are judged once per call, before any element is read or
// written: a null pointer first, then a length below 1.
template <typename... Pointers>
IppStatus check(int len, const Pointers*... pointers) {
    if ((!pointers || ...)) return ipp_null_ptr_error;
    return len < 1 ? ipp_size_error : ipp_no_error;
}

}  // namespace

// Returns from the function that uses it, so that function must return IppStatus. The length comes
// first, then the pointers; ipp_no_error is 0 and falls through to the next statement.
#define TALVIA_CHECK(...) \
    if (const IppStatus status = check(__VA_ARGS__)) return status

extern "C" {

IppStatus ippsAbs_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    for (int i = 0; i < len; ++i) dst[i] = std::fabs(src[i]);
    return ipp_no_error;
}

// Two square roots give the power 3/4: for 16, sqrt is 4, 16 * 4 is 64, and sqrt(64) is 8. Zero,
// infinity and NaN skip the double path and come out as 0, infinity and NaN.
IppStatus ippsPow34_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    for (int i = 0; i < len; ++i) {
        const float a = std::fabs(src[i]);
        float root = std::sqrt(a * std::sqrt(a));
        // a^1.5 overflows float above about 4.9e25 and vanishes below about
        // 1e-26: only there is the value taken in double instead, so that
        // every other result keeps the bits the quantisers were tuned with.
        if ((root == 0.0f || root == __builtin_inff()) && a > 0.0f && a < __builtin_inff()) {
            // For a = 1e30 the product is 1e45, beyond float, yet its root of about 3.2e22 fits
            // again, so only the intermediate needs the wider type.
            const double wide = a;
            root = static_cast<float>(std::sqrt(wide * std::sqrt(wide)));
        }
        dst[i] = root;
    }
    return ipp_no_error;
}

IppStatus ippsSqr_32f_I(float* srcdst, int len) {
    TALVIA_CHECK(len, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] = srcdst[i] * srcdst[i];
    return ipp_no_error;
}

IppStatus ippsSqr_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    for (int i = 0; i < len; ++i) dst[i] = src[i] * src[i];
    return ipp_no_error;
}

// TALVIA_CHECK is not used here because a length below 1 must store 0 before the error is
// returned.
IppStatus ippsSum_32f(const float* src, int len, float* sum, int) {
    if (!src || !sum) return ipp_null_ptr_error;
    // An empty sum is 0, as callers of the earlier forms found it.
    if (len < 1) {
        *sum = 0.0f;
        return ipp_size_error;
    }
    // Double keeps small terms that float would drop: 1e8 + 1 - 1e8 gives 1 here but 0 in float.
    // Adding in another order could change the last bits.
    double acc = 0.0;
    for (int i = 0; i < len; ++i) acc += src[i];
    *sum = static_cast<float>(acc);
    return ipp_no_error;
}

// dst may be src1 or src2 itself, since element i is read before it is written and no other
// element is touched.
IppStatus ippsAdd_32f(const float* src1, const float* src2, float* dst, int len) {
    TALVIA_CHECK(len, src1, src2, dst);
    for (int i = 0; i < len; ++i) dst[i] = src1[i] + src2[i];
    return ipp_no_error;
}

// Mind the operand order: src1 = 2 and src2 = 5 give 3. ippsSub_32f_I takes src away from srcdst
// instead.
IppStatus ippsSub_32f(const float* src1, const float* src2, float* dst, int len) {
    TALVIA_CHECK(len, src1, src2, dst);
    for (int i = 0; i < len; ++i) dst[i] = src2[i] - src1[i];
    return ipp_no_error;
}

IppStatus ippsMulC_32f_I(float value, float* srcdst, int len) {
    TALVIA_CHECK(len, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] *= value;
    return ipp_no_error;
}

IppStatus ippsMul_32f_I(const float* src, float* srcdst, int len) {
    TALVIA_CHECK(len, src, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] *= src[i];
    return ipp_no_error;
}

IppStatus ippsSqrt_32f_I(float* srcdst, int len) {
    TALVIA_CHECK(len, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] = std::sqrt(srcdst[i]);
    return ipp_no_error;
}

IppStatus ippsCubrt_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    int i = 0;
#ifdef TALVIA_CUBE_ROOT_SSE2
    // The return value is the index of the first element still to do, where the plain loop takes
    // over. Both forms do the same operations, so the point of change does not show in the
    // results.
    i = talvia::cube_root_sse2::cube_roots(src, dst, len);
#endif
    for (; i < len; ++i) dst[i] = talvia::cube_root(src[i]);
    return ipp_no_error;
}

IppStatus ippsDotProd_32f(const float* src1, const float* src2, int len, float* result) {
    if (!src1 || !src2 || !result) return ipp_null_ptr_error;
    if (len < 1) {
        *result = 0.0f;
        return ipp_size_error;
    }
    double acc = 0.0;
    // The cast widens the product before it is formed. Two 24-bit significands need at most 48
    // bits, so each product is exact in double and only the additions round.
    for (int i = 0; i < len; ++i) acc += static_cast<double>(src1[i]) * src2[i];
    *result = static_cast<float>(acc);
    return ipp_no_error;
}

IppStatus ippsAutoCorr_32f(const float* src, int src_len, float* dst, int dst_len) {
    if (!src || !dst) return ipp_null_ptr_error;
    if (src_len < 1 || dst_len < 1) return ipp_size_error;
    // All lags advance together over n, each keeping its own ascending order, so
    // that the inner loop runs across lags.
    constexpr int kMaxLags = 64;
    // Lags go in blocks of at most 64 to fit the fixed accumulator: dst_len = 100 makes one block
    // of 64 and one of 36.
    for (int k0 = 0; k0 < dst_len; k0 += kMaxLags) {
        const int lags = dst_len - k0 < kMaxLags ? dst_len - k0 : kMaxLags;
        double acc[kMaxLags] = {};
        // With src_len = 10, k0 = 0 and 4 lags, full is 7: n = 6 still reaches src[9] at lag 3. It
        // is zero or negative when the block's largest lag is src_len or more, and then the first
        // loop does not run.
        const int full = src_len - (k0 + lags - 1);   // every lag of the block has its partner below src_len
        int n = 0;
        for (; n < full; ++n) {
            const double a = src[n];
            const float* b = src + n + k0;
            for (int k = 0; k < lags; ++k) acc[k] += a * b[k];
        }
        // The remaining n have partners for the shorter lags only, so the bound is tested per lag.
        // A lag of src_len or more gets no term and stays 0.
        for (; n < src_len; ++n)
            for (int k = 0; k < lags && n + k0 + k < src_len; ++k) acc[k] += static_cast<double>(src[n]) * src[n + k0 + k];
        // Later blocks read src again after this store, so dst must not overlap src.
        for (int k = 0; k < lags; ++k) dst[k0 + k] = static_cast<float>(acc[k]);
    }
    return ipp_no_error;
}

IppStatus ippsAbs_32f_I(float* srcdst, int len) {
    TALVIA_CHECK(len, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] = std::fabs(srcdst[i]);
    return ipp_no_error;
}

IppStatus ippsAdd_32f_I(const float* src, float* srcdst, int len) {
    TALVIA_CHECK(len, src, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] += src[i];
    return ipp_no_error;
}

IppStatus ippsSub_32f_I(const float* src, float* srcdst, int len) {
    TALVIA_CHECK(len, src, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] -= src[i];
    return ipp_no_error;
}

IppStatus ippsMul_32f(const float* src1, const float* src2, float* dst, int len) {
    TALVIA_CHECK(len, src1, src2, dst);
    for (int i = 0; i < len; ++i) dst[i] = src1[i] * src2[i];
    return ipp_no_error;
}

IppStatus ippsMulC_32f(const float* src, float value, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    for (int i = 0; i < len; ++i) dst[i] = src[i] * value;
    return ipp_no_error;
}

IppStatus ippsMul_32s_ISfs(const int* src, int* srcdst, int len, int scale) {
    TALVIA_CHECK(len, src, srcdst);
    for (int i = 0; i < len; ++i) {
        // The product of two int32 fits an int64; shifts beyond 62 leave only the sign.
        long double v = static_cast<long double>(static_cast<long long>(src[i]) * srcdst[i]);
        // A positive scale divides, a negative one multiplies. The clamp changes no result: a
        // product is at most 2^62 in size, so dividing by 2^64 already rounds to 0, and
        // multiplying a nonzero one by 2^64 already saturates.
        v = std::ldexp(v, -std::clamp(scale, -64, 64));
        // 3 * 5 at scale 1 is 7.5 and becomes 8; 5 * 1 at scale 1 is 2.5 and becomes 2.
        v = std::nearbyint(v);  // default rounding mode: ties to even
        // Saturation must come before the cast, since converting an out-of-range value to int is
        // undefined. 65536 * 32768 at scale 0 is 2^31 and becomes INT_MAX.
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        srcdst[i] = static_cast<int>(v);
    }
    return ipp_no_error;
}

// The squares are summed in double, so 3e20 and 4e20 give 5e20 although their squares exceed
// float.
IppStatus ippsMagnitude_32fc(const Ipp32fc* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    for (int i = 0; i < len; ++i)
        dst[i] = static_cast<float>(std::sqrt(static_cast<double>(src[i].re) * src[i].re +
                                              static_cast<double>(src[i].im) * src[i].im));
    return ipp_no_error;
}

// A comparison with NaN is false, so srcdst keeps its value when either side is NaN.
IppStatus ippsMaxEvery_32f_I(const float* src, float* srcdst, int len) {
    TALVIA_CHECK(len, src, srcdst);
    for (int i = 0; i < len; ++i) srcdst[i] = src[i] > srcdst[i] ? src[i] : srcdst[i];
    return ipp_no_error;
}

// Elements equal to level stay, and so do NaNs.
IppStatus ippsThreshold_LTVal_32f_I(float* srcdst, int len, float level, float value) {
    TALVIA_CHECK(len, srcdst);
    for (int i = 0; i < len; ++i)
        if (srcdst[i] < level) srcdst[i] = value;
    return ipp_no_error;
}

// The strict comparison keeps the first of equal values: 1, 7, 7 gives index 1. A NaN in src[0]
// stays the result, while later NaNs are passed over.
IppStatus ippsMaxIndx_32f(const float* src, int len, float* max, int* index) {
    if (!src || !max || !index) return ipp_null_ptr_error;
    if (len < 1) return ipp_size_error;
    int best = 0;
    for (int i = 1; i < len; ++i)
        if (src[i] > src[best]) best = i;
    *max = src[best];
    *index = best;
    return ipp_no_error;
}

IppStatus ippsMinIndx_32f(const float* src, int len, float* min, int* index) {
    if (!src || !min || !index) return ipp_null_ptr_error;
    if (len < 1) return ipp_size_error;
    int best = 0;
    for (int i = 1; i < len; ++i)
        if (src[i] < src[best]) best = i;
    *min = src[best];
    *index = best;
    return ipp_no_error;
}

// The local index only satisfies the callee's null test; a null src or max is still reported
// there.
IppStatus ippsMax_32f(const float* src, int len, float* max) {
    int index = 0;
    return ippsMaxIndx_32f(src, len, max, &index);
}

IppStatus ippsMin_32f(const float* src, int len, float* min) {
    int index = 0;
    return ippsMinIndx_32f(src, len, min, &index);
}

IppStatus ippsCopy_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    // memcpy needs separate ranges; ippsMove_32f is the one for overlap. The length is already
    // known to be positive, so the cast cannot turn a negative count into a huge one.
    std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(len));
    return ipp_no_error;
}

IppStatus ippsMove_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    std::memmove(dst, src, sizeof(float) * static_cast<size_t>(len));
    return ipp_no_error;
}

IppStatus ippsSet_32f(float value, float* dst, int len) {
    TALVIA_CHECK(len, dst);
    for (int i = 0; i < len; ++i) dst[i] = value;
    return ipp_no_error;
}

IppStatus ippsZero_32f(float* dst, int len) { return ippsSet_32f(0.0f, dst, len); }

IppStatus ippsFlip_32f(const float* src, float* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    // In place, the plain loop would read elements it had already replaced: 1, 2, 3 would become
    // 3, 2, 3.
    if (src == dst) {
        std::reverse(dst, dst + len);
    } else {
        for (int i = 0; i < len; ++i) dst[i] = src[len - 1 - i];
    }
    return ipp_no_error;
}

IppStatus ippsCopy_16s(const short* src, short* dst, int len) {
    TALVIA_CHECK(len, src, dst);
    std::memcpy(dst, src, sizeof(short) * static_cast<size_t>(len));
    return ipp_no_error;
}

IppStatus ippsZero_16s(short* dst, int len) {
    TALVIA_CHECK(len, dst);
    std::memset(dst, 0, sizeof(short) * static_cast<size_t>(len));
    return ipp_no_error;
}

IppStatus ippsDeinterleave_32f(const float* src, int channels, int len, float** dst) {
    if (!src || !dst) return ipp_null_ptr_error;
    if (channels < 1 || len < 1) return ipp_size_error;
    // Every channel pointer is tested before the first write, so a null one leaves all outputs
    // untouched.
    for (int c = 0; c < channels; ++c)
        if (!dst[c]) return ipp_null_ptr_error;
    if (channels == 2) {  // the common case in one sweep of the input
        float* left = dst[0];
        float* right = dst[1];
        int i = 0;
#ifdef TALVIA_VECTORS_SSE2
        // Returns how many sample pairs are done; the loop below splits the rest.
        i = talvia::vectors_sse2::deinterleave2(src, left, right, len);
#endif
        for (; i < len; ++i) {
            left[i] = src[2 * i];
            right[i] = src[2 * i + 1];
        }
        return ipp_no_error;
    }
    for (int c = 0; c < channels; ++c) {
        float* out = dst[c];
        // The index is formed in size_t because i * channels can exceed int. With 3 channels, i =
        // 2 and c = 1 read src[7].
        for (int i = 0; i < len; ++i) out[i] = src[static_cast<size_t>(i) * channels + c];
    }
    return ipp_no_error;
}

}  // extern "C"
