#include "frame_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine_math.h"
#include "x86/frame_budget_sse2.h"
#include "vmath/vmath.h"

namespace stream_engine {

namespace {

bool eightShort(const ChannelCoding& ch) { return ch.windowSequence == 2; }

int groupsOf(const ChannelCoding& ch) { return eightShort(ch) ? std::clamp(ch.groupCount, 1, 8) : 1; }

int groupLengthOf(const ChannelCoding& ch, int g) { return eightShort(ch) ? ch.groupLength[g] : 1; }

void shiftIn(int* history, int count, int value) {
    for (int i = 0; i + 1 < count; ++i) history[i] = history[i + 1];
    history[count - 1] = value;
}

// The PE x >= 0 whose bits 24 sqrt(x) + 0.6 x equal the budget.
double peForBits(double bits) {
    const double b = 1.2 * bits + 576.0;
    const double disc = b * b - 4.0 * 0.36 * bits * bits;
    return (b - std::sqrt(std::max(disc, 0.0))) / (2.0 * 0.36);
}

}  // namespace

double channelPe(ChannelCoding& ch, const RateState& rs, bool update) {
    const int n = ch.maxSfb;
    const float audibleScale = eightShort(ch) ? 0.63f : 0.5f;
    // The counted bands first, then their logarithms (two at a time where
    // the lanes allow), then the sum in band order.
    // The energies and line counts lie window by window; a group's band
    // takes those of all its windows (the first window of each group alone
    // would leave out a transient in a later one and starve the frame).
    float inverse[kMaxBands + 1], lines[kMaxBands];
    int counted = 0;
    for (int g = 0, w0 = 0; g < groupsOf(ch); w0 += groupLengthOf(ch, g), ++g)
        for (int b = 0; b < n; ++b) {
            const int i = g * n + b;
            float energy = 0.0f, lineCount = 0.0f;
            for (int w = w0; w < w0 + groupLengthOf(ch, g) && w < 8; ++w) {
                energy += ch.bandEnergy[w * n + b];
                lineCount += ch.peLineCount[w * n + b];
            }
            const float ratio = ch.bandRatio[i];
            const bool use = energy > 1.0f && ratio > 0.0f && ratio < 1.0f && !(rs.pnsEnabled && ch.pnsBand[i]);
            if (update) ch.peAudible[i] = use && ratio * audibleScale <= 1.0f;
            if (!use || counted >= kMaxBands) continue;
            inverse[counted] = 1.0f / ratio;
            lines[counted] = lineCount;
            ++counted;
        }
    double logs[kMaxBands + 1];
#if defined(__SSE2__)
    inverse[counted] = 1.0f;
    for (int j = 0; j < counted; j += 2) _mm_storeu_pd(logs + j, stream_engine_x86::fastLnPair(inverse[j], inverse[j + 1]));
#else
    for (int j = 0; j < counted; ++j) logs[j] = fastLn(inverse[j]);
#endif
    double pe = 0.0;
    for (int j = 0; j < counted; ++j) pe += lines[j] * logs[j] * 1.442695f;
    return std::isfinite(pe) ? pe : 0.0;
}

void scaleThresholds(ChannelCoding& ch, double d, int lines, bool lower, const float* minSnr) {
    const int n = ch.maxSfb;
    for (int g = 0; g < groupsOf(ch); ++g) {
        const int len = groupLengthOf(ch, g);
        double e = vmath::pow(2.0, (d / std::max(lines, 1)) / len);
        if (lower) e = 1.0 / e;
        // Every window of the group scales the group's bands again.
        for (int w = 0; w < len; ++w)
            for (int b = 0; b < n; ++b) {
                const int i = g * n + b;
                bool scale = lower || ch.peAudible[i] == 0;
                if (!scale) {
                    const float limit = eightShort(ch) ? 0.8f : std::min(minSnr ? minSnr[b] : 0.8f, 0.8f);
                    scale = ch.bandRatio[i] < limit;
                }
                if (!scale) continue;
                ch.bandRatio[i] = static_cast<float>(ch.bandRatio[i] * e);
                ch.bandThreshold[i] = static_cast<float>(ch.bandThreshold[i] * e);
            }
    }
}

void frameBitBudget(RateState& rs, ChannelCoding* const* channels, int fill, int maxReservoir, const float* minSnr) {
    const int count = std::clamp(rs.channelCount, 1, kRateSlots);
    const int mean = rs.meanBitsPerFrame;
    fill = std::max(fill, 0);
    // The reservoir is the frame's, and so is the policy drawing on it: a
    // transient in any channel makes the frame short. Channel 0 alone (the
    // centre of 5.1) would let one channel's windows decide when all the
    // others may draw, and hold the frame to less than its mean whenever that
    // channel is steady, whatever the rest holds.
    bool shortFrame = false;
    for (int c = 0; c < count; ++c) shortFrame = shortFrame || eightShort(*channels[c]);
    const double gf = shortFrame ? 0.3000300030003 : 0.2222222222222222;
    const double ff = shortFrame ? 0.125 : 0.1;
    int h = std::min({fill, static_cast<int>(mean * gf), static_cast<int>(maxReservoir * ff)});
    // An attack (a short frame) may also spend what the reservoir holds above
    // its half, up to half the reservoir: nothing masks the noise its windows
    // spread before the onset, and held to a third of a mean frame it got, at
    // low rates, less than half of what its entropy asks for. The half stays
    // for the long frames after it, which count as low on reserve below it.
    if (shortFrame) h = std::max(h, std::min(fill - rs.reservoirHalf, static_cast<int>(maxReservoir * 0.5)));
    int past = 0;
    for (int v : rs.shortfallHistory) past += v;
    const double H = 0.2 * past;
    const int even = mean * 10 / 33;
    int sum = 0;
    // Each channel's entropy as the thresholds came; the cap and the first
    // step of the threshold adaptation below start from the same value.
    double firstPe[kRateSlots];
    for (int c = 0; c < count; ++c) {
        ChannelCoding& ch = *channels[c];
        int w = rs.fixedMask[c] ? 0 : even / count;
        const double pe = channelPe(ch, rs, true);
        firstPe[c] = pe;
        ch.pe = static_cast<float>(pe);
        w = std::max(w, static_cast<int>(peToBits(pe)));
        if (eightShort(ch)) {
            const int* hist = rs.shortSideBitHistory[c][groupsOf(ch) - 1];
            rs.channelEstimate[c] = w + static_cast<int>((hist[0] + hist[1] + hist[2]) / 3.0);
        } else {
            const int* hist = rs.longSideBitHistory[c];
            rs.channelEstimate[c] = static_cast<int>(w + (hist[0] + hist[1] + hist[2]) / 3.0);
        }
        sum += rs.channelEstimate[c];
    }
    const bool low = (fill <= rs.reservoirHalf && !shortFrame) || 0.005 * maxReservoir >= fill;
    if (low) {
        const int extra = sum >= mean ? 0 : std::max(40 * count, mean - sum);
        int c = static_cast<int>(std::max(static_cast<double>(extra), 0.4 * H));
        c = std::min(c, std::max(mean / 20, 80));
        h = mean - c;
    } else {
        h += mean;
    }
    for (int c = 0; c < count; ++c) rs.channelMaxBits[c] = rs.channelEstimate[c] + h - sum;
    if (sum > h) {
        shiftIn(rs.shortfallHistory, 5, sum - h);
        int s = sum - h;
        if (H > s) s = static_cast<int>(s + (H - s) * 0.5);
        const int lim = std::max(mean / 5, 80);
        if ((mean - sum) + s - lim > 0) s = sum + lim - mean;
        // Each channel gives up its share of the shortfall in proportion to
        // its estimate: an equal cut would take a quiet channel (a centre
        // between syllables, a surround between bursts) down to the floor
        // and leave it holes while the others hardly notice.
        for (int c = 0; c < count; ++c)
            rs.channelBudget[c] = rs.channelMaxBits[c] =
                rs.channelEstimate[c] - static_cast<int>(static_cast<int64_t>(s) * rs.channelEstimate[c] / std::max(sum, 1));
    } else {
        shiftIn(rs.shortfallHistory, 5, 0);
        if (sum >= mean) {
            for (int c = 0; c < count; ++c) rs.channelBudget[c] = rs.channelEstimate[c];
        } else {
            int x = (mean - sum) + fill - maxReservoir;
            if (x <= -500) x = 0;
            else if (x < 0) x = (maxReservoir - fill) + (mean - sum);
            int sharing = 0;
            for (int c = 0; c < count; ++c) sharing += rs.fixedMask[c] ? 0 : 1;
            x /= std::max(sharing, 1);
            for (int c = 0; c < count; ++c) rs.channelBudget[c] = rs.channelEstimate[c] + (rs.fixedMask[c] ? 0 : x);
        }
    }
    rs.frameBudgetTotal = 0;
    for (int c = 0; c < count; ++c) rs.frameBudgetTotal += rs.channelBudget[c];
    for (int c = 0; c < count; ++c) {
        const int floor = bitFloor(rs, c);
        if (rs.fixedMask[c]) rs.channelBudget[c] = floor;
        rs.channelBudget[c] = std::clamp(rs.channelBudget[c], floor, 6100);
        rs.channelMaxBits[c] = std::clamp(rs.channelMaxBits[c], floor, 6100);
        if (!rs.vbrEnabled) {
            // The entropy cap, itself kept at the floor: a channel without
            // entropy still gets its 300 bits.
            rs.channelMaxBits[c] = std::max(
                std::min(rs.channelMaxBits[c], static_cast<int>(2.0 * peToBits(firstPe[c]))), floor);
            rs.channelBudget[c] = std::min(rs.channelBudget[c], rs.channelMaxBits[c]);
        }
    }
    // The floor lifts a channel whose share of a shortfall left it below 300
    // bits; at a constant rate the channels above the floor give that back,
    // in proportion to what they hold above it, or every frame would spend
    // more than its allowance and the reservoir would run dry for good.
    if (!rs.vbrEnabled) {
        int total = 0, room = 0;
        for (int c = 0; c < count; ++c) {
            total += rs.channelBudget[c];
            room += rs.channelBudget[c] - bitFloor(rs, c);
        }
        const int excess = total - std::max(rs.frameBudgetTotal, 300 * count);
        if (excess > 0 && room > 0)
            for (int c = 0; c < count; ++c) {
                const int above = rs.channelBudget[c] - bitFloor(rs, c);
                const int take = std::min(above, static_cast<int>((static_cast<int64_t>(excess) * above + room - 1) / room));
                rs.channelBudget[c] -= take;
                rs.channelMaxBits[c] = std::max(rs.channelMaxBits[c] - take, rs.channelBudget[c]);
            }
    }
    rs.reservoirFill = maxReservoir > 0 ? static_cast<float>(fill) / static_cast<float>(maxReservoir) : 1.0f;
    if (rs.vbrEnabled) return;
    for (int c = 0; c < count; ++c) {
        ChannelCoding& ch = *channels[c];
        // A fixed mask is what the channel's loop codes to, at whatever
        // cost; scaled to its floor it would no longer say what is audible.
        if (rs.fixedMask[c]) continue;
        const double target = peForBits(rs.channelBudget[c]);
        double pe = firstPe[c];
        const int lines = eightShort(ch) ? 8 * rs.lineLimitShort : rs.lineLimitLong;
        for (int round = 0; round < 8 && std::fabs(target - pe) > 5.0; ++round) {
            scaleThresholds(ch, std::fabs(target - pe), lines, target >= pe, minSnr);
            pe = channelPe(ch, rs, false);
        }
    }
}

}  // namespace stream_engine
