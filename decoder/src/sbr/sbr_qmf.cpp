#include "sbr_qmf.h"

#include <aac_tables/aac_tables.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// Modulation matrices laid out [input index][band] so the inner loops run
// over bands (contiguous, vectorisable accumulations).
struct qmf_tables {
    float window[640];
    float analysis_cos[64][32], analysis_sin[64][32];
    float synthesis64_cos[64][128], synthesis64_sin[64][128];
    float synthesis32_cos[32][64], synthesis32_sin[32][64];

    qmf_tables() {
        const double pi = std::numbers::pi;
        for (int i = 0; i < 640; ++i) window[i] = float(aac_tables::sbr_qmf_window[i]);
        for (int n = 0; n < 64; ++n)
            for (int k = 0; k < 32; ++k) {
                const double a = pi * (k + 0.5) * (2 * n - 0.5) / 64;
                analysis_cos[n][k] = float(2 * std::cos(a));
                analysis_sin[n][k] = float(2 * std::sin(a));
            }
        for (int k = 0; k < 64; ++k)
            for (int n = 0; n < 128; ++n) {
                const double a = pi * (k + 0.5) * (2 * n - 255) / 128;
                synthesis64_cos[k][n] = float(std::cos(a) / 64);
                synthesis64_sin[k][n] = float(-std::sin(a) / 64);
            }
        for (int k = 0; k < 32; ++k)
            for (int n = 0; n < 64; ++n) {
                const double a = pi * (k + 0.5) * (2 * n - 127.5) / 64;
                synthesis32_cos[k][n] = float(std::cos(a) / 64);
                synthesis32_sin[k][n] = float(-std::sin(a) / 64);
            }
    }
};

const qmf_tables& tables() {
    static const qmf_tables t;
    return t;
}

}  // namespace

aacdlib_qmf_analysis_bank* aacdlib_qmf_analysis_create(uint8_t channels) {
    auto* bank = static_cast<aacdlib_qmf_analysis_bank*>(std::calloc(1, sizeof(aacdlib_qmf_analysis_bank)));
    if (bank) bank->channels = channels;
    tables();
    return bank;
}

void aacdlib_qmf_analysis_destroy(aacdlib_qmf_analysis_bank* bank) { std::free(bank); }

void aacdlib_qmf_analysis_reset(aacdlib_qmf_analysis_bank* bank) {
    if (bank) std::memset(bank->history, 0, sizeof bank->history);
}

void aacdlib_qmf_analysis(int slots, aacdlib_qmf_analysis_bank* bank, const float* in,
                          aacdlib_sbr_complex (*matrix)[64], int first_row, int band_count) {
    // the work buffer holds one frame of at most 32 slots
    for (; slots > 32; slots -= 32, in += 32 * 32, first_row += 32)
        aacdlib_qmf_analysis(32, bank, in, matrix, first_row, band_count);
    const qmf_tables& t = tables();
    float x[288 + 32 * 32];
    std::memcpy(x, bank->history, sizeof bank->history);
    std::memcpy(x + 288, in, sizeof(float) * 32 * slots);
    if (band_count < 0) band_count = 0;
    if (band_count > 32) band_count = 32;
    for (int l = 0; l < slots; ++l) {
        // newest sample of the slot is x[n = 0] of the standard's formula
        const float* newest = x + 288 + 32 * l + 31;
        float u[64];
        for (int n = 0; n < 64; ++n) {
            float s = 0;
            for (int j = 0; j < 5; ++j) s += newest[-(n + 64 * j)] * t.window[2 * (n + 64 * j)];
            u[n] = s;
        }
        float re[32] = {}, im[32] = {};
        for (int n = 0; n < 64; ++n) {
            const float un = u[n];
            for (int k = 0; k < 32; ++k) {
                re[k] += un * t.analysis_cos[n][k];
                im[k] += un * t.analysis_sin[n][k];
            }
        }
        aacdlib_sbr_complex* row = matrix[first_row + l];
        for (int k = 0; k < band_count; ++k) row[k] = {re[k], im[k]};
        for (int k = band_count; k < 64; ++k) row[k] = {0.0f, 0.0f};
    }
    std::memcpy(bank->history, x + 32 * slots, sizeof bank->history);
}

