// Complex QMF banks: the 64-band analysis of the SBR tools and the 32-band
// synthesis that gives the AAC core its half-rate input.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aacdlib_fft.h"
#include "aac_tables/aac_tables.h"
#include "sbr_internal.h"

namespace {

void* builtinCreate(int points) { return aacdlib_fft_create(static_cast<uint16_t>(points)); }
void builtinInverse(void* plan, const float* in, float* out) {
    auto* p = static_cast<aacdlib_fft*>(plan);
    if (in != out) std::memcpy(out, in, sizeof(float) * 2 * p->n);
    aacdlib_fft_backward(p, out);
}
void builtinDestroy(void* plan) { aacdlib_fft_destroy(static_cast<aacdlib_fft*>(plan)); }

constexpr StreamSbrFft kBuiltinFft = {builtinCreate, builtinInverse, builtinDestroy};
// Set by the library binding before any set-up; banks keep the one they were made with.
std::atomic<const StreamSbrFft*> gFft{&kBuiltinFft};

const float* prototype() {
    // The prototype in float once; both banks read it.
    static const float* window = [] {
        static float w[640];
        for (int i = 0; i < 640; ++i) w[i] = static_cast<float>(aac_tables::sbr_qmf_window[i]);
        return w;
    }();
    return window;
}

}  // namespace

void sbrSetFft(const StreamSbrFft* fft) { gFft.store(fft ? fft : &kBuiltinFft); }

struct QmfBank64 {
    const StreamSbrFft* fft;
    void* plan;
    alignas(32) float preCos[128], preSin[128];
    float postCos[64], postSin[64];
    float delay[640];
    float work[256], spectrum[256];
};

struct QmfBank32 {
    const StreamSbrFft* fft;
    void* plan;
    alignas(32) float window[320];
    float preCos[32], preSin[32];
    float postCos[64], postSin[64];
    float delay[640];
    float work[128], spectrum[128];
};

QmfBank64* qmfBank64Create() {
    auto* b = new (std::nothrow) QmfBank64();
    if (!b) return nullptr;
    b->fft = gFft.load();
    b->plan = b->fft->create(128);
    if (!b->plan) {
        delete b;
        return nullptr;
    }
    for (int n = 0; n < 128; ++n) {
        b->preCos[n] = static_cast<float>(std::cos(M_PI * n / 128));
        b->preSin[n] = static_cast<float>(std::sin(M_PI * n / 128));
    }
    for (int k = 0; k < 64; ++k) {
        b->postCos[k] = static_cast<float>(std::cos((2 * k + 1) * M_PI / 256));
        b->postSin[k] = static_cast<float>(std::sin((2 * k + 1) * M_PI / 256));
    }
    return b;
}

void qmfBank64Free(QmfBank64* bank) {
    if (!bank) return;
    bank->fft->destroy(bank->plan);
    delete bank;
}

void qmfBank64Analyse(QmfBank64* b, const float* input, float* output) {
    const float* c = prototype();
    float* x = b->delay;
    for (int l = 0; l < 32; ++l) {
        std::memmove(x + 64, x, sizeof(float) * 576);
        for (int j = 0; j < 64; ++j) x[j] = input[64 * l + 63 - j];
        for (int n = 0; n < 128; ++n) {
            float u = 0.0f;
            for (int j = 0; j < 5; ++j) u += x[n + 128 * j] * c[n + 128 * j];
            b->work[2 * n] = u * b->preCos[n];
            b->work[2 * n + 1] = u * b->preSin[n];
        }
        b->fft->inverse(b->plan, b->work, b->spectrum);
        for (int k = 0; k < 64; ++k) {
            const float re = b->spectrum[2 * k], im = b->spectrum[2 * k + 1];
            output[qmfIndex(k, l)] = re * b->postCos[k] - im * b->postSin[k];
            output[qmfIndex(k, l) + 1] = re * b->postSin[k] + im * b->postCos[k];
        }
    }
}

QmfBank32* qmfBank32Create() {
    auto* b = new (std::nothrow) QmfBank32();
    if (!b) return nullptr;
    b->fft = gFft.load();
    b->plan = b->fft->create(64);
    if (!b->plan) {
        delete b;
        return nullptr;
    }
    const float* c = prototype();
    for (int i = 0; i < 320; ++i) b->window[i] = c[2 * i];
    for (int k = 0; k < 32; ++k) {
        b->preCos[k] = static_cast<float>(std::cos(-127 * M_PI * k / 64) / 64);
        b->preSin[k] = static_cast<float>(std::sin(-127 * M_PI * k / 64) / 64);
    }
    for (int n = 0; n < 64; ++n) {
        b->postCos[n] = static_cast<float>(std::cos((n - 63.5) * M_PI / 64));
        b->postSin[n] = static_cast<float>(std::sin((n - 63.5) * M_PI / 64));
    }
    return b;
}

void qmfBank32Free(QmfBank32* bank) {
    if (!bank) return;
    bank->fft->destroy(bank->plan);
    delete bank;
}

void qmfBank32Synthesise(QmfBank32* b, const float* input, float* output) {
    float* v = b->delay;
    float g[320];
    for (int l = 0; l < 32; ++l) {
        std::memmove(v + 64, v, sizeof(float) * 576);
        for (int k = 0; k < 32; ++k) {
            const float re = input[qmfIndex(k, l)], im = input[qmfIndex(k, l) + 1];
            b->work[2 * k] = re * b->preCos[k] - im * b->preSin[k];
            b->work[2 * k + 1] = re * b->preSin[k] + im * b->preCos[k];
        }
        std::memset(b->work + 64, 0, sizeof(float) * 64);
        b->fft->inverse(b->plan, b->work, b->spectrum);
        for (int n = 0; n < 64; ++n)
            v[n] = b->spectrum[2 * n] * b->postCos[n] - b->spectrum[2 * n + 1] * b->postSin[n];
        for (int j = 0; j < 5; ++j)
            for (int m = 0; m < 32; ++m) {
                g[64 * j + m] = v[128 * j + m];
                g[64 * j + 32 + m] = v[128 * j + 96 + m];
            }
        for (int m = 0; m < 32; ++m) {
            float sum = 0.0f;
            for (int i = 0; i < 10; ++i) sum += g[32 * i + m] * b->window[32 * i + m];
            output[32 * l + m] = sum;
        }
    }
}
