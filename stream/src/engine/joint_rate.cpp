/*
 * Spreads one frame's bits over its channels jointly: single bands, picked across the whole frame,
 * get more or less noise until the channels' entropies cost about the frame budget. rateLoopJoint
 * drives the work: it prepares each channel, sets the budget, allocates the scalefactors, then
 * searches each channel's global gain and finishes it. JointWork holds the per-band state of the
 * allocation, while RateState carries budgets from stage to stage. The order matters, because the
 * allocation reads the frame total and the thresholds that frameBitBudget leaves behind.
 */
#include "joint_rate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_math.h"
#include "frame_budget.h"
#include "noiseless.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

// Written into nmr to take a band out of the lowering search, which wants the smallest value. It
// gets weighted like a real ratio, so mark times weight has to stay above the 1e4 where that
// search gives up.
constexpr float kLowerMark = 1e33f;
// Takes a band out of the raising search. It is compared by equality, before any weighting, so it
// must be stored unchanged.
constexpr float kRaiseMark = -1e13f;

float log2Of(float y) { return static_cast<float>(fastLn(y) * 1.442695f); }

// An entropy of 100 costs 24 * 10 + 0.6 * 100 = 300 bits, so below 100 a channel sits on the floor
// and its changes do not move the clamped sum.
int clampedBits(double pe) { return std::clamp(static_cast<int>(peToBits(pe)), 300, 6000); }

struct Allocation {
    JointWork& w;
    ChannelCoding* const* ch;
    int count;
    // Band b of channel c after a change of its amplification: the new noise
    // power, ratios and entropy, which replaces the old one in the channel's sum.
    void update(int c, int b) {
        const float g = quantTables().halfStepPower[std::clamp(-w.amplification[c][b], 0, 255)];
        w.noisePower[c][b] = g;
        const float t = w.threshold[c][b];
        w.nmr[c][b] = t != 0.0f ? g / t : 1.0f;
        const float h = w.nmr[c][b];
        w.noiseRatio[c][b] = h != 0.0f ? h * w.ratio[c][b] : 0.0f;
        const float x = w.noiseRatio[c][b];
        // Only positive entropies are part of the channel's sum, so the same test guards removing
        // the old value and adding the new one. Once x exceeds 1 the logarithm is negative and the
        // band counts for nothing.
        if (w.bandPe[c][b] > 0.0f) w.channelPe[c] -= w.bandPe[c][b];
        if (x != 0.0f) w.bandPe[c][b] = w.lineCount[c][b] * log2Of(static_cast<float>(1.0 / x));
        if (w.bandPe[c][b] > 0.0f) w.channelPe[c] += w.bandPe[c][b];
    }
    float clampedSum() const {
        float s = 0.0f;
        for (int c = 0; c < count; ++c) s += static_cast<float>(clampedBits(w.channelPe[c]));
        return s;
    }
    // The weighted noise-to-mask ratio of band b of channel c.
    float weighted(int c, int b, const QuietWeights& q) const {
        const ChannelCoding& k = *ch[c];
        if (k.windowSequence != 2) return w.nmr[c][b] * q.longWeight[std::min(b, 51)];
        // Short bands lie group after group, maxSfb to a group, so the remainder gives the band
        // within its group: with 12 bands, b = 27 is band 3.
        const int n = std::max(k.maxSfb, 1);
        return w.nmr[c][b] * q.shortWeight[std::min(b % n, 15)];
    }
};

}  // namespace

