#include "rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine_math.h"
#include "noiseless.h"
#include "quantiser.h"
#include "tns.h"
#include "x86/rate_control_sse2.h"
#include "vmath/vmath.h"

namespace stream_engine {

// The start gain of 180 lies inside the 40 to 200 range that prepareChannel accepts, so the first
// search begins from it unless the signal needs more. The patiences and the memo are not touched
// here.
void RateState::reset() {
    for (int& g : startGain) g = 180;
    for (auto& channel : shortSideBitHistory)
        for (auto& row : channel)
            for (int& v : row) v = 250;
    for (auto& row : longSideBitHistory)
        for (int& v : row) v = 150;
    for (int& v : shortfallHistory) v = 0;
    frameBudgetTotal = 0;
    reservoirFill = 1.0f;
}

// The three numbers are how many rounds in a row may bring no improvement before rateLoopChannel
// leaves mode 1, mode 3 and mode 2, in that order. Complexity 5 gives 4, 3, 1: mode 1 ends at the
// fifth such round. A patience of 0 ends its mode at the first. Complexities outside 0 to 9 take
// the nearest row.
void setPatiences(RateState& rs, int complexity) {
    static const int rows[10][3] = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 2, 1}, {4, 2, 1},
                                    {4, 3, 1}, {6, 3, 2}, {6, 3, 2}, {8, 10, 12}, {64, 32, 32}};
    const int* r = rows[std::clamp(complexity, 0, 9)];
    rs.searchPatience1 = r[0];
    rs.searchPatience2 = r[1];
    rs.searchPatience3 = r[2];
}

// Long frames copy straight through as one group. Short frames need groupCount and groupLength set
// beforehand, and their lines are reordered so that a band of a group is one contiguous run across
// the group's windows.
void layoutBands(ChannelCoding& ch, const float* in) {
    const bool eightShort = ch.windowSequence == 2;
    const int maxSfb = ch.maxSfb;
    if (!eightShort) {
        ch.groupCount = 1;
        ch.groupLength[0] = 1;
        ch.bandCount = maxSfb;
        for (int b = 0; b <= maxSfb; ++b) ch.bandOffset[b] = ch.swbOffset[b];
        std::memcpy(ch.spectrum, in, sizeof(float) * 1024);
        for (int k = ch.bandOffset[maxSfb]; k < 1024; ++k) ch.spectrum[k] = 0.0f;
    } else {
        int pos = 0, band = 0, window = 0;
        for (int g = 0; g < ch.groupCount; ++g) {
            for (int b = 0; b < maxSfb; ++b) {
                ch.bandOffset[band++] = pos;
                // With two windows in the group and a band of 4 lines at offset 0, the run is
                // in[0..3] then in[128..131]: one band 8 lines wide.
                for (int w = 0; w < ch.groupLength[g]; ++w)
                    for (int k = ch.swbOffset[b]; k < ch.swbOffset[b + 1]; ++k) ch.spectrum[pos++] = in[128 * (window + w) + k];
            }
            window += ch.groupLength[g];
        }
        ch.bandCount = band;
        ch.bandOffset[band] = pos;
        for (int k = pos; k < 1024; ++k) ch.spectrum[k] = 0.0f;
    }
    for (int b = 0; b < ch.bandCount; ++b) ch.bandWidth[b] = ch.bandOffset[b + 1] - ch.bandOffset[b];
    const int lines = ch.bandOffset[ch.bandCount];
    // The coded lines are rounded up to whole blocks of 32, but the quantiser covers at least 12
    // blocks. 100 lines give codedLines 128 and quantBlockCount 11, and quantizedLines then
    // returns (11 + 1) * 32 = 384. Magnitudes past codedLines therefore have to be 0 while the
    // search runs.
    ch.codedLines = std::min(1024, (lines + 31) / 32 * 32);
    ch.quantBlockCount = std::max(ch.codedLines / 32, 12) - 1;
}

