// The frame driver and life cycle of the psychoacoustic model.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "harmonic_analysis.h"
#include "mdct.h"
#include "psy_analysis.h"
#include "psy_energies.h"
#include "psy_kernel.h"
#include "psy_stereo.h"
#include "temporal_threshold.h"
#include "tonality.h"
#include "tns.h"

namespace {

// Gathers the channel's own buffers and plans without copying them. The ring position goes in by
// address, so the transform and fft_tonality work from the same counter.
aac_core_fft_spectrum_state spectrum_state(aac_core_psy_channel* ch) {
    return {ch->work,        ch->time_history, ch->long_power, ch->short_power, ch->previous_short_power,
            ch->fft_2048,    ch->fft_256,      &ch->ring_position};
}

// FFT power spectra of every channel; a pair shares one long transform.
void fft_spectra(aac_core_psy_channel* ch, int n, const float* input, const int32_t* channel_offset, int stride) {
    if (n == 2) {
        aac_core_fft_spectrum_state s[2] = {spectrum_state(&ch[0]), spectrum_state(&ch[1])};
        const float* inputs[2] = {input + channel_offset[0], input + channel_offset[1]};
        aac_core_fft_spectrum_pair(inputs, stride, s);
        return;
    }
    aac_core_fft_spectrum(input + channel_offset[0], stride, ch->work, ch->time_history, ch->long_power,
                          ch->short_power, ch->previous_short_power, ch->fft_2048, ch->fft_256, &ch->ring_position);
}

// Partition energies of a power spectrum, summed in float.
void partition_square_sums(const float* x, const int32_t* offsets, int count, float* out) {
    aac_core_partition_sums<float>(x, offsets, count, out, [](float v) { return v * v; });
}

// Computes long and short tonality from the power spectra, so fft_spectra must have run for this
// frame. Partition energies are summed, loudness weighted, compared with older values and finally
// kept as history for the next frame.
void fft_tonality(aac_core_psy_channel* ch, const aac_core_psy_config* lc, const aac_core_psy_config* sc) {
    const float* power = ch->long_power + ch->ring_position;
    // long_power is a ring of three 1024-line blocks at 0, 1024 and 2048. The block before
    // position 0 is therefore the one at 2048, while position 1024 looks back to 0.
    const int prev_pos = ch->ring_position == 0 ? 2048 : ch->ring_position - 1024;
    const float* previous = ch->long_power + prev_pos;

    float* cur = ch->long_fft_values[0];
    const int lcount = lc->coded_partition_count;
    partition_square_sums(power, lc->partition_offsets, lcount, cur);
    aac_core_loudness_weight(lcount, cur, lc->outer_ear_weight);
    aac_core_tonality(lc->tonality_method, ch->spectrum, power, previous, cur, ch->long_fft_values[1],
                      ch->long_fft_values[2], lc->partition_offsets, lcount, ch->long_tonality, 1,
                      lc->tonality_factor);
    // The older slot must be filled first. In the reverse order the one-back values would be
    // overwritten before they were saved, and both slots would hold the current frame.
    std::memcpy(ch->long_fft_values[2], ch->long_fft_values[1], sizeof ch->long_fft_values[1]);
    std::memcpy(ch->long_fft_values[1], cur, sizeof ch->long_fft_values[0]);

    // The short arrays have room for 60 partitions while a configuration can describe 128, hence
    // the cap here and in the exchange below.
    const int scount = std::min(sc->partition_count, aac_core_short_partitions);
    float* scur = ch->short_fft_values[0];
    for (int w = 0; w < 8; ++w) {
        const float* sp = ch->short_power + 128 * w;
        partition_square_sums(sp, sc->partition_offsets, scount, scur);
        aac_core_loudness_weight(scount, scur, sc->outer_ear_weight);
        // Window 0 has no predecessor in this frame's short_power and uses the separately held
        // previous spectrum; window 3, at 384, looks back to window 2 at 256.
        aac_core_tonality(sc->tonality_method, ch->spectrum + 128 * w, sp, w == 0 ? ch->previous_short_power : sp - 128,
                          scur, ch->short_fft_values[1], ch->short_fft_values[2], sc->partition_offsets, scount,
                          ch->short_tonality[w], 1, sc->tonality_factor);
    }
    // After the loop scur holds the values of window 7, so these are what the next frame finds as
    // one back.
    std::memcpy(ch->short_fft_values[2], ch->short_fft_values[1], sizeof ch->short_fft_values[1]);
    std::memcpy(ch->short_fft_values[1], scur, sizeof ch->short_fft_values[0]);

    // The exchange works on both tonality sets, so it has to wait until the long values and all
    // eight short windows are done.
    aac_core_tonality_exchange(lc->sample_rate, 3000, ch->long_tonality, ch->short_tonality, lc->partition_offsets,
                               lcount, lc->line_partition, sc->partition_offsets,
                               std::min(sc->coded_partition_count, aac_core_short_partitions), sc->line_partition, 1,
                               lc->tonality_factor);
}

// Gives the number of bands up to the highest one with a nonzero line, not its index: a last
// nonzero line in band 20 returns 21, and a silent spectrum returns 0.
int long_max_band(const aac_core_psy_channel* ch, const aac_core_psy_config* lc) {
    for (int b = lc->band_count - 1; b >= 0; --b)
        for (int i = lc->band_offsets[b]; i < lc->band_offsets[b + 1]; ++i)
            if (ch->spectrum[i] != 0.0f) return b + 1;
    return 0;
}

// These methods need the FFT power spectra; if neither window length uses one of them, the FFT and
// its tonality step are skipped for the frame.
bool uses_fft(int method) { return method == 4 || method == 5 || method == 6; }

// The per-frame noise, intensity and TNS records of a channel start empty.
void clear_outputs(aac_core_psy_channel& cc, aac_core_psy_output& o, const aac_core_psy_config& lc) {
    // With a switch off its records are not cleared here, which is why the stereo calls pass null
    // for the first channel's noise flags or for the intensity flags in that case.
    if (lc.pns_switch) {
        std::memset(cc.noise_flags, 0, sizeof cc.noise_flags);
        std::memset(cc.noise_energies, 0, sizeof cc.noise_energies);
        std::memset(o.noise_flags, 0, sizeof o.noise_flags);
        std::memset(o.noise_energies, 0, sizeof o.noise_energies);
    }
    if (lc.intensity_switch) {
        std::memset(cc.intensity_flags, 0, sizeof cc.intensity_flags);
        std::memset(cc.intensity_positions, 0, sizeof cc.intensity_positions);
        std::memset(cc.intensity_phase, 0, sizeof cc.intensity_phase);
        std::memset(o.intensity_flags, 0, sizeof o.intensity_flags);
        std::memset(o.intensity_positions, 0, sizeof o.intensity_positions);
        std::memset(o.intensity_phase, 0, sizeof o.intensity_phase);
    }
    std::memset(&o.tns, 0, sizeof o.tns);
}

}  // namespace

