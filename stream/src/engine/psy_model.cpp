/*
 * Maps a coded band index onto the model's per-window records. Long frames index directly; for
 * EIGHT_SHORT the index runs through maxSfb bands per group, so preceding group lengths are summed
 * to find the group's first window.
 */
#include "psy_model.h"

#include <algorithm>

#include "filter_bank.h"

namespace stream_engine {

float modelBandRatio(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    if (ch.windowSequence != EIGHT_SHORT) return b < kPsyMaxBands ? out.longOut.ratio[b] : 1.0f;
    // At least 1, so a maxSfb of zero cannot divide by zero.
    const int perGroup = std::max(ch.maxSfb, 1);
    // With maxSfb 12 and group lengths 3, 1, 4, b = 30 gives group 2, band 6, and w becomes 3 + 1
    // = 4.
    const int g = b / perGroup, band = b % perGroup;
    int w = 0;
    for (int i = 0; i < g && i < 8; ++i) w += ch.groupLength[i];
    return band < 16 ? out.shortOut[std::min(w, 7)].ratio[band] : 1.0f;
}

namespace {

// A band's value summed over the windows of its group (one window for a
// long frame).
template <class Long, class Short>
float overGroup(const ChannelCoding& ch, int b, Long longValue, Short shortValue) {
    if (ch.windowSequence != EIGHT_SHORT) return b < kPsyMaxBands ? longValue(b) : 0.0f;
    const int perGroup = std::max(ch.maxSfb, 1);
    // Capped at 7 because groupLength[g] itself is read below.
    const int g = std::min(b / perGroup, 7), band = b % perGroup;
    int w0 = 0;
    for (int i = 0; i < g; ++i) w0 += ch.groupLength[i];
    float t = 0.0f;
    // Bands from 16 up add nothing, so their sum stays 0.
    for (int w = w0; w < w0 + ch.groupLength[g] && w < 8; ++w) t += band < 16 ? shortValue(w, band) : 0.0f;
    return t;
}

}  // namespace

float modelBandThreshold(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    return overGroup(ch, b, [&](int k) { return out.longOut.threshold[k]; },
                     [&](int w, int k) { return out.shortOut[w].threshold[k]; });
}

float modelBandEnergy(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    return overGroup(ch, b, [&](int k) { return out.longOut.energy[k]; },
                     [&](int w, int k) { return out.shortOut[w].energy[k]; });
}

}  // namespace stream_engine
