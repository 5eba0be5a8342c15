// Last stage of the psychoacoustic model: thresholds, energies and
// threshold-to-energy ratios per scalefactor band (long) and per short band
// and window group, noise substitution and the perceptual entropy.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_math.h"
#include "psy_state.h"
#include "psy_vector.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

// Follows the input's peaks when the peak-tracking switch is on.
void updateLevel(PsySlot& sl, const PsySettings& s, const float* coderInput) {
    if (!s.peakTracking) {
        sl.vbrLevel = 1.0f;
        return;
    }
    float peak = 0.0f;
    for (int k = 0; k < 1024; ++k) peak = std::max(peak, std::fabs(coderInput[k]));
    const float x = peak * (1.0f / 32768.0f);
    if (x > 0.5f)
        sl.vbrLevel = 1.0f;
    else if (x > 0.3f)
        sl.vbrLevel = std::max(sl.vbrLevel * 0.955f, 0.3f);
    else
        sl.vbrLevel = std::max(sl.vbrLevel * 0.93f, 0.01f);
}

float limited(float thr, float p, float limit) { return std::max(std::min(p * limit, thr), 0.01f * thr); }

// 10 log10(x) <= 15 dB, the logarithm taken only near the limit (10^1.5 is
// about 31.6): far from it the answer is plain, and near it the same
// expression decides, so the choice is the one the logarithm makes.
bool spreadWithin15Db(float x) {
    if (x >= 0.0f && x < 31.0f) return true;
    if (x > 32.0f) return false;
    return 10.0f * vmath::log10(x) <= 15.0f;
}

// Any noise independent of the band differs from it by the two energies
// together, about twice the band's, and the model lets a band of pure noise
// carry noise 6 dB below its energy: so even a perfect noise band measures
// about 9 dB above its allowed noise. The detector's margin is counted from
// there, or no band could ever be substituted.
constexpr double kPureNoiseExcessDb = 3.0103 + 6.0;

// The smallest share of its own masking threshold that the pre-echo control
// leaves a short window (10 dB under it).
constexpr float kLeastPreEchoShare = 0.1f;

uint32_t parity(uint32_t v) { return static_cast<uint32_t>(__builtin_parity(v)); }

}  // namespace