int aac_core_psy_output_clear(aac_core_psy_out_block* block) {
    std::memset(block, 0, sizeof *block);
    return 0;
}

// The kernel keeps pointers into the caller's buffers, so the array needs one entry per channel
// and must outlive the kernel. The clearing also drops any plan pointers already held, so a kernel
// in use has to go through aac_core_psy_delete first.
int aac_core_psy_new(aac_core_psy_kernel* kernel, int channel_count, aac_core_psy_buffers* buffers) {
    std::memset(kernel, 0, sizeof *kernel);
    kernel->channel_count = channel_count;
    // Failures are collected instead of returning at once, so the remaining channels still get
    // their buffers connected before the error is reported.
    int failed = aac_core_mdct_plans_create(&kernel->long_config.mdct_plan, &kernel->short_config.mdct_plan, 1024, 128);
    for (int c = 0; c < channel_count && c < 2; ++c) {
        aac_core_psy_channel& ch = kernel->channel[c];
        aac_core_psy_buffers& b = buffers[c];
        std::memset(&b, 0, sizeof b);
        ch.mdct_history = b.mdct_history;
        ch.spectrum = b.spectrum;
        ch.time_history = b.time_history;
        ch.long_power = b.long_power;
        ch.short_power = b.short_power;
        ch.previous_short_power = b.previous_short_power;
        ch.work = b.work;
        ch.harmonic_peak = -1;
        failed |= aac_core_fft_plans_create(&ch.fft_2048, &ch.fft_256);
    }
    return failed ? 1 : 0;
}