namespace {

constexpr float kStepUp = 1.1387886f;  // 2^0.1875, one amplification step

void signsAndMagnitudes(const float* x, int n, bool dropSmall, int32_t* sign, float* magnitude) {
#if defined(__SSE2__)
    stream_engine_x86::signsAndMagnitudes(x, n, dropSmall, sign, magnitude);
#else
    for (int k = 0; k < n; ++k) {
        float v = x[k];
        if (!std::isfinite(v)) v = 0.0f;
        // The sign is taken after the finite test, so a NaN gets +1, and before small values are
        // dropped, so a dropped line keeps its own sign.
        sign[k] = std::signbit(v) ? -1 : 1;
        const float a = std::fabs(v);
        magnitude[k] = dropSmall && a < 100.0f ? 0.0f : a;
    }
#endif
}

// out = a^(3/4) as sqrt(a sqrt(a)) for the first n lines; returns the
// largest a.
float threeQuarterPower(const float* a, int n, float* out) {
#if defined(__SSE2__)
    // The vector version takes whole groups of four only. codedLines is a multiple of 32, so
    // prepareChannel's call qualifies.
    if (n % 4 == 0) return stream_engine_x86::threeQuarterPower(a, n, out);
#endif
    float top = 0.0f;
    for (int k = 0; k < n; ++k) {
        out[k] = std::sqrt(a[k] * std::sqrt(a[k]));
        top = std::max(top, a[k]);
    }
    return top;
}

// Covers only the dirty marks. The noise cache has its own key, cachedGainOffset, which has to be
// reset separately where the cached noise no longer holds.
void markAllStale(ChannelCoding& ch) {
    for (int b = 0; b < ch.bandCount; ++b) ch.bandDirty[b] = 1;
}

int tnsBits(const ChannelCoding& ch) {
    BitWriter counter;
    // The writer is discarded; only the returned length is wanted.
    return writeTnsData(ch.tns, ch.windowSequence, counter);
}

// The allowed noise of a long TNS band relaxes as its threshold does.
float tnsRelief(const ChannelCoding& ch, const TnsRelief& tns, int b) {
    // Follows the same rule as thresholdToScalefactor, so the two have to change together. A gain
    // of -3 dB gives w = 0.5 and a factor of 10^0.05, about 1.12; 0 dB gives w = 1 and no relief.
    // For an M/S band the smaller w of the pair counts, which is the smaller relief.
    if (ch.windowSequence == 2 || !tns.present || !tns.gainDb) return 1.0f;
    double w = vmath::pow(10.0, tns.gainDb[b] / 10.0);
    if (tns.midSide && tns.midSide[b] && tns.partnerGainDb) w = std::min(w, vmath::pow(10.0, tns.partnerGainDb[b] / 10.0));
    if (b >= tns.band380Hz && b < tns.startBand) return static_cast<float>(vmath::pow(10.0, 0.025));
    if (w > 0 && w < 1) return static_cast<float>(vmath::pow(10.0, 0.1 * w));
    return 1.0f;
}

}  // namespace

int channelBitCeiling(const ChannelCoding& ch, const RateState& rs) {
    // ics_info, global_gain, the tool flags and a share of the pair's
    // ms_used flags come on top of the counted data; a channel's frame may
    // not exceed 6144 bits.
    return 6144 - rs.blockShareBits - tnsBits(ch) - 40 - ch.bandCount;
}

namespace {

// countChannelBits where it stays within the budget; past it, a count that
// is past it too: the spectral bits, then the section bits, left out from
// where the sum already is (the searches only ask whether a gain fits). The
// same books either way.
int countChannelBitsPast(ChannelCoding& ch, bool pnsEnabled, int budget) {
    // With a budget of 1000 and 1200 spectral bits the return is 1200, which is too low as a total
    // but already answers the question. A result within the budget includes all three parts. The
    // noise books are written after the estimate and before the section and scalefactor counts,
    // which read them.
    const int spectral = estimateSpectralBits(ch);
    if (ch.windowSequence != 2 && pnsEnabled)
        for (int b = 0; b < ch.bandCount; ++b)
            if (ch.noiseBand[b]) ch.codebook[b] = kNoiseBook;
    ch.codeCount = 0;
    if (spectral > budget) return spectral;
    const int sectioned = spectral + sectionBitsFor(ch, ch.codebook);
    if (sectioned > budget) return sectioned;
    return sectioned + scalefactorBitsFor(ch, ch.codebook, ch.globalGain, ch.scalefactor);
}

}  // namespace

// With the largest int as budget neither early return can be taken, so this is the full count.
int countChannelBits(ChannelCoding& ch, bool pnsEnabled) {
    return countChannelBitsPast(ch, pnsEnabled, std::numeric_limits<int>::max());
}

// Only ever raises the gain, leaving it in ch.globalGain and the count in ch.quantBits. An
// overflow at the starting gain stands in as a huge bit count, so at least one raise follows.
void raiseGainUntilFits(ChannelCoding& ch, int budget, bool pnsEnabled, QuantMemo* memo) {
    int bits = quantizeChecked(ch, ch.scaledMagnitude, ch.quantized, memo) ? 10000000
                                                                           : countChannelBitsPast(ch, pnsEnabled, budget);
    int reached = 0;
    while (bits > budget && reached < 500) {
        ch.globalGain += 1;
        reached = std::max(reached, ch.globalGain);
        quantizeSpectrum(ch, ch.scaledMagnitude, ch.quantized, memo);
        bits = countChannelBitsPast(ch, pnsEnabled, budget);
    }
    // A search that gave up keeps the full count of where it stopped (the
    // estimate's cache answers again at the same gain).
    if (bits > budget && reached >= 500) bits = countChannelBits(ch, pnsEnabled);
    ch.quantBits = bits;
}

