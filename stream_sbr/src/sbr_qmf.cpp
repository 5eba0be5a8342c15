// Complex QMF banks: the 64-band analysis of the SBR tools and the 32-band
// synthesis that gives the AAC core its half-rate input, on the platform's
// complex FFT and vector operations.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "aac_tables/aac_tables.h"
#include "aacdlib_fft.h"
#include "sbr_internal.h"
#include "vmath/vmath.h"
#include "x86/qmf_sse2.h"

namespace {

// Built-in primitives: the decoder's FFT and plain loops.
struct BuiltinPlan {
    aacdlib_fft* fft;
    // Room for 128 complex values as interleaved re, im pairs, which is the size the point limit
    // in builtinCreate protects.
    float data[256];
};
void* builtinCreate(int points) {
    if (points > 128) return nullptr;
    auto* p = new (std::nothrow) BuiltinPlan();
    if (p) p->fft = aacdlib_fft_create(static_cast<uint16_t>(points));
    // A plan without its transform is never handed out, so the other functions can use the
    // transform unchecked.
    if (p && !p->fft) {
        delete p;
        return nullptr;
    }
    return p;
}
// Interleaves the split arrays into the plan's buffer, transforms there in place and splits the
// result again. The plan is therefore scratch space as well and serves one call at a time.
void builtinInverse(void* plan, const float* re, const float* im, float* outRe, float* outIm) {
    auto* p = static_cast<BuiltinPlan*>(plan);
    const int n = p->fft->n;
    for (int i = 0; i < n; ++i) p->data[2 * i] = re[i], p->data[2 * i + 1] = im[i];
    aacdlib_fft_backward(p->fft, p->data);
    for (int i = 0; i < n; ++i) outRe[i] = p->data[2 * i], outIm[i] = p->data[2 * i + 1];
}
void builtinDestroy(void* plan) {
    auto* p = static_cast<BuiltinPlan*>(plan);
    if (!p) return;
    aacdlib_fft_destroy(p->fft);
    delete p;
}
// Source comes first, destination second, unlike memmove. The ranges may overlap, which the delay
// line shifts below depend on.
void builtinMove(const float* s, float* d, int n) { std::memmove(d, s, sizeof(float) * n); }
// Source and destination must not overlap: a reversal in place would read values already
// overwritten.
void builtinFlip(const float* s, float* d, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[n - 1 - i];
}
void builtinMul(const float* a, const float* b, float* d, int n) {
    for (int i = 0; i < n; ++i) d[i] = a[i] * b[i];
}
void builtinMulI(const float* s, float* d, int n) {
    for (int i = 0; i < n; ++i) d[i] *= s[i];
}
void builtinAddI(const float* s, float* d, int n) {
    for (int i = 0; i < n; ++i) d[i] += s[i];
}
void builtinCopy(const float* s, float* d, int n) { std::memcpy(d, s, sizeof(float) * n); }
void builtinZero(float* d, int n) { std::memset(d, 0, sizeof(float) * n); }

// Filled by position, so the order must follow the members of StreamSbrPlatform.
constexpr StreamSbrPlatform kBuiltin = {builtinCreate, builtinInverse, builtinDestroy, builtinMove, builtinFlip,
                                        builtinMul,    builtinMulI,    builtinAddI,    builtinCopy, builtinZero};
// Set by the library binding before any set-up; banks keep the one they were made with.
std::atomic<const StreamSbrPlatform*> gPlatform{&kBuiltin};

const float* prototype() {
    // The prototype in float once; both banks read it.
    static const float* window = [] {
        static float w[640];
        for (int i = 0; i < 640; ++i) w[i] = static_cast<float>(aac_tables::sbr_qmf_window[i]);
        return w;
    }();
    return window;
}

// The prototype window over the 640-sample delay line, folded to 128 values and
// turned by the pre-twiddle (analysis), or gathered from the delay line and
// summed to 32 outputs (synthesis): one pass instead of a vector operation per step.
#if defined(__SSE2__)
using stream_sbr_x86::synthesisFold;
using stream_sbr_x86::windowFold;
#else
// Output n sums the five products 128 apart, for n = 0 those at 0, 128, 256, 384 and 512. The sum
// is real; the pre-twiddle makes it complex by turning it through pi * n / 128.
void windowFold(const float* x, const float* c, const float* preCos, const float* preSin, float* re, float* im) {
    for (int n = 0; n < 128; ++n) {
        float u = x[n] * c[n];
        for (int j = 1; j < 5; ++j) u += x[n + 128 * j] * c[n + 128 * j];
        re[n] = u * preCos[n];
        im[n] = u * preSin[n];
    }
}

void synthesisFold(const float* v, const float* window, float* out) {
    for (int n = 0; n < 32; ++n) {
        float s = v[n] * window[n];
        // The ten taps alternate between the start of a 128-value block and 96 into it: offsets 0,
        // 96, 128, 224, 256 and so on up to 608, so the last read is v[639].
        for (int i = 1; i < 10; ++i) s += v[128 * (i / 2) + 96 * (i % 2) + n] * window[32 * i + n];
        out[n] = s;
    }
}
#endif

}  // namespace

// Only the pointer is kept, so the table must outlive the banks made with it. Null brings back the
// built-in operations.
void sbrSetPlatform(const StreamSbrPlatform* platform) { gPlatform.store(platform ? platform : &kBuiltin); }