// Call this after aac_core_psy_new, whose clearing would wipe the configurations. The long
// configuration comes first, then the short one, and each is complete before its TNS setup reads
// the band layout from it.
int aac_core_psy_init(aac_core_psy_kernel* k, int profile, int sample_rate, int bit_rate, int channel_count,
                      int tns_switches, int bandwidth, aac_core_tuning* tuning) {
    if (channel_count < 1 || channel_count > 2) return 1;
    // The rates are divided in place, so passing the same record twice would divide them twice.
    // For two channels, a maximum of 128000 becomes 64000.
    if (tuning) {
        tuning->min_bit_rate /= channel_count;
        tuning->max_bit_rate /= channel_count;
    }
    const int channel_rate = bit_rate / channel_count;
    aac_core_psy_config& lc = k->long_config;
    aac_core_psy_config& sc = k->short_config;
    if (aac_core_psy_config_long(profile, channel_rate, sample_rate, bandwidth, tuning, &lc)) return 1;
    aac_core_tuning local;
    const aac_core_tuning* t = tuning;
    // Without a caller's record, TNS and block switching work from a locally selected one. The
    // configuration builders still receive the null pointer.
    if (!t) {
        aac_core_select_tuning(profile, sample_rate, channel_rate, 2, &local);
        t = &local;
    }
    // Bit 1 is shifted down to give the long switch, so a value of 2 enables long windows alone
    // and 3 enables both lengths.
    aac_core_tns_init_long(&lc.tns, sample_rate, lc.band_count, lc.band_offsets, lc.coded_band_count, t,
                           (tns_switches >> 1) & 1);
    if (aac_core_psy_config_short(profile, channel_rate, sample_rate, bandwidth, tuning, &sc)) return 1;
    aac_core_tns_init_short(&sc.tns, sample_rate, sc.band_count, sc.band_offsets, sc.coded_band_count, t,
                            tns_switches & 1);
    for (int c = 0; c < channel_count; ++c) {
        aac_core_psy_channel& ch = k->channel[c];
        aac_core_block_switch_init(&ch.block_switch, t->block_switching, t->block_switch_param_1,
                                   t->block_switch_param_2);
        // Both calls receive the same history arrays, but the two band limits go to separate
        // configurations. The mid/side histories are copied afterwards so that they start out
        // equal to the left/right ones.
        aac_core_temporal_setup(sample_rate, 128000, ch.temporal_h1, ch.temporal_h2, sc.band_count, sc.band_offsets,
                                sc.band_quiet, &sc.temporal_low_band, &sc.temporal_high_band);
        aac_core_temporal_setup(sample_rate, 128000, ch.temporal_h1, ch.temporal_h2, lc.band_count, lc.band_offsets,
                                lc.band_quiet, &lc.temporal_low_band, &lc.temporal_high_band);
        std::memcpy(ch.ms_temporal_h1, ch.temporal_h1, sizeof ch.temporal_h1);
        std::memcpy(ch.ms_temporal_h2, ch.temporal_h2, sizeof ch.temporal_h2);
    }
    return 0;
}

