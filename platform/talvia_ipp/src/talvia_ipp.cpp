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
    for (int k = 0; k < dst_len; ++k) {
        double acc = 0.0;
        for (int n = 0; n + k < src_len; ++n) acc += static_cast<double>(src[n]) * src[n + k];
        dst[k] = static_cast<float>(acc);
    }
    return ipp_no_error;
}

}  // extern "C"
