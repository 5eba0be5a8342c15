// Tonality quotas and the three tools built on them: inverse-filtering
// modes, noise floor and missing harmonics.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sbr_internal.h"
#include "vmath/vmath.h"
#include "x86/tonality_sse2.h"

namespace {

constexpr float kSbrBorders[4] = {1.0f, 10.0f, 14.0f, 19.0f};
constexpr float kOrigBorders[4] = {0.0f, 3.0f, 7.0f, 10.0f};
constexpr float kNrgBorders[4] = {25.0f, 30.0f, 35.0f, 40.0f};
constexpr int kModeSteady[5][5] = {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
constexpr int kModeTransient[5][5] = {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
constexpr int kEnergyCorrection[5] = {-4, -3, -2, -1, 0};
constexpr float kNoiseSmooth[4] = {0.05857864f, 0.2f, 0.34142136f, 0.4f};
constexpr float kEmptyNoiseLevel = 0.009843f;
constexpr float kMaxNoiseLevel = 4.0f;
constexpr int kTranOffset = 4;
// Largest prediction gain taken: at 1 the quota g / (1 - g) has no value.
constexpr float kMaxPredictionGain = 0.999f;
// A source channel below this share of its band's strongest channel (60 dB)
// counts as silent: the filter bank's leakage of a line into channels two or
// more away lies 80 dB down or further, a low band with content of its own far
// closer.
constexpr float kSilentSourceRatio = 1e-6f;
// Energy, in one channel over the 14 slots of a quota, of a line about one
// step of 16-bit samples high: below it a band holds nothing worth a sinusoid.
constexpr float kAudibleLineEnergy = 1e4f;
// A source band holding under half the energy of a neighbour carries no line
// of its own, only that neighbour's, leaked through the filter bank and as
// predictable as the line itself. The patch moves the line with its source
// band, so it sounds below or above the band it is copied into, not in it.
constexpr float kOwnLineShare = 0.5f;

bool holdsOwnLine(const float* energy, int k) {
    const float below = k > 0 ? energy[k - 1] : 0.0f;
    return !(energy[k] < kOwnLineShare * std::max(below, energy[k + 1]));
}

// Returns 0 to 4, a value on a border counting as above it: with kSbrBorders, 10.0 gives region 2,
// since it is not below 10 but is below 14.
int region(float v, const float* b) {
    if (v < b[0]) return 0;
    if (v >= b[3]) return 4;
    for (int i = 1; i < 4; ++i)
        if (v < b[i]) return i;
    return 4;
}

// Widens the region chosen last time by 1 on both sides, so small changes do not flip the mode.
// For kSbrBorders and prev 2 the borders become 1, 9, 15, 19, and a value of 9.5 stays in region
// 2.
void hysteresis(const float* src, int prev, float* out) {
    std::memcpy(out, src, sizeof(float) * 4);
    if (prev < 4) out[prev] += 1.0f;
    if (prev > 0) out[prev - 1] -= 1.0f;
}

// A negative entry in sourceOf marks a band without a source, which counts as having no tonality.
float sourceQuota(const float* quota, const SbrBandTables& t, int k) {
    const int s = t.sourceOf[k];
    return s >= 0 ? quota[s] : 0.0f;
}

// Works on estimates 0 and 1, the pair that sbrTonalityQuotas moved down from its previous call,
// so the mode lags the newest input by one call.
void invfEstimate(SbrTonality* t, const SbrBandTables& bands, int transient) {
    for (int n = 0; n < bands.numNoise; ++n) {
        const int k0 = bands.noise[n], k1 = bands.noise[n + 1];
        float orig = 0.0f, src = 0.0f;
        for (int k = k0; k < k1; ++k) {
            orig += 0.5f * (t->quota[0][k] + t->quota[1][k]);
            src += 0.5f * (sourceQuota(t->quota[0], bands, k) + sourceQuota(t->quota[1], bands, k));
        }
        // An empty noise band has zero sums; the floor of 1 keeps the division defined.
        const int width = std::max(1, k1 - k0);
        SbrInvfRecord& r = t->invf[n];
        // The old means must be saved before they are overwritten, since the smoothing below mixes
        // them one third to two thirds with the new ones.
        r.prevOrig = r.origMean;
        r.prevSrc = r.srcMean;
        r.origMean = orig / width;
        r.srcMean = src / width;
        // This energy covers the whole analysed spectrum, so the correction is the same for each
        // noise band of a frame.
        r.energy = 0.5f * (t->energy[0] + t->energy[1]);
        r.origSmooth = r.prevOrig / 3.0f + 2.0f * r.origMean / 3.0f;
        r.srcSmooth = r.prevSrc / 3.0f + 2.0f * r.srcMean / 3.0f;
        const float origDb = 3.0f * sbrLog2(r.origSmooth + 1e-12f);
        const float srcDb = 3.0f * sbrLog2(r.srcSmooth + 1e-12f);
        const float nrgDb = 1.5f * sbrLog2(r.energy + 1e-12f);
        float sb[4], ob[4];
        hysteresis(kSbrBorders, r.prevRegionSbr, sb);
        hysteresis(kOrigBorders, r.prevRegionOrig, ob);
        const int rs = region(srcDb, sb), ro = region(origDb, ob), rn = region(nrgDb, kNrgBorders);
        r.prevRegionSbr = rs;
        r.prevRegionOrig = ro;
        // Steady, rs 3, ro 1 and rn 2 give 3 - 2 = 1. Sums below zero, such as 0 - 4, are clamped
        // to 0.
        const int mode = (transient ? kModeTransient : kModeSteady)[rs][ro] + kEnergyCorrection[rn];
        t->mode[n] = std::max(0, mode);
    }
}

// Needs addHarmonicFlag from missingHarmonicsDetect of this frame, and prevMode still holding the
// modes of the previous one; sbrTonalityCorrection keeps that order.
void noiseFloorEstimate(SbrTonality* t, const SbrBandTables& bands, const SbrFrameInfo& info) {
    for (int env = 0; env < info.numNoise; ++env) {
        // A single noise envelope averages estimates 0 and 1; with two, each envelope reads its
        // own.
        const int e0 = info.numNoise == 1 ? 0 : env;
        const int e1 = info.numNoise == 1 ? 1 : env;
        const float count = static_cast<float>(e1 - e0 + 1);
        // Ages the history by one step per envelope, not per frame; row 3 is then refilled below.
        std::memmove(t->noiseHistory[0], t->noiseHistory[1], sizeof(t->noiseHistory[0]) * 3);
        for (int n = 0; n < bands.numNoise; ++n) {
            const int k0 = bands.noise[n], k1 = bands.noise[n + 1];
            float level;
            float g = 0.0f, f = 0.0f;
            bool empty = k1 <= k0;
            for (int k = k0; k < k1; ++k) {
                float in = 0.0f, src = 0.0f;
                for (int e = e0; e <= e1; ++e) {
                    in += t->quota[e][k];
                    src += sourceQuota(t->quota[e], bands, k);
                }
                in /= count;
                src /= count;
                // With a harmonic flagged anywhere in the frame the band's peak quota counts,
                // otherwise its mean.
                if (t->addHarmonicFlag) {
                    g = std::max(g, in);
                    f = std::max(f, src);
                } else {
                    g += in;
                    f += src;
                }
            }
            if (!t->addHarmonicFlag && !empty) {
                g /= static_cast<float>(k1 - k0);
                f /= static_cast<float>(k1 - k0);
            }
            if (empty || (g < 0.001f && f < 0.001f)) {
                level = kEmptyNoiseLevel;
            } else {
                // The level is the inverse of the original's quota, with g held at 1 or more. For
                // g = 2 it is 0.5. If the previous mode was 3 and the source is far more tonal,
                // say f = 40, d becomes 0.25 * 40 / 2 = 5 and the level 2.5.
                g = std::max(g, 1.0f);
                float d = 1.0f;
                if (!t->addHarmonicFlag && t->prevMode[n] == 3) d = std::max(1.0f, 0.25f * std::max(f, 1.0f) / g);
                level = std::min(d / g, kMaxNoiseLevel);
            }
            t->noiseHistory[3][n] = level;
            const float smooth = kNoiseSmooth[0] * t->noiseHistory[0][n] + kNoiseSmooth[1] * t->noiseHistory[1][n] +
                                 kNoiseSmooth[2] * t->noiseHistory[2][n] + kNoiseSmooth[3] * t->noiseHistory[3][n];
            // A higher value means less noise: with base-two logarithms a settled level of 0.5
            // gives 6 + 1 = 7. The history starts at zero, so the first levels after init come out
            // lower and q higher.
            const float q = 6.0f - sbrLog2(smooth);
            t->noiseFloat[env][n] = q;
            // The noise-floor codebooks reach 0..30.
            t->noiseCoded[env][n] = std::clamp(static_cast<int>(q), 0, 30);
        }
    }
}

// Geometric over arithmetic mean: 1 for equal quotas, near 0 when one stands out. Quotas 1, 1, 1,
// 97 give about 3.14 / 25 = 0.13. Ranges of one band or none, and ranges with no tonality, count
// as flat.
float flatness(const float* q, int k0, int k1) {
    if (k1 - k0 <= 1) return 1.0f;
    double logSum = 0.0, sum = 0.0;
    for (int k = k0; k < k1; ++k) {
        sum += q[k];
        logSum += vmath::log(std::max(q[k], 1e-20f));
    }
    const double mean = sum / (k1 - k0);
    if (mean <= 0.0) return 1.0f;
    return static_cast<float>(vmath::exp(logSum / (k1 - k0)) / mean);
}

float lineEnergy(const SbrTonality* t, int b) { return t->peakEnergy[0][b] + t->peakEnergy[1][b]; }
int lineChannel(const SbrTonality* t, int b) {
    return t->peakEnergy[0][b] >= t->peakEnergy[1][b] ? t->peakChannel[0][b] : t->peakChannel[1][b];
}

// A line that has moved over the edge of a band whose sinusoid it had: its
// band now is b, which holds it twice as strongly as the band m it left.
bool lineMovedIn(const SbrTonality* t, int b, int m) {
    return t->prevFlags[m] && std::abs(lineChannel(t, m) - lineChannel(t, b)) < 2 &&
           lineEnergy(t, b) > 2.0f * lineEnergy(t, m);
}

bool lineMovedInFromANeighbour(const SbrTonality* t, int b, int nb) {
    return (b > 0 && lineMovedIn(t, b, b - 1)) || (b + 1 < nb && lineMovedIn(t, b, b + 1));
}

// A sinusoid started outside a transient frame (over a silent patch) next to
// a flagged band whose strongest channel lies beside its own is the same line
// spilling over the band edge. The weaker of the two goes, judged by energy:
// the quotas of a pure line run to the same ceiling in both channels.
void dropSpillIntoNeighbours(SbrTonality* t, int nb) {
    for (int b = 0; b < nb; ++b) {
        if (!t->flags[b] || t->prevFlags[b]) continue;
        for (int m = b - 1; m <= b + 1; m += 2) {
            if (m < 0 || m >= nb || !t->flags[m] || std::abs(lineChannel(t, m) - lineChannel(t, b)) >= 2) continue;
            if (lineMovedIn(t, b, m)) {
                t->flags[m] = 0;  // the line has moved on: its sinusoid goes with it
            } else if (t->prevFlags[m] || lineEnergy(t, m) >= lineEnergy(t, b)) {
                t->flags[b] = 0;
                break;
            }
        }
    }
}

void missingHarmonicsDetect(SbrTonality* t, const SbrBandTables& bands, const SbrFrameInfo& info, int tranPos,
                            int tranFlag) {
    const float* T = t->thr;
    const int nb = bands.numHigh;
    const int* hb = bands.high;
    const int lastBorder = info.borders[info.numEnv];
    const bool transientFrame = tranFlag ? tranPos + kTranOffset < lastBorder
                                         : (t->prevTranFlagMh && !t->prevTransientFrame);
    const bool allowed =
        transientFrame ||
        (t->prevTransientFrame && std::abs(16 + info.borders[0] - t->prevTranPosMh - kTranOffset) <= 8);
    t->prevTransientFrame = transientFrame;
    t->prevTranFlagMh = tranFlag;
    t->prevTranPosMh = tranPos;

    for (int e = 0; e < 2; ++e) {
        std::memcpy(t->diff[e], t->diff[e + 2], sizeof(t->diff[0]));
        std::memcpy(t->flatIn[e], t->flatIn[e + 2], sizeof(t->flatIn[0]));
        std::memcpy(t->flatSrc[e], t->flatSrc[e + 2], sizeof(t->flatSrc[0]));
        std::memcpy(t->peakEnergy[e], t->peakEnergy[e + 2], sizeof(t->peakEnergy[0]));
        std::memcpy(t->peakChannel[e], t->peakChannel[e + 2], sizeof(t->peakChannel[0]));
        std::memcpy(t->silentPatch[e], t->silentPatch[e + 2], sizeof(t->silentPatch[0]));
    }
    for (int e = 2; e < 4; ++e) {
        const float* energy = t->channelEnergy[e];
        for (int b = 0; b < nb; ++b) {
            float peak = 0.0f;
            int peakChannel = hb[b];
            for (int k = hb[b]; k < hb[b + 1]; ++k)
                if (energy[k] > peak) peak = energy[k], peakChannel = k;
            // A silent source holds no more than the filter bank's leakage of
            // the band's own line, which looks as predictable as the line.
            // The core, cut at the crossover, does not carry that leakage, so
            // the patch brings nothing there: without this, a line over a
            // silent low band is never found missing and is lost.
            const float silentSource = peak * kSilentSourceRatio;
            bool silentPatch = peak >= kAudibleLineEnergy;
            float m = 0.0f, s = 0.0f;
            float src[64];
            for (int k = hb[b]; k < hb[b + 1]; ++k) {
                m = std::max(m, t->quota[e][k]);
                src[k] = sourceQuota(t->quota[e], bands, k);
                const int from = bands.sourceOf[k];
                const bool audible = from >= 0 && !(energy[from] < silentSource);
                if (audible && holdsOwnLine(energy, from)) s = std::max(s, src[k]);
                silentPatch = silentPatch && !audible;
            }
            t->peakEnergy[e][b] = peak;
            t->peakChannel[e][b] = peakChannel;
            t->silentPatch[e][b] = silentPatch ? 1 : 0;
            t->diff[e][b] = s >= 1.0f ? m / std::max(s, 1.0f) : m;
            t->flatIn[e][b] = flatness(t->quota[e], hb[b], hb[b + 1]);
            t->flatSrc[e][b] = flatness(src, hb[b], hb[b + 1]);
        }
    }
    const int s = allowed ? 2 : 0;
    if (allowed) {
        std::memcpy(t->guideDiff[2], t->guideDiff[0], sizeof(t->guideDiff[0]));
        std::memcpy(t->guideIn[2], t->guideIn[0], sizeof(t->guideIn[0]));
        std::memset(t->guideDetected[1], 0, sizeof(t->guideDetected[1]));
    }
    for (int e = s; e < 4; ++e) {
        int* det = t->detection[e];
        std::memset(det, 0, sizeof(t->detection[0]));
        if (e > 0) std::memcpy(t->guideDetected[e], t->detection[e - 1], sizeof(t->detection[0]));
        const int oldG = e < 3 ? e : e - 1;
        const int newG = e < 3 ? e + 1 : e;
        float newDiff[64] = {}, newIn[64] = {};
        for (int b = 0; b < nb; ++b) {
            const float oldDiff = t->guideDiff[oldG][b];
            float& oldIn = t->guideIn[oldG][b];
            const float thrDiff = oldDiff == 0.0f ? T[0] : std::min(T[0], std::max(T[7] * oldDiff, T[1]));
            if (t->diff[e][b] > thrDiff) {
                det[b] = 1;
                newDiff[b] = t->diff[e][b];
            } else if (oldDiff != 0.0f) {
                oldIn = T[3];
            }
            const int k0 = hb[b], k1 = hb[b + 1];
            if (oldIn != 0.0f) {
                const float thrIn = std::min(T[2], std::max(T[6] * oldIn, T[3]));
                for (int k = k0; k < k1; ++k)
                    if (t->quota[e][k] > thrIn) {
                        det[b] = 1;
                        newIn[b] = t->quota[e][k];
                    }
            }
            if (k1 - k0 > 1) {
                for (int k = k0; k < k1; ++k)
                    if (t->quota[e][k] > T[2] && t->flatSrc[e][b] > T[4] && t->flatIn[e][b] < T[5]) {
                        det[b] = 1;
                        newIn[b] = t->quota[e][k];
                    }
            } else if (b < nb - 1) {
                // A tone alone in a one-band band, its neighbours without excess.
                const bool quietBelow = b == 0 || t->diff[e][b - 1] < 1.0f / T[2];
                const bool quietAbove = t->diff[e][b + 1] < 1.0f / T[2];
                if (t->quota[e][k0] > T[2] && quietBelow && quietAbove) {
                    det[b] = 1;
                    newIn[b] = t->quota[e][k0];
                }
            }
        }
        std::memcpy(t->guideDiff[newG], newDiff, sizeof(newDiff));
        std::memcpy(t->guideIn[newG], newIn, sizeof(newIn));
    }
    if (allowed) {
        for (int b = 0; b + 1 < nb; ++b) {
            bool both = false;
            for (int e = s; e < 4; ++e) both = both || t->detection[e][b];
            bool next = false;
            for (int e = s; e < 4; ++e) next = next || t->detection[e][b + 1];
            if (!both || !next) continue;
            // Judged by energy: the quotas of a line and of its leakage into
            // the next band run to the same ceiling, and on a tie the band
            // that holds the line would go.
            float maxA = -1.0f, maxB = -1.0f;
            int posA = 0, posB = 0;
            for (int e = s; e < 4; ++e) {
                if (t->peakEnergy[e][b] > maxA) maxA = t->peakEnergy[e][b], posA = t->peakChannel[e][b];
                if (t->peakEnergy[e][b + 1] > maxB) maxB = t->peakEnergy[e][b + 1], posB = t->peakChannel[e][b + 1];
            }
            if (posB - posA < 2) {
                const int lose = maxB < maxA ? b + 1 : b;
                for (int e = 0; e < 4; ++e) {
                    t->detection[e][lose] = 0;
                    t->guideDiff[e][lose] = t->guideIn[e][lose] = 0.0f;
                }
            }
        }
    }
    t->addHarmonicFlag = 0;
    for (int b = 0; b < nb; ++b) {
        int f = 0;
        for (int e = s; e < 4; ++e) f |= t->detection[e][b];
        // A new sinusoid waits for a transient, except where the patch is
        // silent all through the coded frame: nothing of the line would sound
        // until a transient came, and a line that swells in brings none.
        const bool silentPatch = t->silentPatch[0][b] && t->silentPatch[1][b];
        if (!allowed && !t->prevFlags[b] && !silentPatch && !lineMovedInFromANeighbour(t, b, nb)) f = 0;
        t->flags[b] = f;
    }
    if (!allowed) dropSpillIntoNeighbours(t, nb);
    for (int b = 0; b < nb; ++b) t->addHarmonicFlag |= t->flags[b];
    std::memset(t->compensation, 0, sizeof(t->compensation));
    if (allowed) {
        auto c = [](float x) { return std::min(2, static_cast<int>(std::floor(std::fabs(sbrLog2(x + 1e-12f)) + 0.5f))); };
        for (int b = 0; b < nb; ++b) {
            if (!t->flags[b]) continue;
            float mx = -1.0f;
            int me = 2, mk = hb[b];
            for (int e = s; e < 4; ++e)
                for (int k = hb[b]; k < hb[b + 1]; ++k)
                    if (t->quota[e][k] > mx) mx = t->quota[e][k], me = e, mk = k;
            const float* d = t->diff[me];
            if (mk == hb[b] && b > 0 && !t->flags[b - 1] && mk > 0 && 0.1f * mx < t->quota[me][mk - 1])
                t->compensation[b - 1] = -c(d[b - 1]);
            if (mk == hb[b + 1] - 1 && b + 1 < nb && !t->flags[b + 1] && mk + 1 < 64 &&
                0.1f * mx < t->quota[me][mk + 1])
                t->compensation[b + 1] = c(d[b + 1]);
            if (b > 0 && b < nb - 1) {
                if (d[b - 1] > 0.0f && 0.75f * d[b] < 1.0f / d[b - 1]) t->compensation[b - 1] = -c(d[b - 1]);
                if (d[b + 1] > 0.0f && 0.75f * d[b] < 1.0f / d[b + 1]) t->compensation[b + 1] = c(d[b + 1]);
            }
        }
    }
    std::memcpy(t->prevFlags, t->flags, sizeof(t->flags));
    std::memcpy(t->guideDiff[0], t->guideDiff[2], sizeof(t->guideDiff[0]));
    std::memcpy(t->guideIn[0], t->guideIn[2], sizeof(t->guideIn[0]));
    for (int b = 0; b < nb; ++b)
        if (!t->flags[b]) t->guideDiff[0][b] = t->guideIn[0][b] = 0.0f;
}

}  // namespace

// Keeps the pointer, so the eight thresholds have to outlive the state.
void sbrTonalityCorrectionInit(SbrTonality* t, const float* thresholds) {
    std::memset(t, 0, sizeof(*t));
    t->thr = thresholds;
}

namespace {

#if !defined(__SSE2__)
// r00, r11, r22, r01r, r01i, r02r, r02i, r12r, r12i of a band's slots
// first .. first + 13 (band: its interleaved complex slots).
void correlate(const float* band, int first, double* r) {
    double r00 = 0, r11 = 0, r22 = 0, r01r = 0, r01i = 0, r02r = 0, r02i = 0, r12r = 0, r12i = 0;
    for (int s = first; s < first + 14; ++s) {
        const float* x0 = band + 2 * s;
        const float* x1 = band + 2 * (s - 1);
        const float* x2 = band + 2 * (s - 2);
        r00 += x0[0] * x0[0] + x0[1] * x0[1];
        r11 += x1[0] * x1[0] + x1[1] * x1[1];
        r22 += x2[0] * x2[0] + x2[1] * x2[1];
        r01r += x0[0] * x1[0] + x0[1] * x1[1];
        r01i += x0[1] * x1[0] - x0[0] * x1[1];
        r02r += x0[0] * x2[0] + x0[1] * x2[1];
        r02i += x0[1] * x2[0] - x0[0] * x2[1];
        r12r += x1[0] * x2[0] + x1[1] * x2[1];
        r12i += x1[1] * x2[0] - x1[0] * x2[1];
    }
    const double all[9] = {r00, r11, r22, r01r, r01i, r02r, r02i, r12r, r12i};
    for (int i = 0; i < 9; ++i) r[i] = all[i];
}
#endif

// The quota of the second-order predictor the sums give (0 where it is not finite).
float quotaOf(const double* r) {
    const double r00 = r[0], r11 = r[1], r22 = r[2], r01r = r[3], r01i = r[4], r02r = r[5], r02i = r[6],
                 r12r = r[7], r12i = r[8];
    const double det = r11 * r22 - 0.999999 * (r12r * r12r + r12i * r12i);
    double a1r = 0, a1i = 0, a0r = 0, a0i = 0;
    if (det != 0.0) {
        a1r = ((r01r * r12r - r01i * r12i) - r02r * r11) / det;
        a1i = ((r01i * r12r + r01r * r12i) - r02i * r11) / det;
    }
    if (r11 != 0.0) {
        a0r = -(r01r + a1r * r12r + a1i * r12i) / r11;
        a0i = -(r01i + a1i * r12r - a1r * r12i) / r11;
    }
    float quota = 0.0f;
    if (r00 != 0.0) {
        double g = -(a0r * r01r + a0i * r01i + a1r * r02r + a1i * r02i) / r00;
        g = std::min(g, static_cast<double>(kMaxPredictionGain));
        quota = static_cast<float>(g / (1.0 - g + 1e-6));
    }
    return std::isfinite(quota) ? quota : 0.0f;
}

}  // namespace

void sbrTonalityQuotas(SbrTonality* t, const float* qmf, int usb) {
    std::memcpy(t->quota[0], t->quota[2], sizeof(t->quota[0]) * 2);
    t->energy[0] = t->energy[2];
    t->energy[1] = t->energy[3];
    std::memcpy(t->channelEnergy[0], t->channelEnergy[2], sizeof(t->channelEnergy[0]) * 2);
    std::memset(t->quota[2], 0, sizeof(t->quota[0]) * 2);
    std::memset(t->channelEnergy[2], 0, sizeof(t->channelEnergy[0]) * 2);
    t->energy[2] = t->energy[3] = 0.0f;
    for (int k = 0; k < usb; ++k) {
        // The frame's two halves: slots 2..15 and 18..31.
        const float* band = qmf + qmfIndex(k, 0);
        double r[2][9];
#if defined(__SSE2__)
        double halves[9][2];
        stream_sbr_x86::correlateHalves(band, halves);
        for (int i = 0; i < 9; ++i) {
            r[0][i] = halves[i][0];
            r[1][i] = halves[i][1];
        }
#else
        correlate(band, 2, r[0]);
        correlate(band, 18, r[1]);
#endif
        for (int e = 2; e < 4; ++e) {
            t->quota[e][k] = quotaOf(r[e - 2]);
            t->energy[e] += static_cast<float>(r[e - 2][0]);
            t->channelEnergy[e][k] = static_cast<float>(r[e - 2][0]);
        }
    }
}

void sbrTonalityCorrection(SbrTonality* t, const SbrBandTables& bands, const SbrFrameInfo& info, int tranPos,
                           int tranFlag) {
    const int border = info.borders[info.numEnv];
    if (t->tranNextFrame) {
        // Set when a transient plus its offset reaches the frame's last border: with border 16,
        // position 13 gives 17 and sets it, position 5 gives 9 and does not.
        t->tranNextFrame = (tranFlag && tranPos + kTranOffset >= border) ? 1 : 0;
    } else if (tranFlag) {
        t->tranNextFrame = tranPos + kTranOffset < border ? 0 : 1;
    }
    invfEstimate(t, bands, t->tranNextFrame);
    missingHarmonicsDetect(t, bands, info, tranPos, tranFlag);
    noiseFloorEstimate(t, bands, info);
    // Copied last, because noiseFloorEstimate compares against the previous frame's modes.
    std::memcpy(t->prevMode, t->mode, sizeof(t->mode));
}
