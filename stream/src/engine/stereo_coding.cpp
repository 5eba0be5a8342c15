// Mid/side decision of a channel pair per band (long windows) and per window
// group and band (short windows), from the model's energies and thresholds.
#include <algorithm>
#include <cmath>

#include "engine_math.h"
#include "filter_bank.h"
#include "psy_state.h"
#include "stereo_coding.h"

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
                // Mid and side never count below the band's threshold in quiet.
                const float floorJ = static_cast<float>(n) * m.shortConfig.sfbQuiet[j];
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

int stereoDecide(const ChannelCoding& left, const ChannelCoding& right, const PsySlotOutput& flags, PairStereo& st) {
    for (uint8_t& u : st.msUsed) u = 0;
    st.msMaskPresent = 0;
    if (left.windowSequence != right.windowSequence) return 0;
    const bool eightShort = left.windowSequence == EIGHT_SHORT;
    const int perGroup = std::max(left.maxSfb, 1);
    int chosen = 0;
    for (int b = 0; b < left.bandCount && b < kMaxBands; ++b) {
        if (left.noiseBand[b] || right.noiseBand[b]) continue;
        bool use;
        if (eightShort) {
            const int g = std::min(b / perGroup, 7), band = b % perGroup;
            int w0 = 0;
            for (int k = 0; k < g; ++k) w0 += left.groupLength[k];
            use = band < 16 && w0 < 8;
            for (int w = w0; w < w0 + left.groupLength[g] && w < 8 && use; ++w) use = flags.shortOut[w].msUsed[band] != 0;
        } else {
            use = b < kPsyMaxBands && flags.longOut.msUsed[b] != 0;
        }
        if (!use) continue;
        st.msUsed[b] = 1;
        ++chosen;
    }
    st.msMaskPresent = chosen > 0 ? 1 : 0;
    return chosen;
}

void msTransform(ChannelCoding& left, ChannelCoding& right, const PairStereo& st, const PsySlotOutput& mid,
                 const PsySlotOutput& side, BandPsy& psyLeft, BandPsy& psyRight) {
    for (int b = 0; b < left.bandCount && b < kMaxBands; ++b) {
        if (!st.msUsed[b]) continue;
        double em = 0, es = 0;
        for (int k = left.bandOffset[b]; k < left.bandOffset[b + 1]; ++k) {
            const float l = left.spectrum[k], r = right.spectrum[k];
            left.spectrum[k] = 0.5f * (l + r);
            right.spectrum[k] = 0.5f * (l - r);
            em += static_cast<double>(left.spectrum[k]) * left.spectrum[k];
            es += static_cast<double>(right.spectrum[k]) * right.spectrum[k];
        }
        psyLeft.energy[b] = finiteOr(static_cast<float>(em), 0.0f);
        psyRight.energy[b] = finiteOr(static_cast<float>(es), 0.0f);
        psyLeft.threshold[b] = finiteOr(allowedNoise(psyLeft.energy[b], modelBandRatio(left, mid, b)), 0.0f);
        psyRight.threshold[b] = finiteOr(allowedNoise(psyRight.energy[b], modelBandRatio(right, side, b)), 0.0f);
    }
}

}  // namespace stream_engine
