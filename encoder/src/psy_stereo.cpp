/*
 * Turns the psychoacoustic results of a channel or channel pair into what quantisation reads.
 * Short-window frames are regrouped so that spectrum, thresholds and energies share one
 * group-by-band layout, and the two stereo tools walk that layout through a table of band offsets.
 * Intensity has to be decided before mid/side, because mid/side skips bands whose intensity flag
 * is set. Both tools rewrite their arrays in place: afterwards the left arrays hold mid or the
 * intensity carrier, the right ones side or silence. The last step links the arrays into the
 * hand-over record by pointer.
 */
#include "psy_stereo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "vmath/vmath.h"

namespace {
// Smallest normal float. Added to both sides of a ratio it turns 0/0 into 1 and leaves ordinary
// values unchanged.
constexpr float kTiny = 1.1754944e-38f;
}

// Expects eight windows of 128 lines one after another and band values stored as window x nb +
// band. On return the same arrays are ordered by group, then band, with the values of a group's
// windows added together.
int aac_core_group_short_windows(float* spectrum, float* scratch, float* thr, float* ms_thr, float* en,
                                 float* ms_en, float* sp, float* ms_sp, int nb, const int32_t* so,
                                 const float* short_min_snr, int32_t* go, int32_t* max_band, float* gmin_snr,
                                 int groups, const int32_t* lengths) {
    // Finds the highest band that holds a nonzero line in some window. Later windows look just at
    // bands above the best so far, and a silent frame still reports one band.
    int best = -1;
    for (int w = 0; w < 8; ++w) {
        for (int b = nb - 1; b > best; --b) {
            bool nonzero = false;
            for (int i = so[b]; i < so[b + 1] && !nonzero; ++i) nonzero = spectrum[128 * w + i] != 0.0f;
            if (nonzero) {
                best = b;
                break;
            }
        }
    }
    *max_band = std::max(best + 1, 1);

    // A grouped band is as wide as the short band times the group's window count. With lengths {2,
    // 6} and so[1] = 4, band 1 starts at 8 in the first group and at 256 + 24 = 280 in the second.
    int base = 0, k = 0;
    for (int g = 0; g < groups; ++g) {
        for (int b = 0; b < nb; ++b) go[k++] = base + so[b] * lengths[g];
        base += 128 * lengths[g];
    }
    // Closing offset, so that the last band's width can be read as go[k + 1] - go[k] like the
    // others.
    go[k] = 1024;
    for (int g = 0; g < groups; ++g)
        for (int b = 0; b < nb; ++b) gmin_snr[g * nb + b] = short_min_snr[b];

    float* arrays[6] = {thr, ms_thr, en, ms_en, sp, ms_sp};
    for (int a = 0; a < 6; ++a) {
        float sums[aac_core_max_bands] = {};
        int w0 = 0;
        for (int g = 0; g < groups; ++g) {
            for (int b = 0; b < nb; ++b) {
                float s = 0.0f;
                for (int w = w0; w < w0 + lengths[g]; ++w) s += arrays[a][w * nb + b];
                // Energies at and above max_band are cleared because those bands carry no lines;
                // thresholds and spread energies keep their sums there.
                const bool energy = a == 2 || a == 3;
                sums[g * nb + b] = (energy && b >= *max_band) ? 0.0f : s;
            }
            w0 += lengths[g];
        }
        // Copies the whole table, so entries past groups x nb become zero instead of keeping old
        // per-window values.
        std::memcpy(arrays[a], sums, sizeof sums);
    }

    // Lines of the same band from all windows of a group end up side by side, which is the order
    // the offsets above describe. This relies on the short offsets running from 0 to 128;
    // otherwise positions and offsets drift apart.
    int pos = 0, w0 = 0;
    for (int g = 0; g < groups; ++g) {
        for (int b = 0; b < nb; ++b)
            for (int w = w0; w < w0 + lengths[g]; ++w)
                for (int i = so[b]; i < so[b + 1]; ++i) scratch[pos++] = spectrum[128 * w + i];
        w0 += lengths[g];
    }
    std::memcpy(spectrum, scratch, 1024 * sizeof(float));
    return 0;
}

