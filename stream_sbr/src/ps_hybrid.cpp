// Hybrid filter bank of the parametric-stereo tools: the lowest QMF bands
// split into complex sub-bands by 13-tap modulated filters, 6 slots delay.
#include <cmath>
#include <cstring>
#include <new>

#include "sbr_internal.h"
#include "vmath/vmath.h"

namespace {

// Splits the lowest 3 or 5 QMF bands into 16 or 32 hybrid rows and sums them back. A bank from
// psHybridCreate keeps the last 12 slots of each band; psHybridAnalyse filters a 32-slot frame
// with them and updates them, while psHybridSynthesise needs no state. Both must get the same
// bands34, which sets the row order. The filter tables are built once and shared.
constexpr float kProto8Of20[7] = {0.0074608293f, 0.02270421f, 0.045468658f, 0.072661139f, 0.098851085f, 0.1179371f, 0.125f};
constexpr float kProto12[7] = {0.040811799f, 0.038128112f, 0.051449083f, 0.063998312f, 0.074283138f, 0.08100348f, 0.083333336f};
constexpr float kProto8Of34[7] = {0.015656756f, 0.037527163f, 0.054178912f, 0.084170438f, 0.10307344f, 0.12222452f, 0.125f};
constexpr float kProto4[7] = {-0.059082113f, -0.048714984f, 0.0f, 0.077787243f, 0.16486304f, 0.23279856f, 0.25f};

constexpr int kSplit20[3] = {8, 4, 4};
constexpr int kSplit34[5] = {12, 8, 4, 4, 4};

const float* prototypeOf(int band, int bands34) {
    if (bands34) return band == 0 ? kProto12 : band == 1 ? kProto8Of34 : kProto4;
    return band == 0 ? kProto8Of20 : kProto4;
}

// Modulated filters per (configuration, band): 13 complex taps per output.
struct HybridFilters {
    float re[2][5][12][13];
    float im[2][5][12][13];
    HybridFilters() {
        for (int cfg = 0; cfg < 2; ++cfg) {
            const int bands = cfg ? 5 : 3;
            for (int j = 0; j < bands; ++j) {
                const int N = cfg ? kSplit34[j] : kSplit20[j];
                const float* g = prototypeOf(j, cfg);
                for (int q = 0; q < N; ++q)
                    for (int n = 0; n < 13; ++n) {
                        // The tables hold one half and the centre of a symmetric filter: n = 7
                        // reads g[5].
                        const double tap = g[n <= 6 ? n : 12 - n];
                        // The phase is 0 at the centre tap; N = 4, q = 0, n = 7 gives pi / 4.
                        const double phi = 2.0 * M_PI / N * (q + 0.5) * (n - 6);
                        re[cfg][j][q][n] = static_cast<float>(tap * vmath::cos(phi));
                        im[cfg][j][q][n] = static_cast<float>(tap * vmath::sin(phi));
                    }
            }
        }
    }
};
const HybridFilters& filters() {
    static const HybridFilters f;
    return f;
}

}  // namespace

struct PsHybrid {
    float history[5][24];  // 12 complex samples per band
};

int psSplitCount(int band, int bands34) { return bands34 ? kSplit34[band] : kSplit20[band]; }

// Builds the filters ahead of the first frame. The history starts at zero, and null is returned
// when memory runs out.
PsHybrid* psHybridCreate() {
    filters();
    return new (std::nothrow) PsHybrid();
}

void psHybridFree(PsHybrid* bank) { delete bank; }

void psHybridAnalyse(PsHybrid* bank, const float* qmf, float* hybrid, int bands34) {
    const HybridFilters& f = filters();
    const int cfg = bands34 ? 1 : 0;
    const int bands = bands34 ? 5 : 3;
    int row = 0;
    // Room for 12 old and 32 new complex samples. Output k spans samples k to k + 12, centred on
    // new slot k - 6. Slots 20 to 31 become the next history.
    float w[88];
    for (int j = 0; j < bands; ++j) {
        std::memcpy(w, bank->history[j], sizeof(float) * 24);
        std::memcpy(w + 24, qmf + qmfIndex(j, 0), sizeof(float) * 64);
        std::memcpy(bank->history[j], w + 64, sizeof(float) * 24);
        const int N = psSplitCount(j, bands34);
        for (int q = 0; q < N; ++q, ++row) {
            const float* hr = f.re[cfg][j][q];
            const float* hi = f.im[cfg][j][q];
            float* out = hybrid + 64 * row;
            for (int k = 0; k < 32; ++k) {
                float yr = 0.0f, yi = 0.0f;
                for (int n = 0; n < 13; ++n) {
                    const float xr = w[2 * (k + n)], xi = w[2 * (k + n) + 1];
                    yr += hr[n] * xr - hi[n] * xi;
                    yi += hr[n] * xi + hi[n] * xr;
                }
                out[2 * k] = yr;
                out[2 * k + 1] = yi;
            }
        }
    }
}

// A plain sum is enough: over the N outputs the modulation cancels except at the centre tap, where
// N times the tap is 1 (8 x 0.125, 4 x 0.25). With N = 4 taps 2 and 10 also survive, but they are
// 0. The input returns six slots late.
void psHybridSynthesise(const float* hybrid, float* qmf, int bands34) {
    const int bands = bands34 ? 5 : 3;
    int row = 0;
    for (int j = 0; j < bands; ++j) {
        float* out = qmf + qmfIndex(j, 0);
        std::memset(out, 0, sizeof(float) * 64);
        const int N = psSplitCount(j, bands34);
        for (int q = 0; q < N; ++q, ++row)
            for (int i = 0; i < 64; ++i) out[i] += hybrid[64 * row + i];
    }
}