struct QmfBank64 {
    // Kept per bank so that the plan is run and destroyed by the table that created it, even after
    // sbrSetPlatform has chosen another.
    const StreamSbrPlatform* ops;
    void* plan;
    float preCos[128], preSin[128];
    float postCos[64], postSin[64];
    // History carried between calls, newest sample first. Each signal needs a bank of its own.
    float delay[640];
    float re[128], im[128], outRe[128], outIm[128];
};

struct QmfBank32 {
    const StreamSbrPlatform* ops;
    void* plan;
    float window[320];
    float preCos[32], preSin[32];
    float postCos[64], postSin[64];
    float delay[640];
    float re[64], im[64], outRe[64], outIm[64];
};

QmfBank64* qmfBank64Create() {
    // The parentheses zero the whole struct, so the delay line starts as silence.
    auto* b = new (std::nothrow) QmfBank64();
    if (!b) return nullptr;
    b->ops = gPlatform.load();
    b->plan = b->ops->fftCreate(128);
    if (!b->plan) {
        delete b;
        return nullptr;
    }
    for (int n = 0; n < 128; ++n) {
        b->preCos[n] = static_cast<float>(vmath::cos(M_PI * n / 128));
        b->preSin[n] = static_cast<float>(vmath::sin(M_PI * n / 128));
    }
    for (int k = 0; k < 64; ++k) {
        b->postCos[k] = static_cast<float>(vmath::cos((2 * k + 1) * M_PI / 256));
        b->postSin[k] = static_cast<float>(vmath::sin((2 * k + 1) * M_PI / 256));
    }
    return b;
}

void qmfBank64Free(QmfBank64* bank) {
    if (!bank) return;
    bank->ops->fftDestroy(bank->plan);
    delete bank;
}

// Each slot takes in 64 new samples, windows and folds the delay line, transforms it and turns
// each bin by its post-twiddle. Band k then has the phase pi * (2k + 1) * (2n + 1) / 256 at delay
// position n.
void qmfBank64Analyse(QmfBank64* b, const float* input, float* output) {
    const StreamSbrPlatform& P = *b->ops;
    const float* c = prototype();
    float* x = b->delay;
    for (int l = 0; l < 32; ++l) {
        // Drops the oldest 64 samples and frees the front; this has to come before the flip writes
        // there.
        P.move(x, x + 64, 576);
        P.flip(input + 64 * l, x, 64);
        windowFold(x, c, b->preCos, b->preSin, b->re, b->im);
        P.fftInverse(b->plan, b->re, b->im, b->outRe, b->outIm);
        // The folded samples are real, so bins 64..127 only mirror these as conjugates (bin 127 -
        // k against bin k) and are left out.
        for (int k = 0; k < 64; ++k) {
            const float re = b->outRe[k], im = b->outIm[k];
            output[qmfIndex(k, l)] = re * b->postCos[k] - im * b->postSin[k];
            output[qmfIndex(k, l) + 1] = re * b->postSin[k] + im * b->postCos[k];
        }
    }
}

QmfBank32* qmfBank32Create() {
    auto* b = new (std::nothrow) QmfBank32();
    if (!b) return nullptr;
    b->ops = gPlatform.load();
    b->plan = b->ops->fftCreate(64);
    if (!b->plan) {
        delete b;
        return nullptr;
    }
    const float* c = prototype();
    // Every second prototype value: 320 taps span the same time at half the rate.
    for (int i = 0; i < 320; ++i) b->window[i] = c[2 * i];
    for (int k = 0; k < 32; ++k) {
        // The output scale of 1/64 is folded into this twiddle. Together with the transform and
        // the post-twiddle the phase becomes pi / 64 * (k + 0.5) * (2n - 127).
        b->preCos[k] = static_cast<float>(vmath::cos(-127 * M_PI * k / 64) / 64);
        b->preSin[k] = static_cast<float>(vmath::sin(-127 * M_PI * k / 64) / 64);
    }
    for (int n = 0; n < 64; ++n) {
        b->postCos[n] = static_cast<float>(vmath::cos((n - 63.5) * M_PI / 64));
        b->postSin[n] = static_cast<float>(vmath::sin((n - 63.5) * M_PI / 64));
    }
    return b;
}

void qmfBank32Free(QmfBank32* bank) {
    if (!bank) return;
    bank->ops->fftDestroy(bank->plan);
    delete bank;
}

// Each slot turns 32 complex bands into 64 real values at the front of the delay line, then
// windows the line down to 32 samples. The history lasts across calls, so frames must come in
// order.
void qmfBank32Synthesise(QmfBank32* b, const float* input, float* output) {
    const StreamSbrPlatform& P = *b->ops;
    float* v = b->delay;
    for (int l = 0; l < 32; ++l) {
        P.move(v, v + 64, 576);
        for (int k = 0; k < 32; ++k) {
            const float re = input[qmfIndex(k, l)], im = input[qmfIndex(k, l) + 1];
            b->re[k] = re * b->preCos[k] - im * b->preSin[k];
            b->im[k] = re * b->preSin[k] + im * b->preCos[k];
        }
        // Only 32 of the 64 transform inputs carry bands; anything left in the upper half would be
        // mixed into the output.
        P.zero(b->re + 32, 32);
        P.zero(b->im + 32, 32);
        P.fftInverse(b->plan, b->re, b->im, b->outRe, b->outIm);
        // Only the real part of the post-twiddle product is needed, as the output is a real
        // signal.
        for (int n = 0; n < 64; ++n) v[n] = b->outRe[n] * b->postCos[n] - b->outIm[n] * b->postSin[n];
        synthesisFold(v, b->window, output + 32 * l);
    }
}