// Compares, band by band, how well left/right and mid/side fit under their thresholds, and
// converts the band in place when mid/side is at least factor times as good. It also derives the
// frame's mask mode and stereo weight.
void aac_core_ms_stereo(float factor, const float* weight, float* eL, float* eR, const float* eM, const float* eS,
                        float* linesL, float* linesR, float* thrL, float* thrR, float* thrM, float* thrS,
                        float* spreadL, float* spreadR, const float* spreadM, const float* spreadS,
                        aac_core_ms_info* ms, const int32_t* noise_left, const int32_t* noise_right,
                        const int32_t* intensity_right, int band_count, int per_group, int max_band,
                        const int32_t* offsets) {
    double ratio_sum = 0.0;
    int ratio_count = 0, examined = 0, in_ms = 0;
    const float e = kTiny;
    for (int o = 0; per_group > 0 && o < band_count; o += per_group) {
        for (int b = 0; b < max_band; ++b) {
            const int k = o + b;
            ++examined;
            // Noise and intensity bands stay out of mid/side. They still count as examined, so one
            // such band keeps the mask mode from becoming 2.
            if ((noise_left && (noise_left[b] || noise_right[b])) || (intensity_right && intensity_right[b])) {
                ms->ms_flags[k] = 0;
                continue;
            }
            const float w = weight[b];
            // Entered when the two thresholds differ by more than 2 dB (a factor of 1.585). Left
            // and right can just be lowered, by no more than the factor d: with thrM = 2 and thrS
            // = 8, d is 0.25 and at least a quarter of each remains. Mid and side may rise towards
            // each other's threshold but are capped by the lower of the new left and right ones.
            if (thrL[k] > 1.5848932f * thrR[k] || thrR[k] > 1.5848932f * thrL[k]) {
                float d = thrS[k] != 0.0f ? thrM[k] / thrS[k] : 0.0f;
                if (d > 1.0f) d = 1.0f / d;
                const float l = std::max(std::min(thrL[k], w * spreadL[k]), d * thrL[k]);
                const float r = std::max(std::min(thrR[k], w * spreadR[k]), d * thrR[k]);
                const float m = std::min(l, r);
                const float mm = std::min(m, std::max(std::min(thrS[k], w * spreadS[k]), thrM[k]));
                const float ss = std::min(m, std::max(std::min(thrM[k], w * spreadM[k]), thrS[k]));
                thrL[k] = l;
                thrR[k] = r;
                thrM[k] = mm;
                thrS[k] = ss;
            }
            // Each factor is threshold over energy, limited to 1 once the energy is masked. With
            // thresholds 1, eL = eR = 10 gives 0.1 x 0.1 = 0.01, while eM = 10 and eS = 0.1 give
            // 0.1 x 1 = 0.1, so mid/side wins at a factor of 1.
            const float lr = ((thrR[k] + e) / (std::max(thrR[k], eR[k]) + e)) *
                             ((thrL[k] + e) / (std::max(thrL[k], eL[k]) + e));
            const float mn = std::min(thrL[k], thrR[k]);
            const float msv = ((mn + e) / (std::max(mn, eS[k]) + e)) * ((mn + e) / (std::max(mn, eM[k]) + e));
            ratio_sum += (lr + e) / (msv + e);
            ++ratio_count;
            if (msv >= factor * lr) {
                ms->ms_flags[k] = 1;
                for (int i = offsets[k]; i < offsets[k + 1]; ++i) {
                    // Both inputs are read before either is overwritten, since mid and side each
                    // need the original pair.
                    const float l = linesL[i], r = linesR[i];
                    linesL[i] = (l + r) * 0.5f;
                    linesR[i] = (l - r) * 0.5f;
                }
                thrL[k] = thrM[k];
                thrR[k] = thrS[k];
                eL[k] = eM[k];
                eR[k] = eS[k];
                // Mid and side share one spread energy, half of the smaller original, so neither
                // is credited with more masking than the weaker channel had.
                const float s = 0.5f * std::min(spreadL[k], spreadR[k]);
                spreadL[k] = s;
                spreadR[k] = s;
                ++in_ms;
            } else {
                ms->ms_flags[k] = 0;
            }
        }
    }
    ms->mask_mode = in_ms == 0 ? 0 : (in_ms == examined ? 2 : 1);
    const double mean = ratio_sum / std::max(ratio_count, 1);
    // The weight is 1.25 at a mean ratio of 6.5 and flattens out near 1.69 for large means. With
    // no band compared the mean is 0, which gives about 0.92.
    ms->stereo_weight = static_cast<float>(vmath::atan((mean - 6.5) * 0.37) * 0.28 + 1.25);
}