// Walks by 4 until the budget is crossed, then halves the step down to 1. If 187 is the lowest
// gain that fits, a start at 180 tries 180, 184, 188, 186, 187. If it is 186, the last gain tried
// is 185, which does not fit: the caller must compare the returned bits with the budget and raise
// further.
int searchStartGain(ChannelCoding& ch, RateState& rs, int slot, int budget) {
    int d = std::max(rs.startGain[slot], 0);
    int step = 4, direction = 0, bits = 0;
    bool halving = false;
    // The magnitudes were rebuilt for this frame, so the record of the last quantisation describes
    // other values even where the gain and the arrays match.
    rs.memo.forget();
    for (;;) {
        ch.globalGain = d;
        bits = quantizeChecked(ch, ch.scaledMagnitude, ch.quantized, &rs.memo)
                   ? 1000000
                   : countChannelBitsPast(ch, rs.pnsEnabled, budget);
        // Tested after the evaluation and before the halving, so that the gain reached by the last
        // step of 1 is itself quantised and counted.
        if (step == 1) break;
        if (halving) step /= 2;
        if (bits > budget) {
            if (direction < 0 && !halving) step /= 2, halving = true;
            d += step;
            direction = 1;
            if (d > 255) break;
        } else if (bits == budget) {
            break;
        } else {
            if (direction > 0 && !halving) step /= 2, halving = true;
            d -= step;
            direction = -1;
            if (d <= 0) break;
        }
    }
    // This can differ from ch.globalGain when the walk left its range: 254 still over budget with
    // a step of 4 stores 258. prepareChannel resets a start gain outside 40 to 200 to 40.
    rs.startGain[slot] = d;
    // The last evaluation's full count (nothing changed since it).
    if (bits > budget && bits != 1000000) bits = countChannelBits(ch, rs.pnsEnabled);
    return bits;
}

int finalizeChannelCoding(ChannelCoding& ch, RateState& rs, int slot) {
    // The books come first because both counts below depend on them.
    chooseCodebooks(ch);  // merged books; noise bands take the noise book in long frames
    const int section = sectionBitsFor(ch, ch.codebook);
    const int scalefactors = scalefactorBitsFor(ch, ch.codebook, ch.globalGain, ch.scalefactor);
    ch.codeCount = 0;
    const int side = tnsBits(ch) + section + scalefactors;
    // The newest side-bit count goes in last and the oldest of three drops out. Short frames keep
    // a separate row for each group count from 1 to 8. The history includes the TNS bits; the
    // return value does not.
    slot = std::clamp(slot, 0, kRateSlots - 1);
    int* history = ch.windowSequence == 2 ? rs.shortSideBitHistory[slot][std::clamp(ch.groupCount, 1, 8) - 1]
                                          : rs.longSideBitHistory[slot];
    history[0] = history[1];
    history[1] = history[2];
    history[2] = side;
    return section + scalefactors;
}

// The noise above the mask decides first. At equal sums fewer bits win; otherwise the lower mean
// log, then the lower mean power. At equal sums, 1000 bits against a best of 950 still wins with a
// mean log of -1.2 against -1.0. A best sum of 0 is replaced by any later state that also reaches
// 0.
int isBetterQuantization(double bestMeanDb, double bestSum, double curMeanDb, double curSum, double curMeanLog,
                         double bestMeanLog, int curBits, int bestBits) {
    if (bestSum == 0.0) return curSum <= 0.0;
    if (curSum < bestSum) return 1;
    if (curSum > bestSum) return 0;
    if (curBits < bestBits) return 1;
    if (curMeanLog < bestMeanLog) return 1;
    if (curMeanLog > bestMeanLog) return 0;
    return curMeanDb < bestMeanDb;
}

