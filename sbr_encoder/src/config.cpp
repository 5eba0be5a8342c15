// Configuration defaults and the tuning table that picks the SBR frequency
// range and noise parameters by bit rate, core rate and channel count.
#include "sbr_enc.h"

namespace {

// One line of the table. The first four values are the key that the search compares, and the other
// seven are copied into the configuration when the row is chosen.
struct tuning_row {
    // The bit rate range includes its start and excludes its end, so adjoining rows do not
    // overlap: 12000 bit/s mono at core rate 16000 falls outside row 0 and lands in row 1.
    int32_t bit_rate_from, bit_rate_to, core_rate, channels;
    int32_t start_freq, stop_freq, noise_bands, noise_floor_offset, noise_max_level, stereo_mode, freq_scale;
};

// Searched from the top; the first match wins (so row 15 is never chosen).
const tuning_row tuning_table[40] = {
    {10000, 12000, 16000, 1, 1, 3, 1, 0, 6, 0, 3},
    {12000, 16000, 16000, 1, 2, 0, 1, 0, 6, 0, 3},
    {16000, 20000, 16000, 1, 2, 3, 1, 0, 6, 0, 3},
    {12000, 18000, 22050, 1, 1, 4, 1, 0, 6, 0, 3},
    {18000, 22000, 22050, 1, 3, 5, 2, 0, 6, 0, 2},
    {22000, 28000, 22050, 1, 7, 8, 2, 0, 6, 0, 2},
    {28000, 36000, 22050, 1, 11, 9, 3, 0, 3, 0, 2},
    {36000, 44000, 22050, 1, 10, 9, 2, 0, 3, 0, 2},
    {44000, 52000, 22050, 1, 13, 12, 3, 3, -3, 0, 2},
    {52000, 60000, 22050, 1, 10, 9, 2, 0, 3, 0, 2},
    {60000, 72000, 22050, 1, 10, 9, 2, 0, 3, 0, 2},
    {12000, 18000, 24000, 1, 1, 4, 1, 0, 6, 0, 3},
    {18000, 22000, 24000, 1, 3, 5, 2, 0, 6, 0, 2},
    {22000, 28000, 24000, 1, 7, 8, 2, 0, 6, 0, 2},
    {28000, 36000, 24000, 1, 13, 10, 2, 0, -3, 0, 2},
    {28000, 36000, 24000, 1, 10, 9, 2, 0, 3, 0, 2},
    {36000, 44000, 24000, 1, 10, 9, 2, 0, 3, 0, 2},
    {44000, 52000, 24000, 1, 13, 10, 2, 0, -3, 0, 3},
    {52000, 60000, 24000, 1, 10, 9, 2, 0, 3, 0, 2},
    {60000, 72000, 24000, 1, 10, 9, 2, 0, 3, 0, 2},
    {44000, 56000, 44100, 1, 9, 5, 3, 0, -3, 3, 3},
    {56000, 80000, 44100, 1, 10, 6, 3, 0, -3, 1, 3},
    {18000, 24000, 16000, 2, 4, 2, 1, 0, -3, 3, 3},
    {24000, 28000, 22050, 2, 5, 6, 1, 0, -3, 3, 3},
    {28000, 36000, 22050, 2, 7, 8, 2, 0, -3, 3, 2},
    {36000, 44000, 22050, 2, 10, 9, 2, 0, -3, 3, 2},
    {44000, 52000, 22050, 2, 12, 10, 3, -3, 7, 3, 2},
    {52000, 60000, 22050, 2, 13, 10, 3, 0, -3, 3, 2},
    {60000, 68000, 22050, 2, 14, 10, 3, 0, -3, 3, 2},
    {68000, 74000, 22050, 2, 14, 10, 3, 0, -3, 1, 2},
    {74000, 100000, 22050, 2, 14, 10, 3, 0, -3, 1, 2},
    {100000, 192000, 22050, 2, 14, 10, 3, 0, -3, 1, 2},
    {24000, 28000, 24000, 2, 5, 6, 1, 0, -3, 3, 3},
    {28000, 36000, 24000, 2, 7, 8, 2, 0, -3, 3, 2},
    {36000, 44000, 24000, 2, 10, 9, 2, 0, -3, 3, 2},
    {44000, 52000, 24000, 2, 12, 9, 3, 0, -3, 3, 2},
    {64000, 88000, 44100, 2, 9, 6, 3, 0, -3, 3, 3},
    {88000, 112000, 44100, 2, 10, 6, 3, 0, -3, 3, 3},
    {112000, 144000, 44100, 2, 12, 6, 3, 0, -3, 1, 3},
    {144000, 225000, 44100, 2, 12, 6, 3, 0, -3, 1, 3},
};

}  // namespace

