#include "talvia_ipp.h"

#include <cmath>

extern "C" {

IppStatus ippsAbs_32f(const float* src, float* dst, int len) {
    for (int i = 0; i < len; ++i) dst[i] = std::fabs(src[i]);
    return ipp_no_error;
}

IppStatus ippsPow34_32f(const float* src, float* dst, int len) {
    for (int i = 0; i < len; ++i) {
        float a = std::fabs(src[i]);
        dst[i] = std::sqrt(a * std::sqrt(a));
    }
    return ipp_no_error;
}

IppStatus ippsSqr_32f_I(float* srcdst, int len) {
    for (int i = 0; i < len; ++i) srcdst[i] = srcdst[i] * srcdst[i];
    return ipp_no_error;
}

IppStatus ippsSqr_32f(const float* src, float* dst, int len) {
    for (int i = 0; i < len; ++i) dst[i] = src[i] * src[i];
    return ipp_no_error;
}

IppStatus ippsSum_32f(const float* src, int len, float* sum, int) {
    double acc = 0.0;
    for (int i = 0; i < len; ++i) acc += src[i];
    *sum = static_cast<float>(acc);
    return ipp_no_error;
}

IppStatus ippsAdd_32f(const float* src1, const float* src2, float* dst, int len) {
    for (int i = 0; i < len; ++i) dst[i] = src1[i] + src2[i];
    return ipp_no_error;
}

IppStatus ippsSub_32f(const float* src1, const float* src2, float* dst, int len) {
    for (int i = 0; i < len; ++i) dst[i] = src2[i] - src1[i];
    return ipp_no_error;
}

IppStatus ippsMulC_32f_I(float value, float* srcdst, int len) {
    for (int i = 0; i < len; ++i) srcdst[i] *= value;
    return ipp_no_error;
}

IppStatus ippsMul_32f_I(const float* src, float* srcdst, int len) {
    for (int i = 0; i < len; ++i) srcdst[i] *= src[i];
    return ipp_no_error;
}

IppStatus ippsSqrt_32f_I(float* srcdst, int len) {
    for (int i = 0; i < len; ++i) srcdst[i] = std::sqrt(srcdst[i]);
    return ipp_no_error;
}

IppStatus ippsCubrt_32f(const float* src, float* dst, int len) {
    for (int i = 0; i < len; ++i) dst[i] = std::cbrt(src[i]);
    return ipp_no_error;
}

IppStatus ippsDotProd_32f(const float* src1, const float* src2, int len, float* result) {
    double acc = 0.0;
    for (int i = 0; i < len; ++i) acc += static_cast<double>(src1[i]) * src2[i];
    *result = static_cast<float>(acc);
    return ipp_no_error;
}

IppStatus ippsAutoCorr_32f(const float* src, int src_len, float* dst, int dst_len) {
    if (dst_len <= 0) return ipp_no_error;
    // All lags advance together over n, each keeping its own ascending order, so
    // that the inner loop runs across lags.
    constexpr int kMaxLags = 64;
    for (int k0 = 0; k0 < dst_len; k0 += kMaxLags) {
        const int lags = dst_len - k0 < kMaxLags ? dst_len - k0 : kMaxLags;
        double acc[kMaxLags] = {};
        const int full = src_len - (k0 + lags - 1);   // every lag of the block has its partner below src_len
        int n = 0;
        for (; n < full; ++n) {
            const double a = src[n];
            const float* b = src + n + k0;
            for (int k = 0; k < lags; ++k) acc[k] += a * b[k];
        }
        for (; n < src_len; ++n)
            for (int k = 0; k < lags && n + k0 + k < src_len; ++k) acc[k] += static_cast<double>(src[n]) * src[n + k0 + k];
        for (int k = 0; k < lags; ++k) dst[k0 + k] = static_cast<float>(acc[k]);
    }
    return ipp_no_error;
}

}  // extern "C"
