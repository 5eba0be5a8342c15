/*
 * Turns one frame's spectrum into masking thresholds per scale factor band, for single channels
 * and for the mid and side signals of a pair. Energies are summed per partition, spread, lowered
 * by a tonality-dependent masking index, weighted, held above a quiet floor and mapped to bands,
 * where an SNR floor and temporal masking follow. The long path handles one window of 1024 lines,
 * the short path eight of 128. Results and temporal history live in the channel records. The pair
 * functions read tonalities from both records, so these must be filled first.
 */
#include "psy_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "harmonic_analysis.h"
#include "pns.h"
#include "psy_energies.h"
#include "temporal_threshold.h"
#include "tonality.h"
#include "vmath/vmath.h"

namespace {

constexpr int kPartStride = aac_core_max_partitions;
constexpr int kBandStride = aac_core_max_config_bands;

void partition_thresholds(const aac_core_psy_config* cfg, const float* spread, const float* tonality,
                          float* thresholds, float ceiling) {
    for (int j = 0; j < cfg->partition_count; ++j) {
        const float t = tonality[j];
        const float snr = (1.0f - t) * cfg->noise_masking_db[j] + t * cfg->tone_masking_db[j];
        thresholds[j] = std::min(spread[j] * vmath::pow(10.0f, -snr / 10.0f), ceiling);
    }
}

// Mid and side thresholds of a pair share the masking of the less tonal channel.
void mid_side_thresholds(const aac_core_psy_config* cfg, const float* tonality_a, const float* tonality_b,
                         const float* spread_mid, const float* spread_side, float* mid, float* side) {
    const float ceiling = cfg->threshold_ceiling * 0.25f;
    for (int j = 0; j < cfg->partition_count; ++j) {
        // The smaller tonality moves the index towards the noise value: tonalities 0.2 and 0.9
        // with 6 and 20 dB give 0.8 * 6 + 0.2 * 20 = 8.8 dB for mid and side alike.
        const float t = std::min(tonality_a[j], tonality_b[j]);
        const float snr = (1.0f - t) * cfg->noise_masking_db[j] + t * cfg->tone_masking_db[j];
        const float f = vmath::pow(10.0f, -snr / 10.0f);
        mid[j] = std::min(spread_mid[j] * f, ceiling);
        side[j] = std::min(spread_side[j] * f, ceiling);
    }
}

// Lifts thresholds to a quarter of the quiet threshold. Below partition_limit that floor is held
// to 0.39 of the energy, so quiet alone cannot push a threshold above the signal: quiet 400 and
// energy 100 give 39 instead of 100. From the limit on the full floor applies, even above the
// energy.
void long_quiet(const aac_core_psy_config* cfg, const float* energies, float* thresholds) {
    for (int j = 0; j < cfg->partition_count; ++j) {
        float a = cfg->partition_quiet[j] * 0.25f;
        if (j < cfg->partition_limit) a = std::min(a, 0.39f * energies[j]);
        thresholds[j] = std::max(thresholds[j], a);
    }
}

void short_quiet(const aac_core_psy_config* cfg, const float* energies, float* thresholds) {
    for (int j = 0; j < cfg->partition_count; ++j) {
        float a = cfg->partition_quiet[j] * 0.25f;
        // The cap applies only when the energy is not vanishingly small against the floor. An
        // empty partition therefore keeps the full quiet floor here, whereas below the limit
        // long_quiet brings its floor down to zero.
        if (energies[j] * 1.0e8f > a && j < cfg->partition_limit) a = std::min(a, 0.8f * energies[j]);
        thresholds[j] = std::max(thresholds[j], a);
    }
}

// Keeps a threshold from falling too far below the band energy; a factor of 0.01 allows at most 20
// dB. The energies must match the current lines, so callers refresh them after TNS first.
void snr_floor(const aac_core_psy_config* cfg, const float* energies, float* thresholds) {
    for (int b = 0; b < cfg->band_count; ++b) thresholds[b] = std::max(thresholds[b], energies[b] * cfg->snr_floor[b]);
}

// The partition matrix holds cube roots of the spreading values and is passed with a last argument
// of 1; the band matrix in spread_bands is linear and goes with 0. Keep both in step with the
// set-up.
void spread_partitions(const aac_core_psy_config* cfg, const float* energies, float* spread) {
    aac_core_spread_energy(cfg->partition_count, &cfg->partition_spread[0][0], kPartStride, cfg->partition_spread_norm,
                           cfg->partition_spread_first, cfg->partition_spread_last, energies, spread, 1);
}

void spread_bands(const aac_core_psy_config* cfg, const float* energies, float* spread) {
    aac_core_spread_energy(cfg->band_count, &cfg->band_spread[0][0], kBandStride, cfg->band_spread_norm,
                           cfg->band_spread_first, cfg->band_spread_last, energies, spread, 0);
}

void long_spread_floor(const aac_core_psy_config* cfg, float* spread) {
    for (int b = cfg->temporal_low_band; b < cfg->coded_band_count; ++b) {
        float a = cfg->band_quiet[b] * 0.25f;
        if (b < cfg->band_limit) a = std::min(a, 0.39f * spread[b]);
        spread[b] = std::max(spread[b], a);
    }
}

// Long and short windows share the per-band history although their band tables differ. It is
// therefore marked absent before the step in a stop window (3), which follows short windows, and
// after the step in a start window (1), which precedes them. Short windows run the step directly.
void temporal(const aac_core_psy_config* cfg, int window_sequence, float* h1, float* h2, const float* floor,
              float* thresholds, const float* energies) {
    const int n = cfg->band_count;
    if (window_sequence == 3)
        for (int b = 0; b < n; ++b) h1[b] = h2[b] = aac_core_temporal_absent;
    (void)energies;
    aac_core_temporal_step(0, h1, h2, floor, n, cfg->temporal_curve_1, cfg->temporal_curve_2, cfg->temporal_level,
                           cfg->time_constant, cfg->temporal_low_band, cfg->temporal_high_band, thresholds);
    if (window_sequence == 1)
        for (int b = 0; b < n; ++b) h1[b] = h2[b] = aac_core_temporal_absent;
}

}  // namespace