void jointScalefactorAllocation(RateState& rs, JointWork& w, ChannelCoding* const* ch, const float* const* tnsGainDb,
                                const QuietWeights& quiet) {
    const int count = std::clamp(rs.channelCount, 1, kJointSlots);
    Allocation al{w, ch, count};
    for (int c = 0; c < count; ++c) {
        std::memset(w.noisePower[c], 0, sizeof w.noisePower[c]);
        std::memset(w.nmr[c], 0, sizeof w.nmr[c]);
        // The start loop writes bandPe just for bands that count, yet sums every band, so old
        // values must be gone first.
        std::memset(w.bandPe[c], 0, sizeof w.bandPe[c]);
    }
    // Start values: every band's noise at its threshold.
    for (int c = 0; c < count; ++c) {
        const ChannelCoding& k = *ch[c];
        const bool eightShort = k.windowSequence == 2;
        float pe = 0.0f;
        for (int b = 0; b < k.bandCount; ++b) {
            float t = finiteOr(k.bandThreshold[b], 0.0f);
            float r = finiteOr(k.bandRatio[b], 1.0f);
            w.lineCount[c][b] = static_cast<float>(k.bandWidth[b]);
            if (k.noiseBand[b]) {
                t = 0.0f;
                r = 1.0f;
            }
            if (t != 0.0f && t < 1.0f) t = 1.0f;
            // The gain is in dB and the threshold is a power, so the factor is 10^(gain / 10),
            // written as a power of two: 3 dB nearly doubles the threshold.
            if (!eightShort && tnsGainDb && tnsGainDb[c] && tnsGainDb[c][b] != 0.0f)
                t = static_cast<float>(t * vmath::exp2(static_cast<double>(tnsGainDb[c][b]) *
                                                     0.23025850929940456 * 1.4426950408889634));
            // A threshold of 1000 gives 2.885 * 6.908 = 19.93, hence a = -19, with bounds of -26
            // below and -15 above.
            int a = t > 1.0f ? energyToScalefactor(t) : 0;
            a = std::clamp(a, -80, 0);
            w.threshold[c][b] = t;
            w.ratio[c][b] = r;
            w.amplification[c][b] = a;
            w.upperBound[c][b] = std::min(a + 4, 0);
            w.lowerBound[c][b] = std::max(a - 7, -80);
            const float g = quantTables().halfStepPower[-a];
            w.noisePower[c][b] = g;
            w.nmr[c][b] = t != 0.0f ? g / t : 1.0f;
            w.noiseRatio[c][b] = w.nmr[c][b] != 0.0f ? w.nmr[c][b] * r : r;
        }
        for (int b = 0; b < k.bandCount; ++b) {
            const float x = w.noiseRatio[c][b];
            // Bands at or below unit energy, noise bands and bands whose noise ratio reaches 1
            // cost nothing. A band of 16 lines at ratio 0.25 costs 16 * 2 = 32.
            if (x != 0.0f && x < 1.0f && k.bandEnergy[b] > 1.0f && !k.noiseBand[b])
                w.bandPe[c][b] = w.lineCount[c][b] * log2Of(static_cast<float>(1.0 / x));
            pe += w.bandPe[c][b];
        }
        w.channelPe[c] = pe;
    }
    float S = al.clampedSum();
    // When the start values already cost exactly T, neither search runs and they stand.
    const float T = static_cast<float>(rs.frameBudgetTotal);
    if (S > T) {
        // Lowering: more noise where it is least audible.
        float prevS = S;
        int stall = 0;
        for (int c = 0; c < count; ++c)
            for (int b = 0; b < ch[c]->bandCount; ++b)
                if (w.amplification[c][b] < w.lowerBound[c][b] || w.threshold[c][b] <= 1.0f) w.nmr[c][b] = kLowerMark;
        // A step may leave S unchanged, as when a channel is on its 300-bit floor or the band is
        // already at -80. The stall count ends the loop after 49 such steps in a row.
        while (stall < 49) {
            // Marks are renewed each round because update rewrites nmr. The test is strict, so a
            // band can end one step beyond its bound.
            for (int c = 0; c < count; ++c)
                for (int b = 0; b < ch[c]->bandCount; ++b)
                    if (w.amplification[c][b] < w.lowerBound[c][b] || ch[c]->noiseBand[b]) w.nmr[c][b] = kLowerMark;
            float bestV = kLowerMark;
            int bc = -1, bb = -1;
            for (int c = 0; c < count; ++c) {
                float v = kLowerMark;
                int pick = -1;
                for (int b = 0; b < ch[c]->bandCount; ++b) {
                    const float x = al.weighted(c, b, quiet);
                    if (pick < 0 || x < v) v = x, pick = b;
                }
                if (pick >= 0 && v < bestV) bestV = v, bc = c, bb = pick;
            }
            if (bc < 0 || bestV >= 1e4f) break;
            w.amplification[bc][bb] = std::max(w.amplification[bc][bb] - 1, -80);
            al.update(bc, bb);
            S = al.clampedSum();
            stall = S < prevS ? 0 : stall + 1;
            prevS = S;
            if (S <= T) break;
        }
    } else if (S < T) {
        // Raising: finer quantisation where the noise is most audible.
        for (int c = 0; c < count; ++c)
            for (int b = 0; b < ch[c]->bandCount; ++b) {
                const int a = w.amplification[c][b];
                // Bands that start at either end of the range, or have no threshold above 1, are
                // never raised.
                if (a == -80 || a >= 0 || w.threshold[c][b] <= 1.0f || w.nmr[c][b] == 0.0f || ch[c]->noiseBand[b])
                    w.nmr[c][b] = kRaiseMark;
            }
        for (;;) {
            for (int c = 0; c < count; ++c)
                for (int b = 0; b < ch[c]->bandCount; ++b)
                    if (w.amplification[c][b] > w.upperBound[c][b]) w.nmr[c][b] = kRaiseMark;
            bool any = false;
            float bestV = 0.0f;
            int bc = -1, bb = -1;
            for (int c = 0; c < count; ++c) {
                float v = 0.0f;
                int pick = -1;
                for (int b = 0; b < ch[c]->bandCount; ++b) {
                    if (w.nmr[c][b] == kRaiseMark) continue;
                    const float x = al.weighted(c, b, quiet);
                    if (pick < 0 || x > v) v = x, pick = b;
                }
                if (pick >= 0 && (!any || v > bestV)) bestV = v, bc = c, bb = pick, any = true;
            }
            if (!any || w.amplification[bc][bb] >= 0) break;
            w.amplification[bc][bb] = std::min(std::max(w.amplification[bc][bb] + 1, -80), 0);
            al.update(bc, bb);
            // Unlike S, this sum is unclamped, so a channel under the floor counts at its real
            // cost. The last step may carry it past T.
            float s = 0.0f;
            for (int c = 0; c < count; ++c)
                if (w.channelPe[c] != 0.0f) s += static_cast<float>(peToBits(w.channelPe[c]));
            if (s >= T) break;
        }
    }
    // Channel budgets from the entropies, the rest of the frame budget
    // shared equally.
    float sum = 0.0f;
    for (int c = 0; c < count; ++c) {
        rs.channelBudget[c] = clampedBits(w.channelPe[c]);
        sum += static_cast<float>(rs.channelBudget[c]);
    }
    // The division drops fractions: 1000 spare bits over 3 channels add 333 each.
    if (T > sum)
        for (int c = 0; c < count; ++c) rs.channelBudget[c] += static_cast<int>((T - sum) / count);
    const int top = rs.sbrEnabled ? 4500 : 6000;
    for (int c = 0; c < count; ++c) rs.channelBudget[c] = std::clamp(rs.channelBudget[c], 300, top);
    // The amplifications into the channels.
    for (int c = 0; c < count; ++c) {
        ChannelCoding& k = *ch[c];
        for (int b = 0; b < k.bandCount; ++b) {
            // The search works down to -80, but scalefactors stop at -72.
            const int a = std::clamp(w.amplification[c][b], -72, 0);
            k.scalefactor[b] = a;
            if (a == 0) continue;
            scaleBand(k, k.scaledMagnitude, b, gainUp(a));
        }
    }
}