// Runs the frame in a fixed order. Block switching picks the window sequence, which selects the
// MDCT; its spectrum and, where needed, the FFT tonality feed the per-channel analysis. Short
// windows are then grouped, stereo decisions are made on the grouped or long bands, and the result
// goes to the output block. Both channels pass a stage before the next one that compares them.
// Histories inside the kernel carry over, so frames must arrive in sequence.
int aac_core_psy_main(aac_core_psy_kernel* k, int sample_rate, int stride, int channel_count,
                      const int32_t* channel_offset, const float* input, aac_core_psy_out_block* out, float* scratch) {
    aac_core_psy_config& lc = k->long_config;
    aac_core_psy_config& sc = k->short_config;
    const int n = std::clamp(channel_count, 1, 2);
    aac_core_psy_channel* ch = k->channel;
    (void)sample_rate;

    // The decision must precede the transforms, since window_sequence chooses between the long and
    // the short MDCT below.
    if (n == 2)
        aac_core_block_switch_pair(&ch[0].block_switch, &ch[1].block_switch, input + channel_offset[0],
                                   input + channel_offset[1], stride);
    else
        aac_core_block_switch(&ch[0].block_switch, input + channel_offset[0], stride);
    aac_core_sync_block_switch(&ch[0].block_switch, &ch[1].block_switch, n);

    for (int c = 0; c < n; ++c) {
        aac_core_block_switch_state& bs = ch[c].block_switch;
        const float* in = input + channel_offset[c];
        if (bs.window_sequence == 2) {
            aac_core_mdct(sc.mdct_plan, ch[c].mdct_history, in, stride, ch[c].spectrum, 2, nullptr);
            for (int w = 0; w < 8; ++w) {
                float e = 0.0f;
                for (int i = sc.grouping_line_low; i < sc.grouping_line_high; ++i)
                    e += ch[c].spectrum[128 * w + i] * ch[c].spectrum[128 * w + i];
                ch[c].short_energies[w] = e;
            }
            bs.group_count = aac_core_choose_window_groups(ch[c].short_energies, bs.group_lengths);
        } else {
            aac_core_mdct(lc.mdct_plan, ch[c].mdct_history, in, stride, ch[c].spectrum, bs.window_sequence, nullptr);
        }
    }
    // Grouping was chosen per channel just above, so the pair is synchronised a second time. The
    // stereo stage takes window kind, group count and offsets from channel 0 for both channels and
    // relies on them matching.
    aac_core_sync_block_switch(&ch[0].block_switch, &ch[1].block_switch, n);

    // One FFT-based method is enough to run the whole path, because fft_tonality handles both
    // window lengths together.
    const bool fft_based = uses_fft(lc.tonality_method) || uses_fft(sc.tonality_method);
    if (fft_based) fft_spectra(ch, n, input, channel_offset, stride);
    // A long-window pair runs its TNS detections together; each channel's
    // work before and after them stays in its own order.
    const bool long_pair = n == 2 && ch[0].block_switch.window_sequence != 2 && ch[1].block_switch.window_sequence != 2;
    for (int c = 0; c < n; ++c) {
        aac_core_psy_channel& cc = ch[c];
        aac_core_psy_output& o = out->channel[c];
        clear_outputs(cc, o, lc);
        if (fft_based) fft_tonality(&cc, &lc, &sc);
        // For a long pair this loop just clears the outputs and computes tonality. The analysis
        // waits until both channels can enter the joint TNS detection.
        if (long_pair) continue;
        if (cc.block_switch.window_sequence == 2) {
            aac_core_psy_analyse_short(&o, &sc, &cc, &ch[0], c, scratch);
            // The pair analysis needs the results of both channels, so it runs once the second has
            // been analysed.
            if (c == 1) aac_core_psy_analyse_short_pair(&sc, &ch[0], &ch[1]);
        } else {
            aac_core_psy_analyse_long(&cc, &lc, &o, &ch[0], c, scratch);
            // Taken after the analysis, so the band count describes the spectrum as the analysis
            // leaves it.
            cc.max_band = long_max_band(&cc, &lc);
            if (c == 1) aac_core_psy_analyse_long_pair(&ch[0], &ch[1], &lc);
        }
    }
    // The joint detection reads both channels' energies and spectra, so both begin steps come
    // before it and both end steps after it. The pair analysis comes last, as in the loop above.
    if (long_pair) {
        aac_core_psy_analyse_long_begin(&ch[0], &lc);
        aac_core_psy_analyse_long_begin(&ch[1], &lc);
        aac_core_tns_detect_long_pair(&ch[0].tns_analysis, &ch[1].tns_analysis, &lc.tns,
                                      ch[0].block_switch.window_sequence, ch[0].spectrum, ch[1].spectrum,
                                      lc.band_offsets, ch[0].energies, ch[1].energies, scratch);
        for (int c = 0; c < 2; ++c) {
            aac_core_psy_analyse_long_end(&ch[c], &lc, &out->channel[c], &ch[0], c, scratch);
            ch[c].max_band = long_max_band(&ch[c], &lc);
        }
        aac_core_psy_analyse_long_pair(&ch[0], &ch[1], &lc);
    }

    // Filled for channels with short windows; the long paths use the configuration's own offsets
    // and minimum ratios instead.
    int32_t grouped_offsets[2][aac_core_max_bands + 1];
    float grouped_min_snr[2][aac_core_max_bands];
    for (int c = 0; c < n; ++c) {
        aac_core_psy_channel& cc = ch[c];
        aac_core_block_switch_state& bs = cc.block_switch;
        if (bs.window_sequence == 2) {
            // From here on a short channel is a flat list of group_count times band_count bands,
            // with offsets and minimum ratios to match. The call also receives max_band, which the
            // long path has set by scanning the spectrum.
            aac_core_group_short_windows(cc.spectrum, scratch, cc.thresholds, cc.ms_thresholds, cc.energies,
                                         cc.ms_energies, cc.spread_energies, cc.ms_spread_energies, sc.band_count,
                                         sc.band_offsets, sc.min_snr, grouped_offsets[c], &cc.max_band,
                                         grouped_min_snr[c], bs.group_count, bs.group_lengths);
        } else {
            // Bands above the coded range are zeroed so that no values left from earlier work
            // reach the stereo decision or the output. With 40 coded bands of 49, bands 40 to 48
            // are cleared.
            for (int b = lc.coded_band_count; b < lc.band_count; ++b) {
                cc.thresholds[b] = cc.energies[b] = cc.spread_energies[b] = 0.0f;
                cc.ms_thresholds[b] = cc.ms_energies[b] = cc.ms_spread_energies[b] = 0.0f;
            }
        }
    }

    const bool is_short = ch[0].block_switch.window_sequence == 2;
    if (n == 2) {
        out->ms.mask_mode = 0;
        // Both channels get the larger count, so neither loses bands when they are processed
        // together: 30 and 35 become 35 for both.
        const int mb = std::max(ch[0].max_band, ch[1].max_band);
        ch[0].max_band = ch[1].max_band = mb;
        if (!is_short) {
            // Intensity runs before mid/side, which takes the intensity flags as input.
            if (lc.intensity_switch) {
                aac_core_intensity_stereo(lc.intensity_start_band, lc.pns_switch ? ch[0].noise_flags : nullptr,
                                          ch[1].noise_flags, ch[0].energies, ch[1].energies, ch[0].spectrum,
                                          ch[1].spectrum, ch[0].thresholds, ch[1].thresholds, ch[0].spread_energies,
                                          ch[1].spread_energies, ch[1].intensity_flags, ch[1].intensity_positions,
                                          ch[1].intensity_phase, lc.band_count, lc.band_count, mb, lc.band_offsets);
                float total;
                // Channel 0's band energies are measured again from its spectrum after the
                // intensity step, so the mid/side decision compares energies that match the lines.
                // The total is not used.
                aac_core_band_energies(ch[0].spectrum, lc.band_offsets, lc.band_count, ch[0].energies, &total);
            }
            aac_core_ms_stereo(lc.ms_factor, lc.band_weight, ch[0].energies, ch[1].energies, ch[0].ms_energies,
                               ch[1].ms_energies, ch[0].spectrum, ch[1].spectrum, ch[0].thresholds, ch[1].thresholds,
                               ch[0].ms_thresholds, ch[1].ms_thresholds, ch[0].spread_energies,
                               ch[1].spread_energies, ch[0].ms_spread_energies, ch[1].ms_spread_energies, &out->ms,
                               lc.pns_switch ? ch[0].noise_flags : nullptr, ch[1].noise_flags,
                               lc.intensity_switch ? ch[1].intensity_flags : nullptr, lc.band_count, lc.band_count,
                               mb, lc.band_offsets);
        } else {
            // The group count multiplies the bands of one window: 3 groups of 14 bands make 42
            // entries. sc.band_count is passed as well, so the stereo functions know where a group
            // ends.
            const int total_bands = ch[0].block_switch.group_count * sc.band_count;
            if (lc.intensity_switch) {
                aac_core_intensity_stereo(sc.intensity_start_band, nullptr, nullptr, ch[0].energies, ch[1].energies,
                                          ch[0].spectrum, ch[1].spectrum, ch[0].thresholds, ch[1].thresholds,
                                          ch[0].spread_energies, ch[1].spread_energies, ch[1].intensity_flags,
                                          ch[1].intensity_positions, ch[1].intensity_phase, total_bands,
                                          sc.band_count, mb, grouped_offsets[0]);
                float total;
                aac_core_band_energies(ch[0].spectrum, grouped_offsets[0], total_bands, ch[0].energies, &total);
            }
            // ms_factor is held in the long configuration and serves short windows too, while the
            // weight curve comes from the short one. Noise flags are null here.
            aac_core_ms_stereo(lc.ms_factor, sc.band_weight, ch[0].energies, ch[1].energies, ch[0].ms_energies,
                               ch[1].ms_energies, ch[0].spectrum, ch[1].spectrum, ch[0].thresholds, ch[1].thresholds,
                               ch[0].ms_thresholds, ch[1].ms_thresholds, ch[0].spread_energies,
                               ch[1].spread_energies, ch[0].ms_spread_energies, ch[1].ms_spread_energies, &out->ms,
                               nullptr, nullptr, lc.intensity_switch ? ch[1].intensity_flags : nullptr, total_bands,
                               sc.band_count, mb, grouped_offsets[0]);
        }
    }

    // Output is built last because the stereo stage works on the spectra, energies and thresholds
    // that are handed over. The final argument is true for the second channel of a pair.
    for (int c = 0; c < n; ++c) {
        aac_core_psy_channel& cc = ch[c];
        if (cc.block_switch.window_sequence == 2) {
            const int total_bands = cc.block_switch.group_count * sc.band_count;
            aac_core_psy_build_qc_input(&out->channel[c], &cc, &sc, total_bands, sc.band_count, grouped_offsets[c],
                                        grouped_min_snr[c], n == 2 && c == 1);
        } else {
            aac_core_psy_build_qc_input(&out->channel[c], &cc, &lc, lc.band_count, lc.band_count, lc.band_offsets,
                                        lc.min_snr, n == 2 && c == 1);
        }
    }
    return 0;
}

// Use the channel count given to aac_core_psy_new, since a smaller one would leave FFT plans
// behind. The channel buffers belong to the caller and are not freed.
int aac_core_psy_delete(aac_core_psy_kernel* k, int channel_count) {
    if (k->long_config.harmonic) {
        aac_core_fft_analysis_destroy(k->long_config.harmonic);
        // Resetting the pointer keeps a second call from destroying the analysis again.
        k->long_config.harmonic = nullptr;
    }
    for (int c = 0; c < channel_count && c < 2; ++c)
        aac_core_fft_plans_destroy(&k->channel[c].fft_2048, &k->channel[c].fft_256);
    // The MDCT plans have the same type as the FFT plans, so the same function destroys them.
    aac_core_fft_plans_destroy(&k->long_config.mdct_plan, &k->short_config.mdct_plan);
    return 0;
}