// Applies a weight only if the energy is already below the threshold or the weighted value stays
// within 0.8 of the energy. Energy 100 and threshold 50 become 75 with weight 1.5, but with weight
// 1.8 the result 90 exceeds 80 and 50 stays. Works in place and returns 0.
int aac_core_weight_thresholds(int count, const float* weights, const float* energies, float* thresholds) {
    for (int j = 0; j < count; ++j) {
        const float t = thresholds[j], tw = t * weights[j];
        if (energies[j] < t || 0.8f * energies[j] >= tw) thresholds[j] = tw;
    }
    return 0;
}

// Leaves band energies, partition energies and tonality in the channel for the TNS detection and
// the closing step. Both energy arrays are cleared first because only coded bands and partitions
// are computed, while later loops run over the full counts.
void aac_core_psy_analyse_long_begin(aac_core_psy_channel* ch, aac_core_psy_config* cfg) {
    float* lines = ch->spectrum;
    // Zeroes the lines in the channel's own spectrum, so they also drop out of whatever reads it
    // later; max guards against a negative index.
    for (int i = std::max(0, cfg->bandwidth_line); i < 1024; ++i) lines[i] = 0.0f;

    float* pe = ch->partition_energy;
    std::fill(pe, pe + aac_core_max_partitions, 0.0f);
    float unused_total;
    aac_core_band_energies(lines, cfg->partition_offsets, cfg->coded_partition_count, pe, &unused_total);
    std::fill(ch->energies, ch->energies + aac_core_max_bands, 0.0f);
    aac_core_band_energies(lines, cfg->band_offsets, cfg->coded_band_count, ch->energies, &ch->totals[0]);

    aac_core_tonality(0, lines, nullptr, nullptr, nullptr, nullptr, nullptr, cfg->partition_offsets,
                      cfg->coded_partition_count, ch->long_tonality, 1, cfg->tonality_factor);

    ch->harmonic_found = 0;
    ch->harmonic_peak = -1;
    if (cfg->harmonic_switch && cfg->harmonic)
        ch->harmonic_found = aac_core_harmonic_adjust(cfg->harmonic, ch->long_power + ch->ring_position,
                                                      ch->long_tonality, 1.0f, cfg->harmonic_factor, 1024,
                                                      &ch->harmonic_peak);

    // Goes into the partition energies only, so the band energies stay those of the lines. Uncoded
    // partitions, left at zero above, receive it too.
    for (int j = 0; j < cfg->partition_count; ++j) pe[j] += cfg->internal_noise[j];
}