// Replaces a band of both channels by one carrier in the left channel plus a position that tells
// the level difference. Bands up to and including start_band are left alone.
void aac_core_intensity_stereo(int start_band, const int32_t* noise_left, const int32_t* noise_right, float* eL,
                               float* eR, float* linesL, float* linesR, float* thrL, float* thrR, float* spreadL,
                               float* spreadR, int32_t* is_flags, int32_t* is_positions, int32_t* is_phase,
                               int band_count, int per_group, int max_band, const int32_t* offsets) {
    const float e = kTiny;
    for (int o = 0; per_group > 0 && o < band_count; o += per_group) {
        bool have_previous = false;
        int previous = 0;
        for (int b = start_band + 1; b < max_band; ++b) {
            if (noise_left && (noise_left[b] || noise_right[b])) continue;
            const int k = o + b;
            double p = 0.0;
            int opposite = 0, same = 0;
            for (int i = offsets[k]; i < offsets[k + 1]; ++i) {
                const float l = linesL[i], r = linesR[i];
                const float power = l * l + r * r;
                p += power;
                // The carrier line takes the combined magnitude of both channels and the sign of
                // the left one.
                linesL[i] = std::copysign(std::sqrt(power), l);
                if ((l < 0.0f) != (r < 0.0f)) ++opposite; else ++same;
            }
            const float ratio = (eL[k] + e) / (eR[k] + e);
            const double lg = ratio > 0.0f ? vmath::log(ratio) : 0.0;
            // 2.88539 is 2 / ln 2, so the position is twice the base-2 logarithm of the energy
            // ratio, rounded: eL = 4 x eR gives 4, equal energies give 0.
            int pos = static_cast<int>(std::floor(2.88539 * lg + 0.5));
            pos = std::clamp(pos, -30, 30);
            // A step of 60 is the largest that AAC's scalefactor codebook can express between
            // neighbouring positions.
            if (have_previous) pos = std::clamp(pos, previous - 60, previous + 60);
            have_previous = true;
            previous = pos;
            // Scales the carrier to the left energy. For positions up to 0 it starts from the
            // right energy instead: eL = 1 and eR = 4 give position -4, and sqrt(4 / p) x 0.5
            // equals sqrt(1 / p).
            const double scale = pos > 0 ? std::sqrt((eL[k] + e) / (p + e))
                                         : std::sqrt((eR[k] + e) / (p + e)) * vmath::pow(2.0, pos / 4.0);
            double energy = 0.0;
            for (int i = offsets[k]; i < offsets[k + 1]; ++i) {
                linesL[i] = static_cast<float>(linesL[i] * scale);
                energy += static_cast<double>(linesL[i]) * linesL[i];
                linesR[i] = 0.0f;
            }
            is_flags[b] = 1;
            is_positions[b] = pos;
            // A tie counts as opposite phase. A zero line is treated as positive.
            is_phase[b] = opposite >= same ? 1 : 0;
            const double rel = energy / (eL[k] + e);
            if (rel < 1.0) spreadL[k] = static_cast<float>(spreadL[k] * rel);
            const float tl = thrL[k], tr = thrR[k];
            float nl = std::min(tl, tr);
            if (0.8f * spreadL[k] > tl || 0.8f * spreadR[k] > tr)
                nl = std::min(nl, static_cast<float>((spreadL[k] + spreadR[k]) * scale * 0.8));
            // With zero energy against a threshold of 20, the right band has nothing left to
            // quantise.
            thrL[k] = nl;
            thrR[k] = 20.0f;
            eR[k] = 0.0f;
        }
    }
}

// The record borrows the channel's arrays, so ch must outlive it and later threshold changes made
// through out land in ch as well.
void aac_core_psy_build_qc_input(aac_core_psy_output* out, aac_core_psy_channel* ch, const aac_core_psy_config*,
                                 int band_count, int per_group, const int32_t* offsets, const float* min_snr,
                                 int second_of_pair) {
    const aac_core_block_switch_state& bs = ch->block_switch;
    const bool is_short = bs.window_sequence == 2;
    out->band_count = band_count;
    out->bands_per_group = per_group;
    out->max_band = ch->max_band;
    out->window_sequence = bs.window_sequence;
    out->window_shape = (bs.window_sequence == 0 || bs.window_sequence == 3) ? 1 : 0;
    // One bit for each window after the first, 1 meaning that it joins the group before it. Group
    // lengths {3, 1, 4} give 11, 0, 0111, read together as 1100111.
    int32_t grouping = 0;
    if (is_short) {
        for (int g = 0; g < bs.group_count; ++g) {
            if (g > 0) grouping <<= 1;
            for (int k = 1; k < bs.group_lengths[g]; ++k) grouping = (grouping << 1) | 1;
        }
    }
    out->grouping = grouping;
    for (int b = 0; b <= band_count && b <= aac_core_max_bands; ++b) out->band_offsets[b] = offsets[b];
    for (int b = 0; b < aac_core_max_bands; ++b) {
        out->noise_flags[b] = is_short ? 0 : ch->noise_flags[b];
        out->noise_energies[b] = is_short ? 0 : ch->noise_energies[b];
        if (second_of_pair) {
            // A zero flag does not overwrite the record, so a flag left from an earlier frame
            // survives unless the record is cleared first.
            if (ch->intensity_flags[b]) out->intensity_flags[b] = ch->intensity_flags[b];
            out->intensity_positions[b] = ch->intensity_positions[b];
            out->intensity_phase[b] = ch->intensity_phase[b];
        }
    }
    out->energies = ch->energies;
    out->spread_energies = ch->spread_energies;
    out->thresholds = ch->thresholds;
    out->spectrum = ch->spectrum;
    float total = 0.0f, ms_total = 0.0f;
    // Long frames keep their total in entry 0; short frames have one for each of the eight
    // windows.
    const int windows = is_short ? 8 : 1;
    for (int w = 0; w < windows; ++w) {
        total += ch->totals[w];
        ms_total += ch->ms_totals[w];
    }
    out->total_energy = total;
    out->ms_total_energy = ms_total;
    for (int b = 0; b < band_count && b < aac_core_max_bands; ++b) out->min_snr[b] = min_snr[b];
}