// Returns the largest magnitude before the 3/4 power; 0 means silence, and the caller skips the
// search. With joint set, the energies per line, invAllowed, the start gain and the first
// amplifications are not computed here. The order matters: noise bands are cleared before
// magnitudes are taken, and peaks are taken before amplification.
float prepareChannel(ChannelCoding& ch, RateState& rs, int slot, const TnsRelief& tns, float* absSpectrum,
                     float* invAllowed, bool joint) {
    constexpr float kMostNoisePerEnergy = 0.5f;
    const bool eightShort = ch.windowSequence == 2;
    if (!joint) ch.searchMode = 1;
    const int n = ch.maxSfb;
    if (!joint && eightShort) {
        // Band energies of the windows summed per window group.
        float grouped[kMaxBands] = {};
        int w0 = 0;
        // The sum for group g lands at g * n + b, the index layoutBands gives that band, so later
        // loops can use one band number for energies and offsets alike.
        for (int g = 0; g < ch.groupCount; ++g) {
            for (int b = 0; b < n; ++b) {
                float e = 0.0f;
                for (int w = w0; w < w0 + ch.groupLength[g] && w < 8; ++w) e += ch.bandEnergy[w * n + b];
                grouped[g * n + b] = e;
            }
            w0 += ch.groupLength[g];
        }
        std::memcpy(ch.bandEnergy, grouped, sizeof grouped);
    }
    // Runs over the whole arrays, not just this frame's bands, so nothing survives from a frame
    // that had more.
    for (int b = 0; b < kMaxBands; ++b) {
        ch.scalefactor[b] = 0;
        ch.codebook[b] = 0;
        ch.noiseBand[b] = 0;
    }
    if (!eightShort && rs.pnsEnabled)
        for (int b = 0; b < ch.bandCount; ++b) {
            if (!ch.pnsBand[b]) continue;
            float e = 0.0f;
            if (joint) {
                e = ch.bandEnergy[b];
            } else {
                for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) e += ch.spectrum[k] * ch.spectrum[k];
            }
            if (!(e > 0.0f) || !std::isfinite(e)) continue;
            ch.noiseBand[b] = 1;
            const float l = static_cast<float>(fastLn(static_cast<float>(e + 1e-60)));
            // Both forms are 90 plus twice the base-2 log of the energy, rounded: an energy of
            // 1024 gives about 110. Below an energy of 1 they part: 0.25 gives about 87 in the
            // joint case, while the other holds at 90.
            ch.noiseEnergy[b] = joint ? 90 + static_cast<int>(2.0 * l / fastLn(2.0f) + 0.5)
                                      : 90 + static_cast<int>(2.885390043258667 * std::max(l, 0.0f) + 0.5);
            // The band is carried by its noise energy alone, so its lines have to quantise to 0.
            for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) ch.spectrum[k] = 0.0f;
        }
    // Signs (the sign bit: -0.0 counts as negative) and magnitudes; a
    // non-finite value codes as silence.
    const int lines = ch.codedLines;
    // At low constant rates, magnitudes under 100 become 0 before the power is taken, except in
    // bands whose marker is 5.
    const bool dropSmall = !rs.vbrEnabled && rs.targetBitRate <= 128000;
    for (int b = 0; b < ch.bandCount; ++b) {
        const int lo = ch.bandOffset[b];
        signsAndMagnitudes(ch.spectrum + lo, ch.bandOffset[b + 1] - lo, dropSmall && ch.msMarker[b] != 5,
                           ch.lineSign + lo, absSpectrum + lo);
    }
    // Only lines inside bands were written above. The rest, up to the rounded-up codedLines and
    // beyond, would otherwise keep values from an earlier frame.
    const int coded = std::clamp(ch.bandOffset[ch.bandCount], 0, 1024);
    std::fill(ch.lineSign + coded, ch.lineSign + 1024, 1);
    std::fill(absSpectrum + coded, absSpectrum + 1024, 0.0f);
    const float maxAbs = threeQuarterPower(absSpectrum, lines, ch.scaledMagnitude);  // |x|^(3/4)
    std::fill(ch.scaledMagnitude + lines, ch.scaledMagnitude + 1024, 0.0f);
    if (!joint) {
        for (int b = 0; b < ch.bandCount; ++b) {
            const float width = static_cast<float>(std::max(ch.bandWidth[b], 1));
            // Energy becomes a mean per line, the unit measureNoise uses when it divides the error
            // by the band width. The width is held to at least 1 to avoid dividing by 0.
            ch.bandEnergy[b] = finiteOr(ch.bandEnergy[b] / width, 0.0f);
        }
        // A fixed mask (the LFE's) is a share of each band's own energy. A
        // band far below the loudest (a low tone's leakage, 60 to 90 dB
        // down) would be held to noise no one hears beside that tone, at
        // some 200 bits a frame: no band's allowance lies more than 60 dB
        // below the loudest band's energy.
        float floorNoise = 0.0f;
        if (rs.fixedMask[slot])
            for (int b = 0; b < ch.bandCount; ++b) floorNoise = std::max(floorNoise, ch.bandEnergy[b] * 1e-6f);
        for (int b = 0; b < ch.bandCount; ++b) {
            const float e = ch.bandEnergy[b];
            // A band may take at most half its energy as noise: were its
            // whole energy allowed, coding it as zeros would count as
            // within its allowance and the search would leave holes in the
            // spectrum wherever bits are short.
            const float ratio = std::min(finiteOr(ch.bandRatio[b], 1.0f), kMostNoisePerEnergy);
            // A band energy of 1000 with ratio 0.01 and no relief allows 10; ratio 0.9 is capped
            // and allows 500; ratio 0.0001 is lifted to a thousandth of the energy, 1. A band with
            // nothing allowed gets an inverse of 0, so measureNoise reports 0 for it and it never
            // counts as above its mask.
            const float allowed = std::max(std::max(e * ratio, 0.001f * e) * tnsRelief(ch, tns, b), floorNoise);
            invAllowed[b] = allowed > 0.0f && std::isfinite(allowed) ? 1.0f / allowed : 0.0f;
        }
    }
    if (maxAbs > 0.0f) {
        // The smallest gain that brings the largest value down to about 8192. One gain step scales
        // by 2^-0.1875, hence the factor 5.333 = 1 / 0.1875 on the base-2 log. A peak of 2^20
        // becomes 2^15, four times too large: 2 * 5.333 rounds up to 11, and 2^15 * 2^(-0.1875 *
        // 11) is about 7845.
        const float top = vmath::pow(maxAbs, 0.75f) / 8192.0f;
        int g0 = static_cast<int>(std::ceil(fastLn(top) * 1.442695f * 5.333333333333333));
        g0 = std::max(g0, 0);
        ch.globalGain = g0;
        if (!joint) {
            rs.startGain[slot] = std::max(rs.startGain[slot], g0);
            if (rs.startGain[slot] > 200 || rs.startGain[slot] < 40) rs.startGain[slot] = 40;
        }
    }
    // No real gain or difference equals -32767, so what was cached for the last frame cannot be
    // taken for this one.
    ch.bookCacheGain = -32767;
    for (int b = 0; b < ch.bandCount; ++b) {
        ch.cachedGainOffset[b] = -32767;
        ch.bandDirty[b] = 1;
        // Taken before thresholdToScalefactor scales the magnitudes: quantizeChecked adds the
        // amplification itself through gain minus scalefactor, and an amplified peak would count
        // it twice.
        const float peak = largestMagnitude(ch.scaledMagnitude + ch.bandOffset[b], ch.bandWidth[b]);
        ch.bandPeak[b] = peak;
        ch.bandActive[b] = peak > 0.0f;
    }
    if (!joint && !(rs.vbrEnabled && rs.vbrExtended && eightShort))
        thresholdToScalefactor(ch, ch.bandThreshold, tns, rs.sbrEnabled || rs.psEnabled, ch.scaledMagnitude);
    return maxAbs;
}