void aac_core_psy_analyse_long_end(aac_core_psy_channel* ch, aac_core_psy_config* cfg, aac_core_psy_output* out,
                                   aac_core_psy_channel* first_channel, int channel_index, float* scratch) {
    float* lines = ch->spectrum;
    float* pe = ch->partition_energy;
    const int ws = ch->block_switch.window_sequence;
    // The second channel's sync reads the first channel's TNS analysis, so that one must be
    // finished, and it has to happen before the filter is encoded.
    if (channel_index == 1 && first_channel)
        aac_core_tns_sync(&ch->tns_analysis, &first_channel->tns_analysis, cfg->tns.max_order, 0, ws);
    aac_core_tns_encode(&out->tns, &ch->tns_analysis, scratch, cfg->band_count, &cfg->tns, cfg->bandwidth_line, lines,
                        cfg->band_offsets, ch->energies, ch->tns_ratios, 0, ws);

    float spread[aac_core_max_partitions];
    spread_partitions(cfg, pe, spread);
    float* pt = ch->partition_threshold;
    partition_thresholds(cfg, spread, ch->long_tonality, pt, cfg->threshold_ceiling * 0.25f);

    // With a filter active, band energies and total are taken again, because the SNR floor, band
    // spreading and noise detection below must match the current lines. The partition energies are
    // not refreshed, so masking still follows the spectrum before TNS.
    if (out->tns.n_filt[0] == 1)
        aac_core_band_energies(lines, cfg->band_offsets, cfg->coded_band_count, ch->energies, &ch->totals[0]);

    // The order matters: weighting works on the bare masking threshold, and the quiet floor comes
    // after it so that a weight below 1 cannot pull a partition under that floor. Only then are
    // partitions mapped to bands.
    aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, pe, pt);
    long_quiet(cfg, pe, pt);
    aac_core_partition_to_sfb(cfg->partition_count, cfg->band_count, cfg->partition_offsets, cfg->band_offsets,
                              cfg->limit_line, pt, ch->thresholds, cfg->line_partition);
    snr_floor(cfg, ch->energies, ch->thresholds);
    temporal(cfg, ws, ch->temporal_h1, ch->temporal_h2, cfg->band_quiet, ch->thresholds, ch->energies);
    spread_bands(cfg, ch->energies, ch->spread_energies);
    long_spread_floor(cfg, ch->spread_energies);

    // Runs last because it takes the finished thresholds, energies and harmonic result. The two
    // noise states live in cfg and are passed by address, so cfg cannot be const here.
    if (cfg->pns_switch)
        aac_core_pns_detect(cfg->coded_band_count, cfg->band_offsets, cfg->pns_start_band, ch->harmonic_found,
                            ch->harmonic_peak, cfg->frame_line_count, cfg->pns_limit_db, ch->energies, ch->thresholds,
                            lines, ch->noise_flags, ch->noise_energies, &cfg->noise_state_a, &cfg->noise_state_b,
                            cfg->pns_tonality_limit);
}

