// The SBR tools' transforms and vector operations on TalviaIPP, and the
// set-up's check of an SBR configuration.
#include <cstdlib>
#include <new>

#include "logging.h"
#include "sbr_hooks.h"
#include "talvia_binding.h"
#include "os/memory.h"

namespace {

// One transform size of the platform's complex FFT with its work buffer.
struct IppPlan {
    IppsFFTSpec_C_32f* setup = nullptr;
    unsigned char* work = nullptr;
};

// Finds the smallest order with 2^order at or above points and refuses other lengths: 64 gives
// order 6, while 48 stops at 64 and returns null.
void* ippCreate(int points) {
    const TalviaIppFunctions* ipp = talviaIpp();
    int order = 0;
    while ((1 << order) < points) ++order;
    if (!ipp || (1 << order) != points) return nullptr;
    auto* p = new (std::nothrow) IppPlan();
    if (!p) return nullptr;
    int bytes = 0;
    // The no-division flag leaves both directions unscaled, so the factor of points is the
    // caller's to handle. If only the size query fails, the setup already exists and must be
    // freed.
    if (ipp->ippsFFTInitAlloc_C_32f(&p->setup, order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ipp_no_error ||
        ipp->ippsFFTGetBufSize_C_32f(p->setup, &bytes) != ipp_no_error) {
        if (p->setup) ipp->ippsFFTFree_C_32f(p->setup);
        delete p;
        return nullptr;
    }
    // Rounds up to whole 32-byte units plus one spare: 100 bytes become 160. A size of 0 still
    // requests 32, so null can only mean a failed allocation.
    p->work = static_cast<unsigned char*>(os::aligned_allocate(32, static_cast<size_t>((bytes + 31) / 32 * 32 + 32)));
    if (!p->work) {
        ipp->ippsFFTFree_C_32f(p->setup);
        delete p;
        return nullptr;
    }
    return p;
}

// Every call on a plan writes the same work buffer, so one plan must not run two transforms at
// once.
void ippInverse(void* plan, const float* re, const float* im, float* outRe, float* outIm) {
    auto* p = static_cast<IppPlan*>(plan);
    talviaIpp()->ippsFFTInv_CToC_32f(re, im, outRe, outIm, p->setup, p->work);
}

void ippDestroy(void* plan) {
    auto* p = static_cast<IppPlan*>(plan);
    if (!p) return;
    if (const TalviaIppFunctions* ipp = talviaIpp()) ipp->ippsFFTFree_C_32f(p->setup);
    os::aligned_free(p->work);
    delete p;
}

// Unlike ippCopy, this one allows source and destination to overlap.
void ippMove(const float* s, float* d, int n) { talviaIpp()->ippsMove_32f(s, d, n); }
void ippFlip(const float* s, float* d, int n) { talviaIpp()->ippsFlip_32f(s, d, n); }
void ippMul(const float* a, const float* b, float* d, int n) { talviaIpp()->ippsMul_32f(a, b, d, n); }
// In place: d[i] becomes s[i] * d[i], so the second argument is both factor and result.
void ippMulI(const float* s, float* d, int n) { talviaIpp()->ippsMul_32f_I(s, d, n); }
void ippAddI(const float* s, float* d, int n) { talviaIpp()->ippsAdd_32f_I(s, d, n); }
void ippCopy(const float* s, float* d, int n) { talviaIpp()->ippsCopy_32f(s, d, n); }
void ippZero(float* d, int n) { talviaIpp()->ippsZero_32f(d, n); }

// The entries are matched by position, so their order must follow the fields of StreamSbrPlatform.
constexpr StreamSbrPlatform kIpp = {ippCreate, ippInverse, ippDestroy, ippMove, ippFlip,
                                    ippMul,    ippMulI,    ippAddI,    ippCopy, ippZero};

void logLine(const char* line) { logInfo("%s", line); }

}  // namespace

bool streamSbrPrepare(int32_t totalBitRate, int32_t channels, int32_t sbrRate, int32_t psFlag) {
    // The wrappers above call through talviaIpp() mostly without a null check, so the table is
    // installed only once the library is there. It has static storage, so the pointer stays valid.
    if (talviaIpp()) sbrSetPlatform(&kIpp);
    sbrSetLog(logLine);
    return sbrConfigurationSupported(totalBitRate, channels, sbrRate, psFlag);
}