namespace {

// Stream scalefactors from amplifications: zero bands repeat their
// neighbour, every value stays within the 8-bit field, and the global gain
// is the first coded band's value.
void toStreamScalefactors(ChannelCoding& ch) {
    // Amplifying a band makes its step finer, so its stream value falls: gain 60 with
    // amplification 5 gives 155, with 6 gives 154. The lines must already be quantised, since the
    // zero test reads them. Working upwards lets a run of zero bands all take the value before the
    // run, at no cost in differences.
    const int g = ch.globalGain;
    for (int b = 0; b < ch.bandCount; ++b) ch.scalefactor[b] = std::clamp(g - ch.scalefactor[b] + 100, 0, 255);
    for (int b = 1; b < ch.bandCount; ++b)
        if (allZero(ch.quantized + ch.bandOffset[b], ch.bandOffset[b + 1] - ch.bandOffset[b]))
            ch.scalefactor[b] = ch.scalefactor[b - 1];
    // Provisional: firstCodedGain moves it once the codebooks are known.
    ch.globalGain = ch.bandCount > 0 ? ch.scalefactor[0] : 100;
}

// Books 1 to 11 are the ones with coded lines; leading zero bands send no scalefactor. With no
// such band the gain stays as it was.
void firstCodedGain(ChannelCoding& ch) {
    for (int b = 0; b < ch.bandCount; ++b)
        if (ch.codebook[b] >= 1 && ch.codebook[b] <= 11) {
            ch.globalGain = ch.scalefactor[b];
            return;
        }
}

}  // namespace

// Leaves signed values in ch.quantized and their magnitudes beside them. The search and
// measureNoise expect unsigned values there, so this comes after the search, and no memo is passed
// because its record would not match the signed output.
void quantizeFinal(ChannelCoding& ch, const float* m) {
    quantizeSpectrum(ch, m, ch.quantized);
    const int lines = std::clamp(ch.codedLines, 0, 1024);
    int k = 0;
#if defined(__SSE2__)
    k = lines & ~3;
    stream_engine_x86::signedWithin(ch.quantized, ch.lineSign, k, kMaxQuant, ch.quantizedMagnitude, ch.quantized);
#endif
    for (; k < lines; ++k) {
        const int q = std::min(ch.quantized[k], kMaxQuant);
        ch.quantizedMagnitude[k] = q;
        ch.quantized[k] = q * ch.lineSign[k];
    }
    std::fill(ch.quantizedMagnitude + lines, ch.quantizedMagnitude + 1024, 0);
    std::fill(ch.quantized + lines, ch.quantized + 1024, 0);
}