int aac_core_psy_analyse_long(aac_core_psy_channel* ch, aac_core_psy_config* cfg, aac_core_psy_output* out,
                              aac_core_psy_channel* first_channel, int channel_index, float* scratch) {
    aac_core_psy_analyse_long_begin(ch, cfg);
    aac_core_tns_detect(&ch->tns_analysis, &cfg->tns, 0, ch->block_switch.window_sequence, ch->spectrum,
                        cfg->band_offsets, ch->energies, scratch);
    aac_core_psy_analyse_long_end(ch, cfg, out, first_channel, channel_index, scratch);
    return 0;
}

// Stores mid results in a and side results in b. Both channels need their long_tonality ready, and
// the energies come from the spectra as they stand at the call, after any TNS filtering. The
// window sequence of a serves both signals.
int aac_core_psy_analyse_long_pair(aac_core_psy_channel* a, aac_core_psy_channel* b, const aac_core_psy_config* cfg) {
    float pm[aac_core_max_partitions] = {}, ps[aac_core_max_partitions] = {};
    float total_m, total_s;
    std::fill(a->ms_energies, a->ms_energies + aac_core_max_bands, 0.0f);
    std::fill(b->ms_energies, b->ms_energies + aac_core_max_bands, 0.0f);
    aac_core_ms_band_energies(a->spectrum, b->spectrum, cfg->band_offsets, cfg->coded_band_count, a->ms_energies,
                              &a->ms_totals[0], b->ms_energies, &b->ms_totals[0]);
    aac_core_ms_band_energies(a->spectrum, b->spectrum, cfg->partition_offsets, cfg->coded_partition_count, pm,
                              &total_m, ps, &total_s);
    for (int j = 0; j < cfg->partition_count; ++j) pm[j] += cfg->internal_noise[j];
    float sm[aac_core_max_partitions], ss[aac_core_max_partitions];
    spread_partitions(cfg, pm, sm);
    spread_partitions(cfg, ps, ss);
    float tm[aac_core_max_partitions], ts[aac_core_max_partitions];
    mid_side_thresholds(cfg, a->long_tonality, b->long_tonality, sm, ss, tm, ts);
    aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, pm, tm);
    aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, ps, ts);
    long_quiet(cfg, pm, tm);
    long_quiet(cfg, ps, ts);
    aac_core_partition_to_sfb(cfg->partition_count, cfg->band_count, cfg->partition_offsets, cfg->band_offsets,
                              cfg->limit_line, tm, a->ms_thresholds, cfg->line_partition);
    aac_core_partition_to_sfb(cfg->partition_count, cfg->band_count, cfg->partition_offsets, cfg->band_offsets,
                              cfg->limit_line, ts, b->ms_thresholds, cfg->line_partition);
    snr_floor(cfg, a->ms_energies, a->ms_thresholds);
    snr_floor(cfg, b->ms_energies, b->ms_thresholds);
    const int ws = a->block_switch.window_sequence;
    temporal(cfg, ws, a->ms_temporal_h1, a->ms_temporal_h2, cfg->band_quiet, a->ms_thresholds, a->ms_energies);
    temporal(cfg, ws, b->ms_temporal_h1, b->ms_temporal_h2, cfg->band_quiet, b->ms_thresholds, b->ms_energies);
    spread_bands(cfg, a->ms_energies, a->ms_spread_energies);
    spread_bands(cfg, b->ms_energies, b->ms_spread_energies);
    long_spread_floor(cfg, a->ms_spread_energies);
    long_spread_floor(cfg, b->ms_spread_energies);
    return 0;
}

