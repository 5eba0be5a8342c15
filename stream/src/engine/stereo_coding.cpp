// Mid/side decision of a channel pair per band (long windows) and per window
// group and band (short windows), from the model's energies and thresholds.
#include <algorithm>
#include <cmath>

#include "engine_math.h"
#include "filter_bank.h"
#include "psy_state.h"
#include "stereo_coding.h"
#include "x86/stereo_coding_sse2.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

// How far apart the left and right thresholds lie: log10 of the larger over
// the smaller, held at 3 once they are a thousand times apart.
double thresholdGap(double tl, double tr) {
    const double v = std::max(tl, tr), mn = std::min(tl, tr);
    if (v >= 1000.0 * mn) return 3.0;
    if (v == 0.0) return 0.0;
    return vmath::log10(v / (mn + 1e-7));
}

// The log ratio of each of four energy/threshold pairs (left, right, mid,
// side).
void lnRatios(float e0, float e1, float e2, float e3, float t0, float t1, float t2, float t3, double* ln) {
#if defined(__SSE2__)
    stream_engine_x86::lnRatios(_mm_setr_ps(e0, e1, e2, e3), _mm_setr_ps(t0, t1, t2, t3), ln);
#else
    const float e[4] = {e0, e1, e2, e3}, t[4] = {t0, t1, t2, t3};
    for (int i = 0; i < 4; ++i) ln[i] = fastLn(static_cast<float>((e[i] + 1e-7) / (t[i] + 1e-7)));
#endif
}

// n fastLn(e / t) of four pairs, 0 where e <= t or t <= 0.
void maskedTerms(float e0, float e1, float e2, float e3, float t0, float t1, float t2, float t3, double n,
                 double* term) {
#if defined(__SSE2__)
    stream_engine_x86::maskedTerms(_mm_setr_ps(e0, e1, e2, e3), _mm_setr_ps(t0, t1, t2, t3), n, term);
#else
    const float e[4] = {e0, e1, e2, e3}, t[4] = {t0, t1, t2, t3};
    for (int i = 0; i < 4; ++i) term[i] = e[i] > t[i] && t[i] > 0.0f ? n * fastLn(e[i] / t[i]) : 0.0;
#endif
}