aacdlib_qmf_synthesis_bank* aacdlib_qmf_synthesis_create(uint8_t bands) {
    auto* bank = static_cast<aacdlib_qmf_synthesis_bank*>(std::calloc(1, sizeof(aacdlib_qmf_synthesis_bank)));
    if (bank) bank->bands = bands;
    tables();
    return bank;
}

void aacdlib_qmf_synthesis_destroy(aacdlib_qmf_synthesis_bank* bank) { std::free(bank); }

void aacdlib_qmf_synthesis_reset(aacdlib_qmf_synthesis_bank* bank) {
    if (bank) std::memset(bank->v, 0, sizeof bank->v);
}

void aacdlib_qmf_synthesis_64(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out) {
    for (; slots > 32; slots -= 32, matrix += 32, out += 64 * 32) aacdlib_qmf_synthesis_64(32, bank, matrix, out);
    const qmf_tables& t = tables();
    // v of the whole frame: the newest block of slot l starts at 128 (slots - 1 - l)
    float v[1152 + 128 * 32];
    const int fresh = 128 * slots;
    std::memcpy(v + fresh, bank->v, sizeof bank->v);
    for (int l = 0; l < slots; ++l) {
        float* vl = v + 128 * (slots - 1 - l);
        float acc[128] = {};
        const aacdlib_sbr_complex* X = matrix[l];
        for (int k = 0; k < 64; ++k) {
            const float xr = X[k].re, xi = X[k].im;
            if (xr == 0.0f && xi == 0.0f) continue;
            for (int n = 0; n < 128; ++n)
                acc[n] += xr * t.synthesis64_cos[k][n] + xi * t.synthesis64_sin[k][n];
        }
        std::memcpy(vl, acc, sizeof acc);
        float* o = out + 64 * l;
        for (int n = 0; n < 64; ++n) o[n] = 0;
        for (int j = 0; j < 5; ++j) {
            const float* a = vl + 256 * j;
            const float* b = vl + 256 * j + 192;
            const float* ca = t.window + 128 * j;
            const float* cb = t.window + 128 * j + 64;
            for (int n = 0; n < 64; ++n) o[n] += a[n] * ca[n] + b[n] * cb[n];
        }
    }
    std::memcpy(bank->v, v, sizeof bank->v);
}

void aacdlib_qmf_synthesis_32(int slots, aacdlib_qmf_synthesis_bank* bank,
                              const aacdlib_sbr_complex (*matrix)[64], float* out) {
    for (; slots > 32; slots -= 32, matrix += 32, out += 32 * 32) aacdlib_qmf_synthesis_32(32, bank, matrix, out);
    const qmf_tables& t = tables();
    float v[576 + 64 * 32];
    const int fresh = 64 * slots;
    std::memcpy(v + fresh, bank->v, sizeof(float) * 576);
    for (int l = 0; l < slots; ++l) {
        float* vl = v + 64 * (slots - 1 - l);
        float acc[64] = {};
        const aacdlib_sbr_complex* X = matrix[l];
        for (int k = 0; k < 32; ++k) {
            const float xr = X[k].re, xi = X[k].im;
            if (xr == 0.0f && xi == 0.0f) continue;
            for (int n = 0; n < 64; ++n)
                acc[n] += xr * t.synthesis32_cos[k][n] + xi * t.synthesis32_sin[k][n];
        }
        std::memcpy(vl, acc, sizeof acc);
        float* o = out + 32 * l;
        for (int n = 0; n < 32; ++n) o[n] = 0;
        for (int j = 0; j < 5; ++j) {
            const float* a = vl + 128 * j;
            const float* b = vl + 128 * j + 96;
            for (int n = 0; n < 32; ++n)
                o[n] += a[n] * t.window[2 * (64 * j + n)] + b[n] * t.window[2 * (64 * j + 32 + n)];
        }
    }
    std::memcpy(bank->v, v, sizeof(float) * 576);
}