// Runs the long chain once per short window, without harmonic or noise detection. Band results are
// packed from nb * w, so with 14 bands window 3 begins at index 42. The windows must go in time
// order, since the temporal history carries over from one to the next.
int aac_core_psy_analyse_short(aac_core_psy_output* out, const aac_core_psy_config* cfg, aac_core_psy_channel* ch,
                               aac_core_psy_channel* first_channel, int channel_index, float* scratch) {
    const int nb = cfg->band_count;
    const float ceiling = cfg->threshold_ceiling * 0.25f;
    std::fill(ch->energies, ch->energies + aac_core_max_bands, 0.0f);
    for (int w = 0; w < 8; ++w) {
        float* lines = ch->spectrum + 128 * w;
        for (int i = std::max(0, cfg->bandwidth_line); i < 128; ++i) lines[i] = 0.0f;
        float pe[aac_core_max_partitions] = {};
        float unused_total;
        aac_core_band_energies(lines, cfg->partition_offsets, cfg->coded_partition_count, pe, &unused_total);
        float* energies = ch->energies + nb * w;
        aac_core_band_energies(lines, cfg->band_offsets, cfg->coded_band_count, energies, &ch->totals[w]);
        // With another method short_tonality is not written here, so it must already hold this
        // frame's values.
        if (cfg->tonality_method == 0)
            aac_core_tonality(0, lines, nullptr, nullptr, nullptr, nullptr, nullptr, cfg->partition_offsets,
                              cfg->coded_partition_count, ch->short_tonality[w], 1, cfg->tonality_factor);
        for (int j = 0; j < cfg->partition_count; ++j) pe[j] += cfg->internal_noise[j];

        aac_core_tns_detect(&ch->tns_analysis, &cfg->tns, w, 2, lines, cfg->band_offsets, energies, scratch);
        if (channel_index == 1 && first_channel)
            aac_core_tns_sync(&ch->tns_analysis, &first_channel->tns_analysis, cfg->tns.max_order, w, 2);
        float ratios[aac_core_max_config_bands];
        aac_core_tns_encode(&out->tns, &ch->tns_analysis, scratch, nb, &cfg->tns, cfg->bandwidth_line, lines,
                            cfg->band_offsets, energies, ratios, w, 2);

        float spread[aac_core_max_partitions], pt[aac_core_max_partitions];
        spread_partitions(cfg, pe, spread);
        partition_thresholds(cfg, spread, ch->short_tonality[w], pt, ceiling);
        if (out->tns.n_filt[w] != 0)
            aac_core_band_energies(lines, cfg->band_offsets, cfg->coded_band_count, energies, &ch->totals[w]);
        aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, pe, pt);
        short_quiet(cfg, pe, pt);
        float* thr = ch->thresholds + nb * w;
        aac_core_partition_to_sfb(cfg->partition_count, nb, cfg->partition_offsets, cfg->band_offsets,
                                  cfg->limit_line, pt, thr, cfg->line_partition);
        snr_floor(cfg, energies, thr);
        // No quiet floor is passed, unlike the long path, and the history is not reset between
        // windows; the neighbouring start and stop frames do that in temporal().
        aac_core_temporal_step(0, ch->temporal_h1, ch->temporal_h2, nullptr, nb, cfg->temporal_curve_1,
                               cfg->temporal_curve_2, cfg->temporal_level, cfg->time_constant, cfg->temporal_low_band,
                               cfg->temporal_high_band, thr);
        // Scaling by the TNS ratios comes after the temporal step, so that step works on unscaled
        // thresholds.
        if (out->tns.n_filt[w] != 0)
            aac_core_tns_scale_values(cfg->tns.filter_start_band, cfg->tns.top_band, ratios, thr);
        float* sp = ch->spread_energies + nb * w;
        spread_bands(cfg, energies, sp);
        for (int b = cfg->temporal_low_band; b < cfg->coded_band_count; ++b) {
            float a = cfg->band_quiet[b] * 0.25f;
            if (sp[b] * 1.0e8f > a && b < cfg->partition_limit) a = std::min(a, 0.8f * sp[b]);
            sp[b] = std::max(sp[b], a);
        }
    }
    return 0;
}

