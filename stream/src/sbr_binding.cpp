// The SBR tools' transform on the TalviaIPP complex FFT, and the set-up's
// check of an SBR configuration.
#include <cstdlib>
#include <new>

#include "logging.h"
#include "sbr_hooks.h"
#include "talvia_binding.h"

namespace {

// One transform size: the platform's split re/im layout around the tools'
// interleaved samples.
struct IppPlan {
    IppsFFTSpec_C_32f* spec = nullptr;
    unsigned char* work = nullptr;
    float* re = nullptr;
    float* im = nullptr;
    int points = 0;
};

void* ippCreate(int points) {
    const TalviaIppFunctions* ipp = talviaIpp();
    int order = 0;
    while ((1 << order) < points) ++order;
    if (!ipp || (1 << order) != points) return nullptr;
    auto* p = new (std::nothrow) IppPlan();
    if (!p) return nullptr;
    p->points = points;
    int bytes = 0;
    if (ipp->ippsFFTInitAlloc_C_32f(&p->spec, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ipp_no_error ||
        ipp->ippsFFTGetBufSize_C_32f(p->spec, &bytes) != ipp_no_error) {
        if (p->spec) ipp->ippsFFTFree_C_32f(p->spec);
        delete p;
        return nullptr;
    }
    p->work = static_cast<unsigned char*>(std::aligned_alloc(32, static_cast<size_t>((bytes + 31) / 32 * 32 + 32)));
    p->re = static_cast<float*>(std::aligned_alloc(32, sizeof(float) * 4 * static_cast<size_t>(points)));
    p->im = p->re ? p->re + 2 * points : nullptr;
    if (!p->work || !p->re) {
        ipp->ippsFFTFree_C_32f(p->spec);
        std::free(p->work);
        std::free(p->re);
        delete p;
        return nullptr;
    }
    return p;
}

void ippInverse(void* plan, const float* in, float* out) {
    auto* p = static_cast<IppPlan*>(plan);
    const int n = p->points;
    float* outRe = p->re + n;
    float* outIm = p->im + n;
    for (int i = 0; i < n; ++i) {
        p->re[i] = in[2 * i];
        p->im[i] = in[2 * i + 1];
    }
    talviaIpp()->ippsFFTInv_CToC_32f(p->re, p->im, outRe, outIm, p->spec, p->work);
    for (int i = 0; i < n; ++i) {
        out[2 * i] = outRe[i];
        out[2 * i + 1] = outIm[i];
    }
}

void ippDestroy(void* plan) {
    auto* p = static_cast<IppPlan*>(plan);
    if (!p) return;
    if (const TalviaIppFunctions* ipp = talviaIpp()) ipp->ippsFFTFree_C_32f(p->spec);
    std::free(p->work);
    std::free(p->re);
    delete p;
}

constexpr StreamSbrFft kIppFft = {ippCreate, ippInverse, ippDestroy};

void logLine(const char* line) { logInfo("%s", line); }

}  // namespace

bool streamSbrPrepare(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag) {
    if (talviaIpp()) sbrSetFft(&kIppFft);
    sbrSetLog(logLine);
    return sbrConfigurationSupported(totalBitRate, channels, sbrRate, psFlag);
}
