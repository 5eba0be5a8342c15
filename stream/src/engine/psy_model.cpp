#include "psy_model.h"

#include <algorithm>
#include <cmath>

#include "engine_math.h"
#include "filter_bank.h"

namespace stream_engine {

float modelBandRatio(const ChannelCoding& ch, const PsySlotOutput& out, int b) {
    if (ch.windowSequence != EIGHT_SHORT) return b < kPsyMaxBands ? out.longOut.ratio[b] : 1.0f;
    const int perGroup = std::max(ch.maxSfb, 1);
    const int g = b / perGroup, band = b % perGroup;
    int w = 0;
    for (int i = 0; i < g && i < 8; ++i) w += ch.groupLength[i];
    return band < 16 ? out.shortOut[std::min(w, 7)].ratio[band] : 1.0f;
}

float allowedNoise(float energy, float ratio) {
    if (!std::isfinite(ratio) || ratio < 0.0f) ratio = 1.0f;
    return energy * std::max(ratio, 0.001f);
}

void bandPsyFromModel(const ChannelCoding& ch, const PsySlotOutput& out, BandPsy& psy) {
    for (int b = 0; b < ch.bandCount; ++b) {
        double e = 0;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) e += static_cast<double>(ch.spectrum[k]) * ch.spectrum[k];
        const float energy = finiteOr(static_cast<float>(e), 0.0f);
        psy.energy[b] = energy;
        psy.threshold[b] = finiteOr(allowedNoise(energy, modelBandRatio(ch, out, b)), 0.0f);
    }
}

double bandPe(const ChannelCoding& ch, const BandPsy& psy) {
    double pe = 0;
    for (int b = 0; b < ch.bandCount; ++b)
        if (psy.energy[b] > 1.0f && psy.threshold[b] > 0 && psy.threshold[b] < psy.energy[b])
            pe += ch.bandWidth[b] * fastLog2(psy.energy[b] / psy.threshold[b]);
    return pe;
}

}  // namespace stream_engine
