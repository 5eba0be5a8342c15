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

void bandThresholds(const ChannelCoding& ch, const float* quietLine, const float* bark, float smrDb, BandPsy& out) {
    const int perGroup = std::max(ch.maxSfb, 1);
    for (int b = 0; b < ch.bandCount; ++b) {
        double e = 0;
        for (int k = ch.bandOffset[b]; k < ch.bandOffset[b + 1]; ++k) e += static_cast<double>(ch.spectrum[k]) * ch.spectrum[k];
        out.energy[b] = finiteOr(static_cast<float>(e), 0.0f);
    }
    // Per window group: the bands' energies gathered into critical bands,
    // spread to the neighbouring critical bands (24 dB per Bark upward, 27
    // downward), lowered by the offset (smrDb below 12 Bark, rising 0.25 dB
    // per Bark above) and shared out to the bands by their widths.
    constexpr int kBarks = 27;
    for (int g0 = 0; g0 < ch.bandCount; g0 += perGroup) {
        const int end = std::min(ch.bandCount, g0 + perGroup);
        double energy[kBarks] = {}, lines[kBarks] = {}, mask[kBarks] = {};
        for (int b = g0; b < end; ++b) {
            const int z = std::clamp(static_cast<int>(bark[b - g0]), 0, kBarks - 1);
            energy[z] += out.energy[b];
            lines[z] += ch.bandWidth[b];
        }
        for (int j = 0; j < kBarks; ++j) {
            if (lines[j] == 0) continue;
            double m = 0;
            for (int i = 0; i < kBarks; ++i) {
                if (energy[i] == 0) continue;
                const int dz = j - i;
                m += energy[i] * std::pow(10.0, dz >= 0 ? -2.4 * dz : 2.7 * dz);
            }
            const double offsetDb = j <= 12 ? smrDb : std::max<double>(smrDb, 0.25 * j);
            mask[j] = m * std::pow(10.0, -0.1 * offsetDb);
        }
        for (int b = g0; b < end; ++b) {
            const int z = std::clamp(static_cast<int>(bark[b - g0]), 0, kBarks - 1);
            const double e = out.energy[b];
            double thr = lines[z] > 0 ? mask[z] * ch.bandWidth[b] / lines[z] : 0.0;
            thr = std::min(thr, e * 0.7);
            const double quiet = quietLine[b - g0] * ch.bandWidth[b];
            thr = std::max(thr, std::min<double>(quiet, 0.25 * e));
            thr = std::max(thr, e * 0.003548);  // at most 24.5 dB of signal-to-mask ratio
            float t = static_cast<float>(thr);
            if (!std::isfinite(t) || !std::isfinite(out.energy[b])) {
                out.energy[b] = 0.0f;
                t = 0.0f;
            }
            out.threshold[b] = t;
        }
    }
}

void bandBarks(int rate, int numSwb, const int32_t* off, int windowLines, float* out) {
    for (int b = 0; b < numSwb; ++b) {
        const double f = rate * (off[b] + off[b + 1]) * 0.5 / (2.0 * windowLines);
        out[b] = static_cast<float>(13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)));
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
