/*
 * Maps a coded band index onto the psychoacoustic output. Long frames index it directly, while
 * EIGHT_SHORT splits the index into group and band, then adds up group lengths to find the
 * windows.
 */
#include "psy_model.h"

#include <algorithm>

#include "filter_bank.h"

namespace stream_engine {

float modelBandRatio(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    if (ch.windowSequence != EIGHT_SHORT) return b < kPsyMaxBands ? out.longOut.ratio[b] : 1.0f;
    const int perGroup = std::max(ch.maxSfb, 1);
    const int g = b / perGroup, band = b % perGroup;
    // With maxSfb 14 and groups of 3, 4 and 1 windows, b = 30 is band 2 of group 2, read from
    // window 7.
    int w = 0;
    for (int i = 0; i < g && i < 8; ++i) w += ch.groupLength[i];
    return band < 16 ? out.shortOut[std::min(w, 7)].ratio[band] : 1.0f;
}

float modelBandThreshold(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    if (ch.windowSequence != EIGHT_SHORT) return b < kPsyMaxBands ? out.longOut.threshold[b] : 0.0f;
    const int perGroup = std::max(ch.maxSfb, 1);
    const int g = std::min(b / perGroup, 7), band = b % perGroup;
    int w0 = 0;
    for (int i = 0; i < g; ++i) w0 += ch.groupLength[i];
    float t = 0.0f;
    for (int w = w0; w < w0 + ch.groupLength[g] && w < 8; ++w) t += band < 16 ? out.shortOut[w].threshold[band] : 0.0f;
    return t;
}

}  // namespace stream_engine