// Seven halving steps move the gain by at most 127 in all, never below 0. A failed quantisation
// counts as a million bits, which pushes the gain up. The returned count belongs to the last gain
// tried, before the final step of 1.
int searchGainJoint(ChannelCoding& ch, int budget, bool pnsEnabled, QuantMemo* memo) {
    int g = ch.globalGain, bits = 0;
    if (memo) memo->forget();
    for (int step = 64; step >= 1; step /= 2) {
        ch.globalGain = g;
        bits = quantizeChecked(ch, ch.scaledMagnitude, ch.quantized, memo) ? 1000000 : countChannelBits(ch, pnsEnabled);
        g = bits > budget ? g + step : g - step;
        g = std::max(g, 0);
        ch.globalGain = g;
    }
    return bits;
}

void rateLoopJoint(RateState& rs, JointWork& work, ChannelCoding* const* ch, const TnsRelief* tns,
                   const float* const* tnsGainDb, const QuietWeights& quiet, int frameBudget, const float* minSnr) {
    const int count = std::clamp(rs.channelCount, 1, kJointSlots);
    float maxAbs[kJointSlots];
    float absSpectrum[1024], invAllowed[kMaxBands];
    for (int c = 0; c < count; ++c) maxAbs[c] = prepareChannel(*ch[c], rs, c, tns[c], absSpectrum, invAllowed, true);
    frameBitBudget(rs, ch, frameBudget, rs.maxReservoir, minSnr);
    jointScalefactorAllocation(rs, work, ch, tnsGainDb, quiet);
    for (int c = 0; c < count; ++c) {
        ChannelCoding& k = *ch[c];
        // The allocation has replaced the channelBudget set by frameBitBudget, while
        // channelEstimate still holds that function's value.
        const int budget = std::min(rs.vbrEnabled ? rs.channelEstimate[c] : rs.channelBudget[c], channelBitCeiling(k, rs));
        if (searchGainJoint(k, budget, rs.pnsEnabled, &rs.memo) > budget)
            raiseGainUntilFits(k, budget, rs.pnsEnabled, &rs.memo);
        for (int b = 0; b < k.bandCount; ++b) k.bandDirty[b] = 1;
        if (maxAbs[c] > 0.0f) {
            smoothScalefactors(k, 0.5f, nullptr, k.scaledMagnitude);
            sfDeltaLimit(k, k.scaledMagnitude, false, k.bandDirty);
            quantizeFinal(k, k.scaledMagnitude);
        } else {
            // A silent channel drops what the allocation and gain search left in it, over all
            // kMaxBands scalefactors, before finishChannel sees it.
            k.globalGain = 0;
            for (int b = 0; b < kMaxBands; ++b) k.scalefactor[b] = 0;
            std::memset(k.quantized, 0, sizeof k.quantized);
            std::memset(k.quantizedMagnitude, 0, sizeof k.quantizedMagnitude);
        }
        finishChannel(k, rs, c, k.scaledMagnitude);
    }
}

}  // namespace stream_engine