void psyBandThresholds(PsyModel& m, int slot, int isMidSide, const float* coderInput) {
    (void)isMidSide;
    PsySlot& sl = m.slot[slot];
    const PsySettings& s = m.settings;
    const PsyLongConfig& L = m.longConfig;
    updateLevel(sl, s, coderInput);
    const PsyLongBandRows rows{sl.partThreshold + sl.thrPos, sl.psyBandEnergy, L.minSnr, m.longDecay, L.bandQuiet,
                               m.longFloor, sl.partNoiseThreshold + sl.thrPos, sl.prevLongThreshold, sl.longBandEnergy,
                               sl.minSnrThreshold, sl.longBandThreshold, sl.longBandRatio, sl.longBandNoiseRatio,
                               s.maskFactorLong, sl.vbrLevel, s.psyLimitLong, s.psyTuningFlag1 == 1 || s.vbrExtended,
                               s.pnsEnabled != 0};
    psyLongBandThresholds(rows, L.bandCount);
    // Short windows.
    const PsyShortConfig& S = m.shortConfig;
    const int nBands = m.shortBandCount;
    int startOf[17] = {};
    for (int j = 0; j < nBands; ++j) startOf[j + 1] = startOf[j] + m.shortWidths[j];
    // Bands below the limit take their lines' smallest threshold, read through
    // the line-to-partition map; only the lines of the summed bands above it
    // are spread out. A line no partition holds keeps the value it has.
    int sumFrom = startOf[nBands];
    for (int j = 0; j < nBands; ++j)
        if (startOf[j] >= m.shortMinLineLimit) {
            sumFrom = startOf[j];
            break;
        }
    const int sumTo = std::min(startOf[nBands], 128);
    // The windows whose ratios the grouping at the end sets; the ratio of
    // such a window's band is not formed here.
    bool grouped[8] = {};
    for (int g = 0, w0 = 0; g < sl.groupCount && w0 < 8; w0 += sl.groupLength[g], ++g)
        for (int w = w0; w < w0 + std::clamp(sl.groupLength[g], 1, 8 - w0); ++w)
            if (w >= 0 && w < 8) grouped[w] = true;
    // The windows' thresholds after the pre-echo control: a window takes no
    // more masking than the window before it had (the quiet before an onset),
    // though never less than a tenth of its own, or the windows of an attack
    // would take the bits of every other window of the frame.
    float controlled[8][kPsyMaxBands];
    for (int w = 0; w < 8; ++w)
        for (int p = 0; p < std::min(S.partitionCount, kPsyMaxBands); ++p)
            controlled[w][p] = std::max(sl.shortFinalThreshold[w][p], kLeastPreEchoShare * sl.shortThreshold[w][p]);
    // Where a band's lines map to a run of partitions, its smallest threshold
    // is that of the run, formed for the eight windows together.
    float runMin[16][8];
    if (S.bandPartsRun) {
        float byPart[kPsyMaxBands][8];
        psyInterleaveWindows(controlled, S.partitionCount, byPart);
        for (int j = 0; j < std::min(nBands, 16); ++j)
            if (startOf[j] < m.shortMinLineLimit)
                psyRunMinWindows(byPart + S.bandPartFirst[j], S.bandPartCount[j], runMin[j]);
    }
    for (int w = 0; w < 8; ++w) {
        for (int j = 0; j < nBands; ++j)
            sl.shortBandEnergy[w][j] = psySum(sl.psySpecShort[w] + startOf[j], startOf[j + 1] - startOf[j]);
        const float* partThr = controlled[w];
        float* lineThr = sl.shortLineThreshold[w];
        const int32_t* part = S.linePart;
        if (S.allLinesMapped) {
            for (int k = std::max(sumFrom, 0); k < sumTo; ++k) lineThr[k] = partThr[part[k]];
        } else {
            for (int k = std::max(sumFrom, 0); k < sumTo; ++k)
                if (part[k] >= 0) lineThr[k] = partThr[part[k]];
        }
        auto lineValue = [&](int k) { return part[k] >= 0 ? partThr[part[k]] : lineThr[k]; };
        for (int j = 0; j < nBands; ++j) {
            const int st = startOf[j], n = m.shortWidths[j];
            float thr = 0.0f;
            if (st < m.shortMinLineLimit) {
                float lo;
                if (S.bandPartsRun) {
                    lo = runMin[j][w];
                } else if (S.allLinesMapped) {
                    lo = partThr[part[st]];
                    for (int k = st; k < st + n; ++k) lo = std::min(lo, partThr[part[k]]);
                } else {
                    lo = lineValue(st);
                    for (int k = st; k < st + n; ++k) lo = std::min(lo, lineValue(k));
                }
                thr = n * lo;
            } else {
                thr = psySum(sl.shortLineThreshold[w] + st, n);
            }
            sl.shortMaskedThreshold[w][j] = thr;
            thr *= s.maskFactorShort;
            thr = std::max(thr, n * sl.vbrLevel * S.sfbQuiet[j]);
            thr = std::max(thr, m.shortFloor[j] * sl.shortBandEnergy[w][j]);
            if (sl.shortBandEnergy[w][j] <= 1.0f) {
                sl.shortBandEnergy[w][j] = 1.0f;
                thr = 1.0f;
                sl.shortBandRatio[w][j] = 1.0f;
            } else if (!grouped[w]) {
                sl.shortBandRatio[w][j] = thr / sl.shortBandEnergy[w][j];
            }
            sl.shortBandThreshold[w][j] = thr;
        }
    }
    // 5. Limits window against window.
    float previous7[16];
    std::memcpy(previous7, sl.savedShortThreshold, sizeof previous7);
    if (s.psyLimitShort != 0.0f)
        for (int w = 0; w < 8; ++w)
            for (int j = 0; j < nBands; ++j) {
                const float p = w == 0 ? previous7[j] : sl.shortBandThreshold[w - 1][j];
                sl.shortBandThreshold[w][j] = limited(sl.shortBandThreshold[w][j], p, s.psyLimitShort);
            }
    // 6. Saved for the next frame, and a copy of this one.
    float copy[8][16];
    std::memcpy(copy, sl.shortBandThreshold, sizeof copy);
    for (int j = 0; j < nBands; ++j) sl.savedShortThreshold[j] = sl.shortBandThreshold[7][j];
    // 7. Smoothing towards the window before.
    for (int w = 0; w < 8; ++w)
        psyDecayTowards(sl.shortBandThreshold[w], w == 0 ? previous7 : copy[w - 1], m.shortDecay, nBands);
    // 8.
    if (s.vbrExtended)
        for (int w = 0; w < 8; ++w)
            for (int j = 0; j < nBands; ++j) {
                const float h = s.psyTuningFlag1 == 1 ? 1.0f : 1.58f;
                const float g = h * (w == 0 ? previous7[j] : sl.shortBandThreshold[w - 1][j]);
                if (g >= 0.1f) sl.shortBandThreshold[w][j] = std::min(sl.shortBandThreshold[w][j], g);
            }
    // 9. One ratio per window group and band.
    for (int g = 0, w0 = 0; g < sl.groupCount && w0 < 8; w0 += sl.groupLength[g], ++g) {
        const int len = std::clamp(sl.groupLength[g], 1, 8 - w0);
        for (int j = 0; j < nBands; ++j) {
            float ratio = 0.0f;
            float eSum = 0.0f, tSum = 0.0f, tMax = 0.0f, tMin = 1e30f, posMin = 1e30f;
            for (int w = w0; w < w0 + len; ++w) {
                const float t = sl.shortBandThreshold[w][j], e = sl.shortBandEnergy[w][j];
                eSum += e;
                tSum += t;
                tMax = std::max(tMax, t);
                tMin = std::min(tMin, t);
                if (t > 0.0f) posMin = std::min(posMin, t);
            }
            if (s.vbrExtended) {
                ratio = posMin < 1e30f && eSum != 0.0f ? len * posMin / eSum : 0.0f;
            } else if (spreadWithin15Db(tMax / (tMin + 1e-6f))) {
                ratio = eSum != 0.0f ? tSum / eSum : 0.0f;
            } else {
                float best = 0.0f;
                bool any = false;
                for (int w = w0; w < w0 + len; ++w) {
                    const float t = sl.shortBandThreshold[w][j], e = sl.shortBandEnergy[w][j];
                    if (t != 0.0f && e != 0.0f && (!any || t / e < best)) {
                        best = t / e;
                        any = true;
                    }
                }
                ratio = any ? best : 0.0f;
            }
            for (int w = w0; w < w0 + len; ++w) sl.shortBandRatio[w][j] = ratio;
        }
    }
}