// Per-window counterpart of aac_core_psy_analyse_long_pair, with mid in a, side in b and the same
// nb * w packing as the single-channel analysis. It reads short_tonality of both channels.
int aac_core_psy_analyse_short_pair(const aac_core_psy_config* cfg, aac_core_psy_channel* a,
                                    aac_core_psy_channel* b) {
    const int nb = cfg->band_count;
    std::fill(a->ms_energies, a->ms_energies + aac_core_max_bands, 0.0f);
    std::fill(b->ms_energies, b->ms_energies + aac_core_max_bands, 0.0f);
    for (int w = 0; w < 8; ++w) {
        const float* l = a->spectrum + 128 * w;
        const float* r = b->spectrum + 128 * w;
        float* em = a->ms_energies + nb * w;
        float* es = b->ms_energies + nb * w;
        aac_core_ms_band_energies(l, r, cfg->band_offsets, cfg->coded_band_count, em, &a->ms_totals[w], es,
                                  &b->ms_totals[w]);
        float pm[aac_core_max_partitions] = {}, ps[aac_core_max_partitions] = {};
        float tm_total, ts_total;
        aac_core_ms_band_energies(l, r, cfg->partition_offsets, cfg->coded_partition_count, pm, &tm_total, ps,
                                  &ts_total);
        for (int j = 0; j < cfg->partition_count; ++j) pm[j] += cfg->internal_noise[j];
        float sm[aac_core_max_partitions], ss[aac_core_max_partitions];
        spread_partitions(cfg, pm, sm);
        spread_partitions(cfg, ps, ss);
        float tm[aac_core_max_partitions], ts[aac_core_max_partitions];
        mid_side_thresholds(cfg, a->short_tonality[w], b->short_tonality[w], sm, ss, tm, ts);
        aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, pm, tm);
        aac_core_weight_thresholds(cfg->partition_count, cfg->threshold_weight, ps, ts);
        short_quiet(cfg, pm, tm);
        short_quiet(cfg, ps, ts);
        float* thm = a->ms_thresholds + nb * w;
        float* ths = b->ms_thresholds + nb * w;
        aac_core_partition_to_sfb(cfg->partition_count, nb, cfg->partition_offsets, cfg->band_offsets,
                                  cfg->limit_line, tm, thm, cfg->line_partition);
        aac_core_partition_to_sfb(cfg->partition_count, nb, cfg->partition_offsets, cfg->band_offsets,
                                  cfg->limit_line, ts, ths, cfg->line_partition);
        snr_floor(cfg, em, thm);
        snr_floor(cfg, es, ths);
        // Mid and side have temporal histories of their own, apart from those of the two channels,
        // so the two kinds of analysis do not disturb each other.
        aac_core_temporal_step(0, a->ms_temporal_h1, a->ms_temporal_h2, nullptr, nb, cfg->temporal_curve_1,
                               cfg->temporal_curve_2, cfg->temporal_level, cfg->time_constant, cfg->temporal_low_band,
                               cfg->temporal_high_band, thm);
        aac_core_temporal_step(0, b->ms_temporal_h1, b->ms_temporal_h2, nullptr, nb, cfg->temporal_curve_1,
                               cfg->temporal_curve_2, cfg->temporal_level, cfg->time_constant, cfg->temporal_low_band,
                               cfg->temporal_high_band, ths);
        float* spm = a->ms_spread_energies + nb * w;
        float* sps = b->ms_spread_energies + nb * w;
        spread_bands(cfg, em, spm);
        spread_bands(cfg, es, sps);
        for (int k = cfg->temporal_low_band; k < cfg->coded_band_count; ++k) {
            float q = cfg->band_quiet[k] * 0.25f;
            if (spm[k] * 1.0e8f > q && k < cfg->band_limit) q = std::min(q, 0.8f * spm[k]);
            spm[k] = std::max(spm[k], q);
            sps[k] = std::max(sps[k], cfg->band_quiet[k] * 0.25f);
        }
    }
    return 0;
}
