#include "psy_model.h"

#include <algorithm>
#include <cmath>

#include "engine_math.h"

namespace stream_engine {

float athSelectDb(float f) {
    f = std::clamp(f, 0.01f, 18.0f);
    const double t = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
    const double t2 = 3.64 * std::pow(f, -0.8) - 6.8 * std::exp(-0.6 * (f - 3.4) * (f - 3.4)) +
                      6.0 * (std::exp(-0.15 * (f - 8.7) * (f - 8.7)) + 1.0) + 0.00055 * std::pow(f, 4.0);
    const double floor = 0.1456 * std::pow(f, -0.8);
    const double c1 = std::max(0.0, std::max(t, floor));
    const double c2 = std::max(0.0, std::max(t2, floor));
    return static_cast<float>(std::max(c1, c2));
}

void quietPerLine(int rate, int numSwb, const int32_t* off, int windowLines, float* out) {
    // Scale of the engine's unscaled transform of 16-bit input: 0 dB of the
    // curve is an energy of 45 per long line (16 per short line).
    const float unit = windowLines == 1024 ? 45.254834f : 16.0f;
    for (int b = 0; b < numSwb; ++b) {
        float m = 1e30f;
        for (int k = off[b]; k < off[b + 1]; ++k) {
            const float f = static_cast<float>(rate) * (k + 0.5f) / (2.0f * windowLines) / 1000.0f;
            m = std::min(m, std::clamp(athSelectDb(std::max(f, 0.1f)), 0.0f, 72.0f));
        }
        out[b] = std::pow(10.0f, 0.1f * m) * unit;
    }
}

void bandThresholds(const ChannelCoding& ch, const float* quietLine, float smrDb, BandPsy& out) {
    const float ratio = std::pow(10.0f, -0.1f * smrDb);
    const int perGroup = std::max(ch.maxSfb, 1);
    for (int b = 0; b < ch.bandCount; ++b) {
        double e = 0;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) e += static_cast<double>(ch.spectrum[k]) * ch.spectrum[k];
        out.energy[b] = finiteOr(static_cast<float>(e), 0.0f);
    }
    for (int b = 0; b < ch.bandCount; ++b) {
        const int inGroup = b % perGroup;
        // Masking spreads further upward than downward.
        double spread = out.energy[b];
        if (inGroup > 0) spread = std::max(spread, 0.15 * out.energy[b - 1] * ch.bandWidth[b] / std::max(ch.bandWidth[b - 1], 1));
        if (inGroup + 1 < perGroup && b + 1 < ch.bandCount)
            spread = std::max(spread, 0.03 * out.energy[b + 1] * ch.bandWidth[b] / std::max(ch.bandWidth[b + 1], 1));
        double thr = std::min<double>(spread * ratio, out.energy[b] * 0.7);
        const double quiet = quietLine[inGroup] * ch.bandWidth[b];
        thr = std::max(thr, std::min<double>(quiet, 0.25 * out.energy[b]));
        thr = std::max(thr, out.energy[b] * 0.003548);  // at most 24.5 dB of signal-to-mask ratio
        float t = static_cast<float>(thr);
        if (!std::isfinite(t) || !std::isfinite(out.energy[b])) {
            out.energy[b] = 0.0f;
            t = 0.0f;
        }
        out.threshold[b] = t;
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