void smoothScalefactors(ChannelCoding& ch, float w, int32_t* copy, float* magnitudes) {
    const int bands = ch.bandCount;
    int32_t orig[kMaxBands];
    std::copy(ch.scalefactor, ch.scalefactor + bands, orig);
    for (int b = 1; b < bands; ++b) {
        // A one-step difference is not worth its bits; the band is not
        // rescaled for it.
        if (std::abs(ch.scalefactor[b] - ch.scalefactor[b - 1]) == 1) ch.scalefactor[b] = ch.scalefactor[b - 1];
        const int next = b + 1 < bands ? b + 1 : b;
        if (ch.codebook[b - 1] < 13 && ch.codebook[b] < 13 && ch.codebook[next] < 13) {
            int v = b + 1 < bands ? static_cast<int>(w * (orig[b - 1] + orig[b + 1]) * 0.5f + (1.0f - w) * orig[b])
                                  : static_cast<int>(w * orig[b - 1] + (1.0f - w) * orig[b]);
            // The gain stays where the search left it, so a band made finer
            // must keep its peak within the escape range; past it the
            // quantiser clips the band and its level drops.
            while (v > orig[b] && static_cast<double>(gainDown(ch.globalGain - v)) * ch.bandPeak[b] > kMaxQuant) --v;
            ch.scalefactor[b] = v;
            if (copy) copy[b] = v;
            if (v != orig[b]) scaleBand(ch, magnitudes, b, gainUp(v - orig[b]));
        }
    }
}

void finishChannel(ChannelCoding& ch, RateState& rs, int slot, float* m) {
    const int internalGain = ch.globalGain;
    toStreamScalefactors(ch);
    finalizeChannelCoding(ch, rs, slot);
    // Coded differences beyond the codebook's reach: the lower stream
    // scalefactor rises and the band is quantised again at the search's gain.
    for (int pass = 0; pass < 8 && sfDeltaLimit(ch, m, true, ch.bandDirty); ++pass) {
        const int coded = ch.globalGain;
        ch.globalGain = internalGain;
        quantizeFinal(ch, m);
        ch.globalGain = coded;
        finalizeChannelCoding(ch, rs, slot);
    }
    firstCodedGain(ch);
    // The search counts with an estimate and may end one gain step below
    // what it counted: a channel whose frame would pass 6144 bits is
    // quantised one step coarser at a time (every coded value moves by the
    // same step, so the coded differences stay).
    const int ceiling = channelBitCeiling(ch, rs);
    int gain = internalGain;
    auto dataBits = [&] {
        return buildCodeList(ch) + sectionBitsFor(ch, ch.codebook) +
               scalefactorBitsFor(ch, ch.codebook, ch.globalGain, ch.scalefactor);
    };
    while (dataBits() > ceiling && gain < 500) {
        ++gain;
        for (int b = 0; b < ch.bandCount; ++b) ch.scalefactor[b] = std::min(ch.scalefactor[b] + 1, 255);
        const int coded = ch.globalGain;
        ch.globalGain = gain;
        quantizeFinal(ch, m);
        ch.globalGain = coded;
        chooseCodebooks(ch);
        firstCodedGain(ch);
    }
}

// Performs one round of amplification and returns whether any band was raised. The callback must
// raise the scalefactor and tell steps about it, since later bands in the same round are judged
// against the raises already made.
bool raiseRound(ChannelCoding& ch, int mode, double sum, int nmr, const ScalefactorSteps& steps, RaiseBand raise,
                void* ctx) {
    const int bands = ch.bandCount;
    bool any = false;
    if (mode == 1) {
        // The average is over the bands above their mask. Noises 3, 1 and 0.5 average 1.5, so only
        // the first is raised; two bands of equal noise raise nothing. With fewer than two such
        // bands the bar is 0.
        const double avg = nmr >= 2 ? sum / nmr : 0.0;
        for (int b = 0; b < bands; ++b) {
            if (!(ch.bandNoise[b] > avg)) continue;
            if (ch.scalefactor[b] + 1 < 59 && steps.belowWithRaise(b)) {
                raise(ctx, b);
                any = true;
            }
        }
    } else if (mode == 2) {
        for (;;) {
            int p = 0;
            for (int b = 1; b < bands; ++b)
                if (ch.bandNoise[b] > ch.bandNoise[p]) p = b;
            if (bands == 0 || !(ch.bandNoise[p] > 0.0f)) break;
            // A band at its limit is struck out and the next worst is tried. Each pass clears one
            // band, so the loop ends; measureNoise rewrites these values in the next round.
            if (ch.scalefactor[p] >= 59) {
                ch.bandNoise[p] = 0.0f;
                continue;
            }
            if (steps.above()) {
                ch.bandNoise[p] = 0.0f;
                break;
            }
            if (steps.belowWithRaise(p)) {
                raise(ctx, p);
                any = true;
            }
            break;
        }
    } else {
        // Worst first, equal values in band order, among the bands above
        // their mask (the others are passed over). The walk stops once the
        // raised noise reaches the target, most often after a few bands:
        // each is picked from those left rather than all sorted first.
        int candidate[kMaxBands];
        float pending[kMaxBands];  // 0 once picked
        int above = 0;
        for (int b = 0; b < bands; ++b) {
            if (!(ch.bandNoise[b] > 0.0f)) continue;
            candidate[above] = b;
            pending[above++] = ch.bandNoise[b];
        }
        // Noises 2, 2, 2, 2, 1 sum to 9, so the target is 3 and two raises reach it. Bands that
        // cannot be raised add nothing towards it.
        const double target = std::sqrt(std::max(sum, 0.0));
        double acc = 0.0;
        for (;;) {
            int pick = -1;
            float top = 0.0f;
            for (int i = 0; i < above; ++i)
                if (pending[i] > top) top = pending[i], pick = i;
            if (pick < 0) break;
            pending[pick] = 0.0f;
            const int b = candidate[pick];
            if (!(ch.scalefactor[b] + 1 < 60 && steps.belowWithRaise(b))) continue;
            raise(ctx, b);
            any = true;
            acc += ch.bandNoise[b];
            if (acc >= target) break;
        }
    }
    return any;
}