extern "C" {

// Channels and core rate must match exactly, and the bit rate must lie in the row's range. The
// table has gaps: 60000 bit/s stereo at core rate 24000 gives -1, because the rows for that pair
// end at 52000.
int32_t sbr_enc_tuning_row_index(uint32_t bit_rate, int32_t core_rate, int32_t channels) {
    for (int32_t i = 0; i < 40; ++i) {
        const tuning_row& r = tuning_table[i];
        if (r.channels == channels && r.core_rate == core_rate &&
            static_cast<uint32_t>(r.bit_rate_from) <= bit_rate && bit_rate < static_cast<uint32_t>(r.bit_rate_to))
            return i;
    }
    return -1;
}

// The core runs at half the input rate: 44100 gives 22050 and 48000 gives 24000. Below 32000
// nothing is written. From there on the core rate is stored before the search, so a result of 0
// can still come with a new value, as 96000 does with 48000, for which there is no row.
int32_t sbr_enc_config_lookup(uint32_t bit_rate, int32_t channels, uint32_t input_rate, int32_t* core_rate) {
    if (input_rate < 32000) return 0;
    int32_t core = static_cast<int32_t>(input_rate / 2);
    if (core_rate) *core_rate = core;
    return sbr_enc_tuning_row_index(bit_rate, core, channels) >= 0 ? 1 : 0;
}

// Call this before sbr_enc_config_apply_tuning, since it overwrites the fields that the tuning row
// fills. It also clears ps_enabled, so parametric stereo has to be switched on between the two
// calls.
void sbr_enc_config_defaults(sbr_enc_config* c) {
    c->header_period_ms = 500;
    c->crc_enabled = 0;
    c->reserved_switch = 1;
    c->harmonics_compensation = 1;
    c->transient_threshold = 8250;
    c->noise_floor_offset = 0;
    c->low_rate_tonality = 0;
    c->header_spare = 0;
    c->amp_res = 1;
    c->noise_max_level = 6;
    c->split_limit_hz = 0;
    c->transient_option = 1;
    c->allow_spread = 1;
    c->static_framing = 0;
    c->static_envelopes_log2 = 1;
    c->stereo_mode = 3;
    c->time_across_frames = 1;
    c->penalty_base = 0.3f;
    c->penalty_increment = 0.3f;
    c->invf_mode = 4;
    c->harmonics_mode = 2;
    c->patch_start_mode = 2;
    c->spare = 0;
    c->start_freq = 5;
    c->stop_freq = 9;
    c->ps_enabled = 0;
    // Stays -1 until a tuning row is applied with ps_enabled set.
    c->ps_mode = -1;
    c->freq_scale = 2;
    c->alter_scale = 1;
    c->noise_bands = 2;
    c->limiter_bands = 2;
    c->limiter_gains = 2;
    c->interpol_freq = 1;
    c->smoothing_mode = 0;
}

int32_t sbr_enc_ps_mode_for_bitrate(int32_t bit_rate) { return bit_rate > 20999 ? 0 : 0x20000; }

int32_t sbr_enc_config_apply_tuning(sbr_enc_config* c, uint32_t bit_rate, int32_t channels, int32_t core_rate,
                                    int32_t reserved, int32_t channel_rate_reference) {
    // The key is stored even when no row matches.
    c->bit_rate = bit_rate;
    c->channels = channels;
    c->core_rate = core_rate;
    c->reserved = reserved;
    c->channel_rate_reference = channel_rate_reference;
    int32_t index = sbr_enc_tuning_row_index(bit_rate, core_rate, channels);
    // Without a match the tuning fields keep what they held before, next to the new key.
    if (index < 0) return 0;
    const tuning_row& r = tuning_table[index];
    c->start_freq = r.start_freq;
    c->stop_freq = r.stop_freq;
    c->noise_bands = r.noise_bands;
    c->noise_floor_offset = r.noise_floor_offset;
    c->noise_max_level = r.noise_max_level;
    c->stereo_mode = r.stereo_mode;
    c->freq_scale = r.freq_scale;
    // The limit is inclusive: 20000 bit/s turns compensation off and tonality on, while 20001
    // leaves both as they were. Nothing here turns them back, so run the defaults again before
    // tuning the same structure for a higher rate.
    if (bit_rate <= 20000) {
        c->harmonics_compensation = 0;
        c->low_rate_tonality = 1;
    }
    // This depends on the ps_enabled value at the time of the call, so setting the flag later does
    // not update ps_mode.
    if (c->ps_enabled) c->ps_mode = sbr_enc_ps_mode_for_bitrate(static_cast<int32_t>(bit_rate));
    return 1;
}

}  // extern "C"