// The mid and side lines (l + r) / 2 and (l - r) / 2; mid and side may be
// l and r.
void midSide(const float* l, const float* r, int n, float* mid, float* side) {
#if defined(__SSE2__)
    stream_engine_x86::midSide(l, r, n, mid, side);
#else
    for (int k = 0; k < n; ++k) {
        const float a = l[k], b = r[k];
        mid[k] = (a + b) * 0.5f;
        side[k] = (a - b) * 0.5f;
    }
#endif
}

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
    double saved = 0.0, leftRight = 0.0;
    for (int b = 0; b < m.longConfig.bandCount; ++b) {
        if (L.pnsUsed[b] || R.pnsUsed[b]) continue;
        const double n = m.longConfig.width[b];
        double ln[4];
        lnRatios(L.longBandEnergy[b], R.longBandEnergy[b], M.longBandEnergy[b], S.longBandEnergy[b],
                 L.longBandThreshold[b], R.longBandThreshold[b], M.longBandThreshold[b], S.longBandThreshold[b], ln);
        const double g = n * (ln[0] + ln[1]) - n * (ln[2] + ln[3]);
        leftRight += n * (std::max(ln[0], 0.0) + std::max(ln[1], 0.0));
        // The threshold gap only matters for a band that gains.
        R.msUsedLong[b] = g > 0.0 && s.msOff == 0 &&
                          0.7 * thresholdGap(L.minSnrThreshold[b], R.minSnrThreshold[b]) < 0.07 * s.stereoFactorLong
                              ? 1
                              : 0;
        if (R.msUsedLong[b]) saved += g;
    }
    // Averaged over about three frames: a related pair has frames (a
    // change of note, a decay) where mid/side saves little.
    const double part = leftRight > 0.0 ? saved / leftRight : 0.0;
    const float share = std::isfinite(part) ? static_cast<float>(std::clamp(part, 0.0, 1.0)) : 0.0f;
    R.msSavingShare = 0.3f * share + 0.7f * R.msSavingShare;
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < 16; ++j) R.msUsedShort[w][j] = L.msUsedShort[w][j] = 0;
    for (int g = 0, w0 = 0; g < R.groupCount && w0 < 8; w0 += R.groupLength[g], ++g) {
        const int len = std::clamp(R.groupLength[g], 1, 8 - w0);
        for (int j = 0; j < m.shortBandCount; ++j) {
            const double n = m.shortWidths[j];
            double gain = 0.0, tl = 0.0, tr = 0.0;
            for (int w = w0; w < w0 + len; ++w) {
                // Mid and side never count below the band's threshold in quiet.
                const float floorJ = m.shortConfig.quietLevel[j];
                const float tm = std::max(M.shortBandThreshold[w][j], floorJ);
                const float ts = std::max(S.shortBandThreshold[w][j], floorJ);
                double term[4];
                maskedTerms(L.shortBandEnergy[w][j], R.shortBandEnergy[w][j], M.shortBandEnergy[w][j],
                            S.shortBandEnergy[w][j], L.shortMaskedThreshold[w][j], R.shortMaskedThreshold[w][j], tm,
                            ts, n, term);
                gain += term[0];
                gain += term[1];
                gain -= term[2];
                gain -= term[3];
                tl += L.shortMaskedThreshold[w][j];
                tr += R.shortMaskedThreshold[w][j];
            }
            const int flag =
                gain > 0.0 && s.msOff == 0 && 0.7 * thresholdGap(tl, tr) < 0.07 * s.stereoFactorShort ? 1 : 0;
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
        if (left.pnsBand[b] || right.pnsBand[b]) continue;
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

namespace {

float sumOfSquares(const float* x, int n) {
    float e = 0.0f;
    for (int k = 0; k < n; ++k) e += x[k] * x[k];
    return e;
}

// The model's ratio of a mid or side band, taken over the coder's share of
// the pair's energy. The model forms mid and side from magnitudes with the
// transform's signs, so for channels that differ in phase its side (or mid)
// swings between nothing and all of the pair from frame to frame as the
// signs agree or not; its left and right energies and its thresholds do not.
float midSideRatio(float modelRatio, float threshold, float modelPairEnergy, float share) {
    const float e = modelPairEnergy * share;
    if (!(e > 0.0f) || !std::isfinite(e)) return modelRatio;
    return finiteOr(threshold / e, modelRatio);
}

}  // namespace

void msTransform(ChannelCoding& left, ChannelCoding& right, const PairStereo& st, const PsySlotOutput& leftOut,
                 const PsySlotOutput& rightOut, const PsySlotOutput& mid, const PsySlotOutput& side) {
    for (int b = 0; b < left.bandCount && b < kMaxBands; ++b) {
        left.msMarker[b] = right.msMarker[b] = 0;
        if (!st.msUsed[b]) continue;
        left.msMarker[b] = 1;
        right.msMarker[b] = 5;
        const int lo = left.bandOffset[b], width = left.bandOffset[b + 1] - lo;
        const float pair = sumOfSquares(left.spectrum + lo, width) + sumOfSquares(right.spectrum + lo, width);
        midSide(left.spectrum + lo, right.spectrum + lo, width, left.spectrum + lo, right.spectrum + lo);
        // The mid and side bands are masked as the model's mid and side
        // channels are.
        const float thrMid = finiteOr(modelBandThreshold(left, mid, b), 0.0f);
        const float thrSide = finiteOr(modelBandThreshold(right, side, b), 0.0f);
        left.bandThreshold[b] = thrMid;
        right.bandThreshold[b] = thrSide;
        const float modelPair = modelBandEnergy(left, leftOut, b) + modelBandEnergy(right, rightOut, b);
        const float midShare = pair > 0.0f ? sumOfSquares(left.spectrum + lo, width) / pair : 0.0f;
        const float sideShare = pair > 0.0f ? sumOfSquares(right.spectrum + lo, width) / pair : 0.0f;
        left.bandRatio[b] = midSideRatio(finiteOr(modelBandRatio(left, mid, b), 1.0f), thrMid, modelPair, midShare);
        right.bandRatio[b] = midSideRatio(finiteOr(modelBandRatio(right, side, b), 1.0f), thrSide, modelPair, sideShare);
    }
}

}  // namespace stream_engine

namespace stream_engine {

namespace {

// Energy and line-count estimate of one band's lines: for long windows the
// sum of |x|^(1/2) over the fourth root of the mean energy, for short ones
// the band width.
void bandEnergyAndLines(const float* x, int width, bool eightShort, float& energy, float& lines) {
    float e = 0.0f;
    if (eightShort) {
        for (int k = 0; k < width; ++k) e += x[k] * x[k];
        energy = finiteOr(e, 0.0f);
        lines = static_cast<float>(width);
        return;
    }
    // Both sums in one pass, each in line order: their additions overlap.
    float roots = 0.0f;
#if defined(__SSE2__)
    stream_engine_x86::squaresAndRoots(x, width, e, roots);
#else
    for (int k = 0; k < width; ++k) {
        e += x[k] * x[k];
        roots += std::sqrt(std::fabs(x[k]));
    }
#endif
    energy = finiteOr(e, 0.0f);
    const float norm = width > 0 ? std::sqrt(std::sqrt(energy / static_cast<float>(width))) : 0.0f;
    lines = norm > 0.0f ? finiteOr(roots / norm, 0.0f) : 0.0f;
}

double peTerm(float lines, float ratio) {
    if (!(ratio > 0.0f && ratio < 1.0f)) return 0.0;
    return lines * fastLn(2.0f / ratio) * 1.442695f;
}

// Windows of the frame with, for each, its window group.
int windowGroups(const ChannelCoding& ch, int* groupOf) {
    if (ch.windowSequence != EIGHT_SHORT) {
        groupOf[0] = 0;
        return 1;
    }
    int w = 0;
    for (int g = 0; g < ch.groupCount && w < 8; ++g)
        for (int i = 0; i < ch.groupLength[g] && w < 8; ++i) groupOf[w++] = g;
    while (w < 8) groupOf[w] = std::max(ch.groupCount - 1, 0), ++w;
    return 8;
}

}  // namespace

void msBandEnergies(ChannelCoding* const* channels, const float* const* spectra, const PsySlotOutput* const* out,
                    const PairStereo* const* pairMs, const StreamElementRecord* elements, int channelCount) {
    bool handled[kStreamSlots] = {};
    for (int i = 0; i < channelCount && i < kStreamSlots; ++i) {
        const StreamElementRecord& e = elements[i];
        if (!e.present) continue;
        ChannelCoding& k = *channels[i];
        const bool eightShort = k.windowSequence == EIGHT_SHORT;
        const int n = k.maxSfb;
        int groupOf[8];
        const int windows = windowGroups(k, groupOf);
        const int stride = eightShort ? 128 : 1024;
        // A pair coded as left and right (different window sequences, or
        // no band chosen) has no mid and side to share: each slot is
        // handled on its own.
        const bool pair = e.isPair && e.isLeading && pairMs && pairMs[i] && e.partner >= 0 &&
                          e.partner < channelCount && channels[e.partner]->windowSequence == k.windowSequence &&
                          channels[e.partner]->maxSfb == n;
        if (pair) {
            const int hs = e.partner;
            ChannelCoding& h = *channels[hs];
            const PairStereo& st = *pairMs[i];
            const float* L = spectra[i];
            const float* R = spectra[hs];
            double peK = 0.0, peH = 0.0;
            float mid[1024], side[1024];
            for (int w = 0; w < windows; ++w) {
                for (int b = 0; b < n; ++b) {
                    const int first = k.swbOffset[b], width = k.swbOffset[b + 1] - first;
                    const int idx = w * n + b;
                    const bool ms = st.msUsed[groupOf[w] * n + b] != 0;
                    const float* l = L + w * stride + first;
                    const float* r = R + w * stride + first;
                    float ek, eh, lk, lh;
                    if (ms) {
                        midSide(l, r, width, mid, side);
                        bandEnergyAndLines(mid, width, eightShort, ek, lk);
                        bandEnergyAndLines(side, width, eightShort, eh, lh);
                    } else {
                        bandEnergyAndLines(l, width, eightShort, ek, lk);
                        bandEnergyAndLines(r, width, eightShort, eh, lh);
                    }
                    k.bandEnergy[idx] = ek;
                    h.bandEnergy[idx] = eh;
                    k.peLineCount[idx] = lk;
                    h.peLineCount[idx] = lh;
                    const int gi = groupOf[w] * n + b;
                    peK += peTerm(lk, k.bandRatio[gi]);
                    peH += peTerm(lh, h.bandRatio[gi]);
                }
            }
            k.pe = static_cast<float>(peK);
            h.pe = static_cast<float>(peH);
            handled[i] = handled[hs] = true;
            continue;
        }
        // The partner of a pair keeps what the leading slot gave it: in its
        // mid/side bands the side energies, which its side ratios and
        // thresholds belong to (its own lines' energies would allow side
        // noise above the side itself, and an empty side band would then
        // pass as within its mask).
        if (handled[i]) continue;
        const float* x = spectra[i];
        for (int w = 0; w < windows; ++w)
            for (int b = 0; b < n; ++b) {
                const int first = k.swbOffset[b], width = k.swbOffset[b + 1] - first;
                float energy, lines;
                bandEnergyAndLines(x + w * stride + first, width, eightShort, energy, lines);
                k.bandEnergy[w * n + b] = energy;
                if (!handled[i]) k.peLineCount[w * n + b] = lines;
            }
        if (!handled[i]) k.pe = eightShort ? out[i]->shortOut[0].pe : out[i]->longOut.pe;
        handled[i] = true;
    }
}

void msRestore(ChannelCoding& left, ChannelCoding& right, const PairStereo& st) {
    if (st.msMaskPresent == 0) return;
    for (int b = 0; b < left.bandCount && b < kMaxBands; ++b) {
        if (st.msMaskPresent != 2 && !st.msUsed[b]) continue;
        for (int k = left.bandOffset[b]; k < left.bandOffset[b + 1]; ++k) {
            const float m = left.spectrum[k], s = right.spectrum[k];
            left.spectrum[k] = m + s;
            right.spectrum[k] = m - s;
        }
    }
}

}  // namespace stream_engine