void rateLoopChannel(ChannelCoding& ch, RateState& rs, int slot, int budget, int credit, const TnsRelief& tns) {
    float absSpectrum[1024], invAllowed[kMaxBands];
    const int maxBits = rs.channelMaxBits[slot];
    budget = std::max(budget, bitFloor(rs, slot));
    const int sideBits = tnsBits(ch) + 1 + (ch.windowSequence == 2 ? 0 : 1);
    const float maxAbs = prepareChannel(ch, rs, slot, tns, absSpectrum, invAllowed, false);
    const int ceiling = channelBitCeiling(ch, rs);
    budget = std::min(budget, ceiling);
    const int bitsStart = maxAbs > 0.0f ? searchStartGain(ch, rs, slot, budget) : 0;

    SearchBest& best = rs.best;
    const int bands = ch.bandCount;
    int index = 0, iterations = 0, noImprove = 0, step = 0;
    bool exhausted = false, go = maxAbs > 0.0f;
    int mode = 1;
    double sum = 0, meanDb = 0, meanLog = 0;
    int nmr = 0;
    // The bands raised since the best state was kept: only their
    // magnitudes differ from it (a raise is the loop's only change to them),
    // so only they are copied either way.
    uint8_t raisedSinceBest[kMaxBands] = {};
    int16_t raisedList[kMaxBands];
    int raisedCount = 0;
    // The amplifications' steps: set here and at a restore, followed
    // through every raise.
    ScalefactorSteps steps;
    steps.reset(ch.scalefactor, bands, rs.sfDeltaLimitValue);
    auto raise = [&](int b) {
        ch.scalefactor[b] += 1;
        steps.raised(b);
        scaleBand(ch, ch.scaledMagnitude, b, kStepUp);
        ch.bandDirty[b] = 1;
        rs.memo.touch(b);
        if (!raisedSinceBest[b]) {
            raisedSinceBest[b] = 1;
            raisedList[raisedCount++] = static_cast<int16_t>(b);
        }
    };
    auto copyRaisedBands = [&](const float* from, float* to, bool touch) {
        for (int i = 0; i < raisedCount; ++i) {
            const int b = raisedList[i];
            raisedSinceBest[b] = 0;
            std::copy(from + ch.bandOffset[b], from + ch.bandOffset[b + 1], to + ch.bandOffset[b]);
            if (touch) {
                ch.bandDirty[b] = 1;
                rs.memo.touch(b);
            }
        }
        raisedCount = 0;
    };
    auto restore = [&] {
        std::copy(best.amp, best.amp + bands, ch.scalefactor);
        steps.reset(ch.scalefactor, bands, rs.sfDeltaLimitValue);
        std::copy(best.noise, best.noise + bands, ch.bandNoise);
        // At the best state's gain the last quantisation and bit counts
        // stand for every band not raised since; at another, for none.
        copyRaisedBands(best.mag, ch.scaledMagnitude, true);
        if (ch.globalGain != best.gain) {
            markAllStale(ch);
            rs.memo.forget();
        }
        ch.globalGain = best.gain;
        sum = best.sum, meanDb = best.meanDb, meanLog = best.meanLog, nmr = best.nmr;
        noImprove = 0;
        index = 8;
    };
    while (go) {
        ++iterations;
        ++index;
        if (iterations > 1 || bitsStart > budget) raiseGainUntilFits(ch, budget, rs.pnsEnabled, &rs.memo);
        else ch.quantBits = bitsStart;
        nmr = measureNoise(ch, absSpectrum, invAllowed, sum, meanDb, meanLog);
        if (index < 8) {
            if (iterations == 1) {
                const int room = rs.vbrEnabled ? 6000 - sideBits - budget : maxBits - budget;
                step = sum > 1.0 ? room / 2 : budget / 2;
            }
            if (rs.vbrEnabled) {
                budget += sum > 0.0 ? step : -step;
                budget = std::clamp(budget, 200, 6000);
            } else {
                int up = std::min(step, std::max(credit, 0));
                int down = std::min(step, std::max(rs.maxReservoir - std::max(credit, 0), 0));
                if (sum > 0.0) {
                    if (credit <= 0) exhausted = true;
                    up = std::min(up, maxBits - budget);
                    budget += up;
                    credit -= up;
                } else {
                    down = std::min(down, budget - bitFloor(rs, slot));
                    budget -= down;
                    credit += down;
                }
                budget = std::clamp(budget, bitFloor(rs, slot), 5700);
            }
            budget = std::min(budget, ceiling);
            step /= 2;
        }
        if (nmr == 0 && mode != 1 && iterations >= 9) go = false;
        bool better;
        if (iterations == 1) {
            better = true;
        } else if (mode == 2 || index >= 8 || exhausted) {
            better = sum < best.sum ||
                     (sum == best.sum && (meanDb < best.meanDb || meanLog < best.meanLog || ch.quantBits < best.bits));
        } else {
            better = isBetterQuantization(best.meanDb, best.sum, meanDb, sum, meanLog, best.meanLog, ch.quantBits,
                                          best.bits) != 0;
        }
        if (better) {
            best.sum = sum, best.meanDb = meanDb, best.meanLog = meanLog, best.nmr = nmr;
            std::copy(ch.scalefactor, ch.scalefactor + bands, best.amp);
            std::copy(ch.bandNoise, ch.bandNoise + bands, best.noise);
            if (iterations == 1) {
                std::copy(ch.scaledMagnitude, ch.scaledMagnitude + ch.codedLines, best.mag);
                for (int i = 0; i < raisedCount; ++i) raisedSinceBest[raisedList[i]] = 0;
                raisedCount = 0;
            } else {
                copyRaisedBands(ch.scaledMagnitude, best.mag, false);
            }
            best.gain = ch.globalGain;
            best.bits = ch.quantBits;
            noImprove = 0;
        } else {
            ++noImprove;
        }
        if (mode == 1 && (noImprove > rs.searchPatience1 || nmr >= 0.9 * bands)) {
            restore();
            mode = 3;
        }
        if (mode == 3 && (noImprove > rs.searchPatience2 || nmr >= bands)) {
            restore();
            mode = 2;
            go = true;
        }
        if (mode == 2 && noImprove > rs.searchPatience3) go = false;
        ch.searchMode = mode;
        if (go) {
            auto call = [](void* p, int b) { (*static_cast<decltype(raise)*>(p))(b); };
            go = raiseRound(ch, mode, sum, nmr, steps, call, &raise);
        }
        if (index < 9) go = true;
        ch.bookCacheGain = ch.globalGain;
    }

    ch.searchIterations = iterations;
    ch.searchBudget = budget;
    float* magnitudes = best.mag;
    if (maxAbs > 0.0f) {
        std::copy(best.amp, best.amp + bands, ch.scalefactor);
        ch.globalGain = best.gain;
        markAllStale(ch);
        for (int b = 0; b < bands; ++b) ch.cachedGainOffset[b] = -32767;
        const bool eightShort = ch.windowSequence == 2;
        const float w = eightShort ? rs.sfSmoothingShort : rs.sfSmoothingLong;
        const int estimate = rs.channelEstimate[slot];
        if (rs.reservoirFill < 0.5f && estimate > 0 &&
            static_cast<float>(rs.channelBudget[slot]) / static_cast<float>(estimate) < 0.7f && w != 0.0f) {
            smoothScalefactors(ch, w, best.amp, magnitudes);
        }
        sfDeltaLimit(ch, magnitudes, false, ch.bandDirty);
        quantizeFinal(ch, magnitudes);
    } else {
        ch.globalGain = 0;
        for (int b = 0; b < kMaxBands; ++b) ch.scalefactor[b] = 0;
        markAllStale(ch);
        std::memset(ch.quantized, 0, sizeof ch.quantized);
        std::memset(ch.quantizedMagnitude, 0, sizeof ch.quantizedMagnitude);
        std::memset(best.mag, 0, sizeof best.mag);
    }
    finishChannel(ch, rs, slot, magnitudes);
}

}  // namespace stream_engine
