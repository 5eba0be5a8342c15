// The psychoacoustic model per frame: spectra and tonality of the newest
// frame, partition energies, spreading, partition thresholds, stereo masking
// of channel pairs and the pre-echo control of short windows. It runs one
// frame ahead of the coder, which reads its outputs at the next call.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "block_switching.h"
#include "engine_math.h"
#include "filter_bank.h"
#include "psy_state.h"
#include "psy_vector.h"
#include "talvia_binding.h"

namespace stream_engine {

namespace {

inline float chaosOf(const float* now, const float* before, int from, int to, float lo, float hi) {
    float d = 0.0f, mx = 0.0f;
    if (to > from) psyChaosSums(now + from, before + from, to - from, &d, &mx);
    return psy_lanes::chaosRatio(d, mx, lo, hi);
}

// The psychoacoustic transforms of one slot's block (history + frame).
void psyWindowedSpectrum(PsyModel& m, int c, const float* frame) {
    PsySlot& sl = m.slot[c];
    const TalviaIppFunctions* ipp = talviaIpp();
    static const float kSilentHistory[1024] = {};
    // Only the very first transform of the stream starts from silence; the
    // other slots of that frame take the history their priming left.
    const float* older = m.psyFirstBlock ? kSilentHistory : m.psyHistory[c];
    m.psyFirstBlock = 0;
    // The long window straight from the two halves; the short windows, which
    // span lines 448 .. 1599 of the block, from a copy of that span.
    float x[1152];
    std::memcpy(x, older + 448, sizeof(float) * 576);
    std::memcpy(x + 576, frame, sizeof(float) * 576);
    psyMultiply(older, m.longWindow, 1024, m.work);
    psyMultiply(frame, m.longWindow + 1024, 1024, m.work + 1024);
    std::memcpy(m.psyHistory[c], frame, sizeof(float) * 1024);
    ipp->ippsFFTFwd_RToCCS_32f(m.work, m.fftLongOut, m.fftLong, nullptr);
    // The coder's window is twice this one, so its transform is twice this
    // one wherever doubling commutes with every step. It does with every sum
    // (a sum that falls below the normal range is exact); a product with a
    // twiddle rounds differently only below the normal range or past its top.
    // Samples whose nonzero magnitudes lie in the scalable range, under a
    // window no smaller than 2^-12, keep the block's nonzero values within
    // [2^-60, 2^60], far from both ends; other blocks the coder transforms
    // itself, and a block that began in silence stands for no block of the
    // coder's. Each frame is tested once, as the newer half.
    const bool frameFits = !psyOutsideRange(frame, 1024, kPsyScalableLow, kPsyScalableHigh);
    const bool scalable = older != kSilentHistory && m.historyFits[c] && frameFits;
    m.historyFits[c] = frameFits ? 1 : 0;
    ipp->ippsMDCTFwd_32f_I(m.work, m.mdctLong, nullptr);
    std::memcpy(sl.psyLongMdct, m.work, sizeof sl.psyLongMdct);
    m.longMdctScalable[c] = scalable ? 1 : 0;
    m.longMdctFrame[c] = m.frameCounter;
    for (int w = 0; w < 8; ++w) {
        psyMultiply(x + 128 * w, m.shortWindow, 256, m.work);
        ipp->ippsFFTFwd_RToCCS_32f(m.work, m.fftShortOut[w], m.fftShort, nullptr);
        ipp->ippsMDCTFwd_32f_I(m.work, m.mdctShort, nullptr);
        std::memcpy(sl.psyShortMdct[w], m.work, sizeof sl.psyShortMdct[w]);
    }
}

bool setUp(PsyModel& m) {
    const TalviaIppFunctions* ipp = talviaIpp();
    if (!ipp) return false;
    if (!m.windowsReady) {
        const WindowTables& t = windowTables();
        const float* half = m.settings.sineShortWindows ? t.sineShortHalf.data() : t.kbdShortHalf.data();
        for (int n = 0; n < 1024; ++n) m.longWindow[n] = m.longWindow[2047 - n] = t.kbdLongHalf[n];
        for (int k = 0; k < 128; ++k) m.shortWindow[k] = m.shortWindow[255 - k] = half[k];
        m.windowsReady = 1;
    }
    if (!m.fftLong && ipp->ippsFFTInitAlloc_R_32f(&m.fftLong, 11, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ipp_no_error)
        m.fftLong = nullptr;
    if (!m.fftShort && ipp->ippsFFTInitAlloc_R_32f(&m.fftShort, 8, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ipp_no_error)
        m.fftShort = nullptr;
    if (!m.mdctLong && ipp->ippsMDCTFwdInitAlloc_32f(&m.mdctLong, 2048, ippAlgHintNone) != ipp_no_error) m.mdctLong = nullptr;
    if (!m.mdctShort && ipp->ippsMDCTFwdInitAlloc_32f(&m.mdctShort, 256, ippAlgHintNone) != ipp_no_error)
        m.mdctShort = nullptr;
    return m.fftLong && m.fftShort && m.mdctLong && m.mdctShort;
}

void firstCall(PsyModel& m) {
    for (PsySlot& sl : m.slot) {
        std::memset(&sl, 0, sizeof sl);
        sl.thrPos = 64;
        std::fill(std::begin(sl.chaosLong), std::end(sl.chaosLong), 0.4f);
        std::fill(&sl.chaosShort[0][0], &sl.chaosShort[0][0] + 8 * 128, 0.4f);
        std::fill(std::begin(sl.prevLongThreshold), std::end(sl.prevLongThreshold), 90.0f);
        sl.vbrLevel = 1.0f;
    }
}

// Pairs a band's mid/side flags and the model's noise choices for the coder.
void handOff(PsyModel& m, int slot, int msSlotFlags) {
    const PsySlot& sl = m.slot[slot];
    PsySlotOutput& o = m.output[1 - m.psyParity][slot];
    const PsyLongConfig& L = m.longConfig;
    PsyLongOutput& lo = o.longOut;
    // The bands in use copied, the rest of each record cleared: every record
    // goes through a mask whose first n words are ones, so the copies have a
    // fixed length.
    static constexpr auto kPrefix = [] {
        std::array<uint32_t, 2 * kPsyMaxBands> t{};
        for (int k = 0; k < kPsyMaxBands; ++k) t[k] = ~0u;
        return t;
    }();
    auto keep = [](int n) { return kPrefix.data() + kPsyMaxBands - n; };
    auto take = [](auto& to, const auto& from, const uint32_t* mask) {
        static_assert(sizeof from[0] == 4 && sizeof to >= sizeof from && sizeof from % 16 == 0);
        psyMaskedWords(to, from, mask, static_cast<int>(sizeof from / 4));
    };
    const int nl = std::clamp(static_cast<int>(L.bandCount), 0, kPsyMaxBands);
    const uint32_t* none = keep(0);
    take(lo.threshold, sl.longBandThreshold, keep(nl));
    take(lo.energy, sl.longBandEnergy, keep(nl));
    take(lo.ratio, sl.longBandRatio, keep(nl));
    take(lo.pnsUsed, sl.pnsUsed, keep(nl));
    take(lo.msUsed, sl.msUsedLong, msSlotFlags != 0 ? keep(nl) : none);
    lo.bandWidths = m.longWidths;
    lo.bandCount = L.bandCount;
    const int ns = std::clamp(static_cast<int>(m.shortBandCount), 0, 16);
    for (int w = 0; w < 8; ++w) {
        PsyShortOutput& so = o.shortOut[w];
        take(so.threshold, sl.shortBandThreshold[w], keep(ns));
        take(so.energy, sl.shortBandEnergy[w], keep(ns));
        take(so.ratio, sl.shortBandRatio[w], keep(ns));
        take(so.msUsed, sl.msUsedShort[w], msSlotFlags != 0 ? keep(ns) : none);
        so.bandWidths = m.shortWidths;
        so.bandCount = m.shortBandCount;
    }
    o.shortOut[0].attackWindow = sl.attackWindow;
    o.shortOut[0].groupCount = sl.groupCount;
    for (int g = 0; g < 8; ++g) o.shortOut[0].groupLength[g] = sl.groupLength[g];
}

// LFE: fixed ratios, long windows.
void lfeOutput(PsyModel& m, int slot) {
    PsySlot& sl = m.slot[slot];
    for (int b = 0; b < kPsyMaxBands; ++b) {
        sl.longBandRatio[b] = b < 10 ? 0.004f : 1.0f;
        sl.pnsUsed[b] = 0;
        sl.msUsedLong[b] = 0;
    }
    sl.attackWindow = 0;
    sl.groupCount = 1;
    std::fill(std::begin(sl.groupLength), std::end(sl.groupLength), 0);
    sl.groupLength[0] = 1;
    handOff(m, slot, 0);
    m.output[1 - m.psyParity][slot].longOut.pe = 0.0f;
    m.output[1 - m.psyParity][slot].shortOut[0].pe = 0.0f;
}

// Whether the pair's frames before were coded as mid and side to a gain
// worth a common window: some band of the last frame chosen (kept in its
// second slot until this frame's decision replaces it), and mid/side saving
// at least a fifth of the left/right entropy on average. Two unrelated
// signals (bursts beside a steady tone complex) still see a few bands
// chosen here and there, each saving little; forcing the steady channel into
// short windows for them costs it far more than the pair gains.
bool midSideLastFrame(const PsyModel& m, int second) {
    const PsySlot& sl = m.slot[second];
    if (!(sl.msSavingShare >= 0.2f)) return false;
    for (int b = 0; b < m.longConfig.bandCount && b < kPsyMaxBands; ++b)
        if (sl.msUsedLong[b]) return true;
    return false;
}

// Noise substitution of one slot or pair from the detectors' choices.
void noiseChoices(PsyModel& m, const int* slots, int count, bool shortWished) {
    int flags[2][kPsyMaxBands] = {};
    const bool on = m.settings.pnsEnabled == 1 && !shortWished;
    for (int i = 0; i < count; ++i)
        if (on) pnsDetect(m, slots[i], flags[i]);
    for (int b = 0; b < kPsyMaxBands; ++b) {
        bool use = on && b < m.longConfig.bandCount && m.longConfig.start[b] >= m.pnsStartL;
        for (int i = 0; i < count; ++i) use = use && flags[i][b];
        for (int i = 0; i < count; ++i) m.slot[slots[i]].pnsUsed[b] = use ? 1 : 0;
    }
}

}  // namespace

PsyModel::~PsyModel() {
    const TalviaIppFunctions* ipp = talviaIpp();
    if (!ipp) return;
    if (fftLong) ipp->ippsFFTFree_R_32f(fftLong);
    if (fftShort) ipp->ippsFFTFree_R_32f(fftShort);
    if (mdctLong) ipp->ippsMDCTFwdFree_32f(mdctLong);
    if (mdctShort) ipp->ippsMDCTFwdFree_32f(mdctShort);
}

void psySpectrumTonality(PsyModel& m, int c, const float* frame) {
    PsySlot& sl = m.slot[c];
    const PsySettings& s = m.settings;
    const PsyLongConfig& L = m.longConfig;
    const PsyShortConfig& S = m.shortConfig;
    // 1. Ring of the last three magnitude spectra.
    sl.ringPos += 1024;
    if (sl.ringPos >= 3072) sl.ringPos = 0;
    const int prevPos = sl.ringPos - 1024 < 0 ? 2048 : sl.ringPos - 1024;
    float* now = sl.magnitudeRing + sl.ringPos;
    const float* before = sl.magnitudeRing + prevPos;
    // 2. Transforms.
    psyWindowedSpectrum(m, c, frame);
    // 3. The smoothing starts afresh while the stream is young.
    if (m.frameCounter < 4) {
        std::fill(std::begin(sl.chaosLong), std::end(sl.chaosLong), 0.4f);
        std::fill(&sl.chaosShort[0][0], &sl.chaosShort[0][0] + 8 * 128, 0.4f);
    }
    // 4./5. Newest magnitudes and the signed pseudo-spectrum.
    // The lines past the bandwidth are cleared, so their magnitudes are not
    // formed.
    const int top = std::clamp(m.lineTopL, 0, 1024);
    const int bandEdge = std::clamp(m.bwLineLong, 0, 1024);
    const int formed = std::min(top, bandEdge);
    psyMagnitudes(m.fftLongOut, formed, now);
    std::fill(now + formed, now + 1024, 0.0f);
    std::fill(sl.psyLongMdct + bandEdge, sl.psyLongMdct + 1024, 0.0f);
    psySignedScaled(now, sl.psyLongMdct, s.specScaleLong, top, sl.psySpecLong);
    std::fill(sl.psySpecLong + top, sl.psySpecLong + 1024, 0.0f);
    // 6. Long tonality per band.
    for (int b = 0; b < L.bandCount; ++b) {
        const float e = chaosOf(now, before, L.start[b], L.end[b], s.chaosMinLong, s.chaosMaxLong);
        const float v = e * (1.0f - s.chaosSmoothLong) + s.chaosSmoothLong * sl.chaosLong[L.start[b]];
        psyFill(sl.chaosLong + L.start[b], v, L.end[b] - L.start[b]);
    }
    // 7. Short windows.
    // The partitions' sums of the eight windows are formed together from the
    // lines laid out window by window (slot 0: the previous frame's last
    // window, slot 1 + w: window w), each window's in its own order.
    const float keep = 1.0f - s.chaosSmoothShort;
    const int first = S.partitionCount > 0 ? S.start[0] : 0;
    const int covered = S.partitionCount > 0 ? std::min(S.end[S.partitionCount - 1], 128) : 0;
    float lines[128][kPsyChaosSlots];
    for (int k = 0; k < 128; ++k) lines[k][0] = sl.shortMagnitude[7][k];
    for (int w = 0; w < 8; ++w) psyMagnitudes(m.fftShortOut[w], 128, sl.shortMagnitude[w]);
    psyInterleaveWindows(sl.shortMagnitude, 128, &lines[0][1], kPsyChaosSlots);
    for (int w = 0; w < 8; ++w)
        psySignedScaled(sl.shortMagnitude[w], sl.psyShortMdct[w], s.specScaleShort, 128, sl.psySpecShort[w]);
    float measure[8][kPsyMaxBands];
    for (int j = 0; j < S.partitionCount; ++j) {
        float d[8] = {}, mx[8] = {};
        if (S.end[j] > S.start[j]) psyChaosSumsWindows(lines + S.start[j], S.end[j] - S.start[j], d, mx);
        float e[8];
        psyChaosRatios(d, mx, s.chaosMinShort, s.chaosMaxShort, 8, e);
        for (int w = 0; w < 8; ++w) measure[w][j] = e[w];
    }
    // Each partition's measure spread over its lines, then smoothed line by
    // line towards the window before (window 0: the previous frame's last).
    // Partitions that tile their lines are smoothed one by one from their
    // measure, with no line-by-line copy of it.
    for (int w = 0; w < 8; ++w) {
        const float* olderChaos = sl.chaosShort[w == 0 ? 7 : w - 1];
        if (S.partitionsTile) {
            for (int j = 0; j < S.partitionCount; ++j)
                psySmoothConstant(measure[w][j], olderChaos + S.start[j], keep, s.chaosSmoothShort,
                                  S.end[j] - S.start[j], sl.chaosShort[w] + S.start[j]);
            continue;
        }
        float target[128];
        for (int j = 0; j < S.partitionCount; ++j)
            for (int k = S.start[j]; k < S.end[j]; ++k) target[k] = measure[w][j];
        if (covered > first)
            psySmooth(target + first, olderChaos + first, keep, s.chaosSmoothShort, covered - first,
                      sl.chaosShort[w] + first);
    }
    // 8. Long and short tonality limit each other.
    const int hiShort = std::min((top + 7) / 8, 128);
    const int loShort = std::max(m.line3107L / 8, 0);
    float windowMean[128];
    if (hiShort > loShort) psyWindowMeans(sl.chaosShort, loShort, hiShort, windowMean);
    for (int j = loShort; j < hiShort; ++j) {
        const float a = windowMean[j];
        float* line = sl.chaosLong + 8 * j;
        const int n = std::min(top - 8 * j, 8);
        if (n == 8) {
            for (int i = 0; i < 8; ++i) line[i] = std::min(line[i], a);
        } else {
            for (int i = 0; i < n; ++i) line[i] = std::min(line[i], a);
        }
    }
    for (int k = 0; k < std::min(m.line200, 1024); ++k) sl.chaosLong[k] = 0.05f;
    for (int j = 0; j < std::min(m.line3107S, 128); ++j) {
        float a = 0.0f;
        for (int k = 8 * j; k < 8 * j + 8; ++k) a += sl.chaosLong[k];
        a /= 8.0f;
        for (int w = 0; w < 8; ++w) sl.chaosShort[w][j] = std::min(sl.chaosShort[w][j], a);
    }
    // 9. Optional tonal mid range.
    if (s.psyTuningFlag2 == 1) {
        for (int k = m.line600L + 1; k < std::min(m.line4000L, 1024); ++k) sl.chaosLong[k] = 0.05f;
        for (int w = 0; w < 8; ++w)
            for (int k = m.line600S + 1; k < std::min(m.line4000S, 128); ++k) sl.chaosShort[w][k] = 0.05f;
    }
}

void psyBandEnergies(PsyModel& m, int c) {
    PsySlot& sl = m.slot[c];
    const PsyLongConfig& L = m.longConfig;
    const PsyShortConfig& S = m.shortConfig;
    for (int b = 0; b < L.bandCount; ++b) {
        float e = 0.0f, ce = 0.0f;
        psySumAndWeighted(sl.psySpecLong + L.start[b], sl.chaosLong + L.start[b], L.end[b] - L.start[b], &e, &ce);
        sl.psyBandEnergy[b] = e;
        sl.bandChaosEnergy[b] = ce;
    }
    // The eight windows' sums of a partition are formed together.
    float power[128][8], chaos[128][8];
    psyInterleaveWindows(sl.psySpecShort, 128, power);
    psyInterleaveWindows(sl.chaosShort, 128, chaos);
    for (int j = 0; j < S.partitionCount; ++j) {
        float e[8], ce[8];
        psySumAndWeightedWindows(power + S.start[j], chaos + S.start[j], S.end[j] - S.start[j], e, ce);
        for (int w = 0; w < 8; ++w) {
            sl.shortEnergy[w][j] = S.invWidth[j] * e[w];
            sl.shortChaosEnergy[w][j] = S.invWidth[j] * ce[w];
        }
    }
}

namespace {

// Mid and side take energies only; the mid's chaos energy mixes the channels'.
void midSideEnergies(PsyModel& m, int left, int right, int mid, int side) {
    const PsyLongConfig& L = m.longConfig;
    const PsyShortConfig& S = m.shortConfig;
    PsySlot& l = m.slot[left];
    PsySlot& r = m.slot[right];
    for (int slot : {mid, side}) {
        PsySlot& sl = m.slot[slot];
        for (int b = 0; b < L.bandCount; ++b) sl.psyBandEnergy[b] = psySum(sl.psySpecLong + L.start[b], L.end[b] - L.start[b]);
        // The pair form's plain sums are psySum's; the weighted ones go unused.
        float power[128][8];
        psyInterleaveWindows(sl.psySpecShort, 128, power);
        for (int j = 0; j < S.partitionCount; ++j) {
            float e[8], unused[8];
            psySumAndWeightedWindows(power + S.start[j], power + S.start[j], S.end[j] - S.start[j], e, unused);
            for (int w = 0; w < 8; ++w) sl.shortEnergy[w][j] = S.invWidth[j] * e[w];
        }
    }
    PsySlot& mi = m.slot[mid];
    for (int b = 0; b < L.bandCount; ++b)
        mi.bandChaosEnergy[b] = m.settings.vbrEnabled ? std::min(l.bandChaosEnergy[b], r.bandChaosEnergy[b])
                                                      : 0.5f * (l.bandChaosEnergy[b] + r.bandChaosEnergy[b]);
    for (int w = 0; w < 8; ++w)
        for (int j = 0; j < S.partitionCount; ++j)
            mi.shortChaosEnergy[w][j] = 0.5f * (l.shortChaosEnergy[w][j] + r.shortChaosEnergy[w][j]);
}

// Entry of the tonality step ct / ecb in a table of 2048; an empty or not
// finite step reads entry 0.
inline int toneEntry(float ct, float ecb) {
    if (!(ecb > 0.0f)) return 0;
    const float v = ct / ecb * 4096.0f;
    if (!(v >= 0.0f)) return 0;
    if (v < 2047.0f) return static_cast<int>(v);
    return v <= std::numeric_limits<float>::max() ? 2047 : 0;
}

}  // namespace

namespace {

// The short windows share their partitions' spreading rows: the eight
// windows' sums of a partition are formed together, each in its own order.
void shortSpreading(const PsyModel& m, PsySlot& sl) {
    const PsyShortConfig& S = m.shortConfig;
    float energy[kPsyMaxBands][8], chaos[kPsyMaxBands][8];
    psyInterleaveWindows(sl.shortEnergy, S.partitionCount, energy);
    psyInterleaveWindows(sl.shortChaosEnergy, S.partitionCount, chaos);
    for (int j = 0; j < S.partitionCount; ++j) {
        float ecb[8], ct[8];
        const int first = S.spreadFirst[j];
        psyDotPairLanes<8>(energy + first, chaos + first, S.spread[j] + first, S.spreadCount[j], ecb, ct);
        int32_t entry[8];
        psyToneEntries(ct, ecb, 8, entry);
        for (int w = 0; w < 8; ++w) {
            sl.shortSpreadEnergy[w][j] = ecb[w] * S.spreadNorm[j];
            sl.shortToneFactor[w][j] = S.toneRatio[entry[w]];
        }
    }
}

// A long band's spread energy and its factors from the tonality step's
// table entry.
void longTonality(const PsyModel& m, PsySlot& sl, int b, float ecb, int entry) {
    const PsyLongConfig& L = m.longConfig;
    sl.spreadEnergy[b] = ecb * L.spreadNorm[b];
    sl.toneFactor[b] = L.toneRatio[entry];
    if (m.settings.pnsEnabled) sl.noiseToneFactor[b] = L.noiseToneRatio[entry];
}

}  // namespace

void psySpreading(PsyModel& m, int c) {
    PsySlot& sl = m.slot[c];
    const PsyLongConfig& L = m.longConfig;
    for (int b = 0; b < L.bandCount; ++b) {
        float ecb = 0.0f, ct = 0.0f;
        const int first = L.spreadFirst[b];
        psyDotPair(sl.psyBandEnergy + first, sl.bandChaosEnergy + first, L.spread[b] + first, L.spreadCount[b], &ecb, &ct);
        longTonality(m, sl, b, ecb, toneEntry(ct, ecb));
    }
    shortSpreading(m, sl);
}

namespace {

// psySpreading of a pair's left, right and mid slots, and the side's
// spreading: the side signal has no tonality of its own, it spreads its
// energy and takes the mid's factors (its tonality sums, formed with the
// others', go unused). The four slots' long bands are spread together, one
// slot per register lane.
void pairSpreading(PsyModel& m, int left, int right, int mid, int side) {
    const PsyLongConfig& L = m.longConfig;
    const PsyShortConfig& S = m.shortConfig;
    PsySlot* slots[4] = {&m.slot[left], &m.slot[right], &m.slot[mid], &m.slot[side]};
    float energy[kPsyMaxBands][4], chaos[kPsyMaxBands][4];
    for (int b = 0; b < L.bandCount; ++b)
        for (int i = 0; i < 4; ++i) {
            energy[b][i] = slots[i]->psyBandEnergy[b];
            chaos[b][i] = i < 3 ? slots[i]->bandChaosEnergy[b] : 0.0f;
        }
    for (int b = 0; b < L.bandCount; ++b) {
        float ecb[4], ct[4];
        const int first = L.spreadFirst[b];
        psyDotPairLanes<4>(energy + first, chaos + first, L.spread[b] + first, L.spreadCount[b], ecb, ct);
        int32_t entry[4];
        psyToneEntries(ct, ecb, 4, entry);
        for (int i = 0; i < 3; ++i) longTonality(m, *slots[i], b, ecb[i], entry[i]);
        slots[3]->spreadEnergy[b] = ecb[3] * L.spreadNorm[b];
    }
    for (int i = 0; i < 3; ++i) shortSpreading(m, *slots[i]);
    PsySlot& sd = *slots[3];
    const PsySlot& mi = *slots[2];
    float shortEnergy[kPsyMaxBands][8];
    psyInterleaveWindows(sd.shortEnergy, S.partitionCount, shortEnergy);
    for (int j = 0; j < S.partitionCount; ++j) {
        // The pair form's first sums are psyDot's; its second ones go unused.
        float ecb[8], unused[8];
        const int first = S.spreadFirst[j];
        psyDotPairLanes<8>(shortEnergy + first, shortEnergy + first, S.spread[j] + first, S.spreadCount[j], ecb, unused);
        for (int w = 0; w < 8; ++w) sd.shortSpreadEnergy[w][j] = ecb[w] * S.spreadNorm[j];
    }
    std::memcpy(sd.toneFactor, mi.toneFactor, sizeof sd.toneFactor);
    std::memcpy(sd.noiseToneFactor, mi.noiseToneFactor, sizeof sd.noiseToneFactor);
    std::memcpy(sd.shortToneFactor, mi.shortToneFactor, sizeof sd.shortToneFactor);
}

}  // namespace

void psyPartitionThresholds(PsyModel& m, int c) {
    PsySlot& sl = m.slot[c];
    sl.thrPos += 64;
    if (sl.thrPos >= 128) sl.thrPos = 0;
    const int nl = m.longConfig.bandCount;
    psyMultiply(sl.spreadEnergy, sl.toneFactor, nl, sl.partThreshold + sl.thrPos);
    if (m.settings.pnsEnabled) psyMultiply(sl.spreadEnergy, sl.noiseToneFactor, nl, sl.partNoiseThreshold + sl.thrPos);
    for (int w = 0; w < 8; ++w)
        psyMultiply(sl.shortSpreadEnergy[w], sl.shortToneFactor[w], m.shortConfig.partitionCount, sl.shortThreshold[w]);
}

void psyStereoMasking(PsyModel& m, int left, int right, int mid, int side) {
    PsySlot& L = m.slot[left];
    PsySlot& R = m.slot[right];
    PsySlot& M = m.slot[mid];
    PsySlot& S = m.slot[side];
    psyMaskPairs(R.partThreshold + R.thrPos, L.partThreshold + L.thrPos, M.partThreshold + M.thrPos,
                 S.partThreshold + S.thrPos, R.spreadEnergy, L.spreadEnergy, M.spreadEnergy, S.spreadEnergy,
                 m.longConfig.stereoMaskingFactor, m.settings.stereoRatioLong, m.longConfig.bandCount);
    for (int w = 0; w < 8; ++w)
        psyMaskPairs(R.shortThreshold[w], L.shortThreshold[w], M.shortThreshold[w], S.shortThreshold[w],
                     R.shortSpreadEnergy[w], L.shortSpreadEnergy[w], M.shortSpreadEnergy[w], S.shortSpreadEnergy[w],
                     m.shortConfig.stereoMaskingFactor, m.settings.stereoRatioShort, m.shortConfig.partitionCount);
}

void psyShortPreEcho(PsyModel& m, int c) {
    PsySlot& sl = m.slot[c];
    const PsyShortConfig& S = m.shortConfig;
    const int n = S.partitionCount;
    psyMinThenMax(sl.lastShortThreshold, sl.shortThreshold[0], S.partQuiet, n, sl.shortFinalThreshold[0]);
    std::memcpy(sl.lastShortThreshold, sl.shortThreshold[7], sizeof sl.lastShortThreshold);
    for (int w = 1; w < 8; ++w)
        psyMinThenMax(sl.shortThreshold[w - 1], sl.shortThreshold[w], S.partQuiet, n, sl.shortFinalThreshold[w]);
}

const PsySlotOutput& psyCoderOutput(const PsyModel& m, int slot) { return m.output[m.psyParity][slot]; }

void psyCopyToCoderHalf(PsyModel& m) {
    std::memcpy(m.output[m.psyParity], m.output[1 - m.psyParity], sizeof m.output[0]);
}

const float* psyPreviousLongMdct(const PsyModel& m, int slot) {
    if (slot < 0 || slot >= kPsySlots || !m.longMdctScalable[slot] || m.longMdctFrame[slot] != m.frameCounter - 1)
        return nullptr;
    return m.slot[slot].psyLongMdct;
}

void psyPrime(PsyModel& m, int slot, const float* frame, float transientRatio) {
    if (slot < 0 || slot >= kPsySlots) return;
    transientReset(m.detector[slot], transientRatio);
    m.historyFits[slot] = 0;
    if (frame)
        std::memcpy(m.psyHistory[slot], frame, sizeof m.psyHistory[slot]);
    else
        std::memset(m.psyHistory[slot], 0, sizeof m.psyHistory[slot]);
}

namespace {

// The spectra of the slot squared in place: from here on they are powers.
void squareSpectra(PsySlot& p) {
    psyMultiply(p.psySpecLong, p.psySpecLong, 1024, p.psySpecLong);
    psyMultiply(&p.psySpecShort[0][0], &p.psySpecShort[0][0], 8 * 128, &p.psySpecShort[0][0]);
}

}  // namespace

void psyAnalyse(PsyModel& m, const StreamElementRecord* elements, int channels, const float* const* newest,
                int* blockWish, const float* const* coderInput) {
    static const float kSilence[1024] = {};
    if (!m.psyReady) {
        firstCall(m);
        if (!psyInit(m.coreRate, m)) return;
    }
    if (!setUp(m)) return;
    const int n = channels;
    const bool transientSwitching = m.settings.transientSwitching != 0;
    for (int i = 0; i < kPsySlots; ++i) m.slot[i].analysed = 0;
    auto frameOf = [&](int c) {
        const float* f = newest ? newest[c] : nullptr;
        return f ? f : kSilence;
    };
    auto coderOf = [&](int c) {
        const float* f = coderInput ? coderInput[c] : nullptr;
        return f ? f : kSilence;
    };
    int wish[kPsySlots] = {};
    for (int c = 0; c < n; ++c) {
        const StreamElementRecord& e = elements[c];
        if (!e.present) continue;
        if (e.isPair && e.isLeading && e.partner < n && !m.slot[c].analysed) {
            const int f = e.partner, mid = c + n, side = f + n;
            for (int s : {c, f, mid, side}) m.slot[s].analysed = 1;
            transientDetectPair(m.detector[c], frameOf(c), m.detector[f], frameOf(f));
            if (transientSwitching)
                wish[c] = wish[f] = (m.detector[c].blockRequest == 2 || m.detector[f].blockRequest == 2) ? 2 : 0;
            psySpectrumTonality(m, c, frameOf(c));
            psySpectrumTonality(m, f, frameOf(f));
            PsySlot& L = m.slot[c];
            PsySlot& R = m.slot[f];
            PsySlot& M = m.slot[mid];
            PsySlot& S = m.slot[side];
            for (PsySlot* ms : {&M, &S}) {
                ms->ringPos += 1024;
                if (ms->ringPos >= 3072) ms->ringPos = 0;
            }
            // Mid and side from the signed spectra, and every spectrum as power
            // (the channels' squared in the same pass).
            psyMidSideSquares(L.psySpecLong, R.psySpecLong, 1024, M.psySpecLong, S.psySpecLong);
            psyMidSideSquares(&L.psySpecShort[0][0], &R.psySpecShort[0][0], 1024, &M.psySpecShort[0][0],
                              &S.psySpecShort[0][0]);
            psyBandEnergies(m, c);
            psyBandEnergies(m, f);
            midSideEnergies(m, c, f, mid, side);
            pairSpreading(m, c, f, mid, side);
            for (int s : {c, f, mid, side}) psyPartitionThresholds(m, s);
            psyStereoMasking(m, c, f, mid, side);
            for (int s : {c, f, mid, side}) psyShortPreEcho(m, s);
            if (!transientSwitching) {
                wish[c] = peSwitchDetect(m, c);
                wish[f] = peSwitchDetect(m, f);
            }
            // A pair that the last frames coded as mid and side switches
            // together: mid/side needs a common window. Two unrelated
            // signals (a burst beside a steady tone) were coded left and right;
            // each takes its own wish, or every burst would cost the steady
            // channel a frame of short windows for nothing.
            if ((wish[c] == 2 || wish[f] == 2) && midSideLastFrame(m, f)) wish[c] = wish[f] = 2;
            psyGroupPair(m, c, f, mid, side);
            psyBandThresholds(m, c, 0, coderOf(c));
            psyBandThresholds(m, f, 0, coderOf(f));
            psyBandThresholds(m, mid, 1, coderOf(c));
            psyBandThresholds(m, side, 1, coderOf(f));
            const int pair[2] = {c, f};
            noiseChoices(m, pair, 2, wish[c] == 2 || wish[f] == 2);
            psyMsDecision(m, c, f, mid, side);
            for (int s : {c, f, mid, side}) handOff(m, s, s == f);
            PsySlotOutput* out = m.output[1 - m.psyParity];
            const int32_t* ms = R.msUsedLong;
            out[c].longOut.pe = psyPerceptualEntropy(m, c, mid, ms);
            out[f].longOut.pe = psyPerceptualEntropy(m, f, side, ms);
            out[c].shortOut[0].pe = psyShortEntropy(m, c, mid, R.msUsedShort);
            out[f].shortOut[0].pe = psyShortEntropy(m, f, side, R.msUsedShort);
            out[mid].longOut.pe = psyPerceptualEntropy(m, mid, mid, nullptr);
            out[side].longOut.pe = psyPerceptualEntropy(m, side, side, nullptr);
            continue;
        }
        if (m.slot[c].analysed) continue;
        m.slot[c].analysed = 1;
        if (e.isLfe) {
            wish[c] = 0;
            lfeOutput(m, c);
            continue;
        }
        PsySlot& sl = m.slot[c];
        transientDetect(m.detector[c], frameOf(c));
        if (transientSwitching) wish[c] = m.detector[c].blockRequest;
        psySpectrumTonality(m, c, frameOf(c));
        squareSpectra(sl);
        psyBandEnergies(m, c);
        psySpreading(m, c);
        psyPartitionThresholds(m, c);
        psyShortPreEcho(m, c);
        if (!transientSwitching) wish[c] = peSwitchDetect(m, c);
        psyGroupSingle(m, c);
        psyBandThresholds(m, c, 0, coderOf(c));
        const int one[1] = {c};
        noiseChoices(m, one, 1, wish[c] == 2);
        for (int b = 0; b < kPsyMaxBands; ++b) sl.msUsedLong[b] = 0;
        std::memset(sl.msUsedShort, 0, sizeof sl.msUsedShort);
        handOff(m, c, 0);
        PsySlotOutput& o = m.output[1 - m.psyParity][c];
        o.longOut.pe = psyPerceptualEntropy(m, c, c, nullptr);
        o.shortOut[0].pe = psyShortEntropy(m, c, c, nullptr);
    }
    if (blockWish)
        for (int c = 0; c < n; ++c) blockWish[c] = wish[c];
}

}  // namespace stream_engine
