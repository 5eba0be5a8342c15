// Mid/side decision of a channel pair per band (long windows) and per window
// group and band (short windows), from the model's energies and thresholds.
#include <algorithm>
#include <cmath>

#include "engine_math.h"
#include "psy_state.h"

namespace stream_engine {

namespace {

// How far apart the left and right thresholds lie: log10 of the larger over
// the smaller, held at 3 once they are a thousand times apart.
double thresholdGap(double tl, double tr) {
    const double v = std::max(tl, tr), mn = std::min(tl, tr);
    if (v >= 1000.0 * mn) return 3.0;
    if (v == 0.0) return 0.0;
    return std::log10(v / (mn + 1e-7));
}

double lnRatio(float e, float t) { return fastLn(static_cast<float>((e + 1e-7) / (t + 1e-7))); }

}  // namespace

void psyMsDecision(PsyModel& m, int left, int right, int mid, int side) {
    PsySlot& L = m.slot[left];
    PsySlot& R = m.slot[right];
    const PsySlot& M = m.slot[mid];
    const PsySlot& S = m.slot[side];
    const PsySettings& s = m.settings;
    for (int b = 0; b < kPsyMaxBands; ++b) {
        R.msUsedLong[b] = 0;
        L.msUsedLong[b] = 0;
    }
    for (int b = 0; b < m.longConfig.bandCount; ++b) {
        if (L.pnsUsed[b] || R.pnsUsed[b]) continue;
        const double n = m.longConfig.width[b];
        const double g = n * (lnRatio(L.longBandEnergy[b], L.longBandThreshold[b]) +
                              lnRatio(R.longBandEnergy[b], R.longBandThreshold[b])) -
                         n * (lnRatio(M.longBandEnergy[b], M.longBandThreshold[b]) +
                              lnRatio(S.longBandEnergy[b], S.longBandThreshold[b]));
        const double a = thresholdGap(L.minSnrThreshold[b], R.minSnrThreshold[b]);
        R.msUsedLong[b] = g > 0.0 && 0.7 * a < 0.07 * s.stereoFactorLong && s.msOff == 0 ? 1 : 0;
    }
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < 16; ++j) R.msUsedShort[w][j] = L.msUsedShort[w][j] = 0;
    for (int g = 0, w0 = 0; g < R.groupCount && w0 < 8; w0 += R.groupLength[g], ++g) {
        const int len = std::clamp(R.groupLength[g], 1, 8 - w0);
        for (int j = 0; j < m.shortBandCount; ++j) {
            const double n = m.shortWidths[j];
            double gain = 0.0, tl = 0.0, tr = 0.0;
            auto term = [&](float e, float t) { return e > t && t > 0.0f ? n * fastLn(e / t) : 0.0; };
            for (int w = w0; w < w0 + len; ++w) {
                const float floorJ = m.shortFloor[j];
                const float tm = std::max(M.shortBandThreshold[w][j], floorJ);
                const float ts = std::max(S.shortBandThreshold[w][j], floorJ);
                gain += term(L.shortBandEnergy[w][j], L.shortMaskedThreshold[w][j]);
                gain += term(R.shortBandEnergy[w][j], R.shortMaskedThreshold[w][j]);
                gain -= term(M.shortBandEnergy[w][j], tm);
                gain -= term(S.shortBandEnergy[w][j], ts);
                tl += L.shortMaskedThreshold[w][j];
                tr += R.shortMaskedThreshold[w][j];
            }
            const double a = thresholdGap(tl, tr);
            const int flag = gain > 0.0 && 0.7 * a < 0.07 * s.stereoFactorShort && s.msOff == 0 ? 1 : 0;
            for (int w = w0; w < w0 + len; ++w) R.msUsedShort[w][j] = flag;
        }
    }
}

}  // namespace stream_engine