void pnsNoise(uint32_t& state1, float* out, int sf, int count, uint32_t& state2) {
    if (count <= 0) return;
    const float inv = 1.0f / static_cast<float>(count);
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        state2 = (state2 << 1) | parity(state2 & 0xC6000000u);
        state1 = (parity(state1 & 0xF5u) << 31) | (state1 >> 1);
        out[i] = static_cast<float>(static_cast<int32_t>(state2 ^ state1)) * inv;
        sum += static_cast<double>(out[i]) * out[i];
    }
    const double scale = sum > 0 ? vmath::pow(2.0, sf / 4.0) / std::sqrt(sum) : 0.0;
    psyScaleInDouble(out, scale, count);
}

void pnsDetect(PsyModel& m, int slot, int* flags) {
    PsySlot& sl = m.slot[slot];
    const PsyLongConfig& L = m.longConfig;
    const float* mag = sl.magnitudeRing + sl.ringPos;
    for (int b = 0; b < L.bandCount; ++b) flags[b] = 0;
    for (int b = std::max(m.pnsStartBand, 0); b < L.bandCount; ++b) {
        // A band below the threshold in quiet is inaudible: the quantiser
        // codes it as silence, and noise there would only cost bits.
        if (!(sl.psyBandEnergy[b] > L.bandQuiet[b])) continue;
        const int st = L.start[b], n = L.width[b];
        double e = 0;
        for (int k = st; k < st + n; ++k) e += static_cast<double>(sl.psyLongMdct[k]) * sl.psyLongMdct[k];
        // Flatness of the FFT magnitudes, four lines at a time.
        double logSum = 0, sum = 0;
        for (int k = st; k < st + n; k += 4) {
            float prod = 1.0f;
            for (int i = k; i < std::min(k + 4, st + n); ++i) {
                prod *= mag[i];
                sum += mag[i];
            }
            logSum += prod > 0.0f ? fastLn(prod) : -1e30;
        }
        const double flatness = sum > 0 ? vmath::exp(logSum / n) / (sum / n) : 0.0;
        const double allowed = e * sl.longBandNoiseRatio[b];
        const int sf = static_cast<int>(2.88539 * std::max(vmath::log(e + 1e-60), 0.0));
        float noise[1024];
        pnsNoise(m.pnsState1, noise, sf, n, m.pnsState2);
        double d = 0;
        for (int k = 0; k < n; ++k) {
            const double v = noise[k] - sl.psyLongMdct[st + k];
            d += v * v;
        }
        if (allowed != 0.0) {
            const double r = d / (allowed + std::ldexp(1.0, -126));
            d = r > 0 ? 10.0 * vmath::log10(r) - kPureNoiseExcessDb : 0.0;
        }
        flags[b] = d < m.settings.psyTuningValue && flatness > 0.5 ? 1 : 0;
    }
}

float psyPerceptualEntropy(const PsyModel& m, int slot, int msSlot, const int32_t* msUsed) {
    const PsySlot& own = m.slot[slot];
    const PsySlot& ms = m.slot[msSlot];
    double pe = 0;
    for (int b = 0; b < m.longConfig.bandCount; ++b) {
        if (own.pnsUsed[b]) continue;
        const PsySlot& src = msUsed && msUsed[b] ? ms : own;
        const float e = src.longBandEnergy[b], t = src.longBandThreshold[b];
        if (e > 1.0f && t < e && t > 0.0f) pe += m.longConfig.width[b] * fastLog2(e / t);
    }
    return static_cast<float>(pe);
}

float psyShortEntropy(const PsyModel& m, int slot, int msSlot, const int32_t (*msUsed)[16]) {
    const PsySlot& own = m.slot[slot];
    const PsySlot& ms = m.slot[msSlot];
    double pe = 0;
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < m.shortBandCount; ++j) {
            const PsySlot& src = msUsed && msUsed[w][j] ? ms : own;
            const float e = src.shortBandEnergy[w][j], t = src.shortBandThreshold[w][j];
            if (t > 0.0f && t < e) pe += m.shortWidths[j] * fastLog2(e / t);
        }
    return static_cast<float>(pe);
}

}  // namespace stream_engine
