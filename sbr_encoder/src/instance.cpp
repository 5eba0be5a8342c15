// The encoder instance: open, encode one frame, close. Each open takes a record
// of its own, so encoders in different threads never share state; only open
// allocates and only close frees.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "sbr_enc_internal.h"

namespace {

// Instances opened and not yet closed, in all threads.
std::atomic<int32_t> open_instances{0};

// Needs s->bands, s->header and s->sbr_rate filled in beforehand. On a return of 1 the channel is
// half set up and the caller drops the whole record.
int32_t channel_init(sbr_enc_state* s, const sbr_enc_config* c, sbr_enc_channel* ch) {
    std::memset(ch, 0, sizeof *ch);
    ch->data.fixfix_freq_res = 1;
    ch->data.harmonics_mode = c->harmonics_mode;
    ch->data.amp_res = -1;  // codebooks are chosen by the first frame
    sbr_enc_qmf_init(&ch->qmf);
    if (sbr_enc_tonality_correction_init(&ch->tonality, s->sbr_rate, c->patch_start_mode, s->bands.low_table[0],
                                         s->bands.master_table, s->bands.num_master_bands, c->noise_max_level,
                                         &s->bands, c->noise_bands, c->noise_floor_offset, c->low_rate_tonality))
        return 1;
    ch->data.num_noise_bands = ch->tonality.noise.num_bands;
    ch->tonality.invf_on = c->invf_mode == 4 ? 1 : 0;
    sbr_enc_energy_buffer_init(&ch->energy);
    sbr_enc_code_state_init(&ch->env_code, s->bands.num_low_bands, s->bands.num_high_bands, c->time_across_frames,
                            c->penalty_base, c->penalty_increment);
    // The noise band count is known only after the tonality setup. It is passed for both low and
    // high, since noise floors have one resolution.
    sbr_enc_code_state_init(&ch->noise_code, ch->data.num_noise_bands, ch->data.num_noise_bands,
                            c->time_across_frames, 0.0f, 0.0f);
    // Works on the two code states, so it follows their initialisation. sbr_enc_process_frame
    // calls it again only when a frame wants a resolution other than data.amp_res.
    if (sbr_enc_envelope_coding_init(&ch->data.books, &ch->env_code, &ch->noise_code, s->header.amp_res)) return 1;
    ch->data.amp_res = s->header.amp_res;
    // A FIXFIX frame has 1, 2 or 4 envelopes.
    const int32_t static_log2 = c->static_envelopes_log2 < 0 ? 0 : c->static_envelopes_log2 > 2 ? 2 : c->static_envelopes_log2;
    // The shift turns the clamped exponent 0, 1 or 2 into 1, 2 or 4 envelopes; a configured 3 is
    // treated as 2.
    sbr_enc_frame_generator_init(&ch->grid, c->allow_spread, 1 << static_log2, c->static_framing,
                                 ch->data.fixfix_freq_res);
    sbr_enc_transient_detector_init(&ch->transient, s->sbr_rate, c->channel_rate_reference * c->channels,
                                    c->bit_rate, c->transient_threshold);
    s->patch_start_mode = c->patch_start_mode;
    ch->data.num_harmonic_bands = s->bands.num_high_bands;
    ch->data.add_harmonic_flag = 0;
    return 0;
}

// Undoes a failed open.
int32_t fail_open(sbr_enc_state* s) {
    // The record is not yet counted in open_instances, so it is deleted directly; sbr_enc_close
    // would lower the count as well.
    delete s;
    return 1;
}

}  // namespace

extern "C" {

// Relaxed order is enough for a bare count that publishes no other data.
int32_t sbr_enc_in_use(void) { return open_instances.load(std::memory_order_relaxed); }

// Returns 0 on success and 1 on failure. The handle is nulled before the configuration is
// examined, so a failed open leaves null behind.
int32_t sbr_enc_open(sbr_enc_state** handle, const sbr_enc_config* c, uint32_t* core_bandwidth, void*) {
    if (!handle) return 1;
    *handle = nullptr;
    if (!c || (c->channels != 1 && c->channels != 2)) return 1;
    sbr_enc_state* s = new (std::nothrow) sbr_enc_state;
    if (!s) return 1;
    std::memset(s, 0, sizeof *s);
    // These pointers and the bit buffers below refer to storage inside the record, so they are set
    // after the memset, and one delete releases everything.
    s->channel[0] = &s->channel_store[0];
    s->channel[1] = &s->channel_store[1];
    aac_core_bitbuf_init(&s->payload.payload_bits, s->payload.payload_array, 256);
    aac_core_bitbuf_init(&s->payload.held_element, s->payload.held_array, 256);
    s->num_channels = c->channels;
    s->stereo_mode = c->channels == 2 ? c->stereo_mode : 0;
    s->sbr_rate = 2 * c->core_rate;
    if (c->header_period_ms >= 1) {
        // Converts milliseconds to frames of 2048 samples; the factor is 1 / (1000 * 2048). 500 ms
        // at 48000 gives 11.7, cut to 11. Below 1 ms the period stays 0 and the header goes out
        // with the first frame only.
        int32_t period = static_cast<int32_t>(c->header_period_ms * static_cast<double>(s->sbr_rate) * 4.8828125e-7);
        s->control.header_period = period < 1 ? 1 : period;
    }
    s->control.header_counter = 0;
    s->control.crc_enabled = c->crc_enabled;
    sbr_enc_header_params& h = s->header;
    h.amp_res = c->amp_res;
    h.start_freq = c->start_freq;
    h.stop_freq = c->stop_freq;
    h.noise_bands = c->noise_bands;
    h.freq_scale = c->freq_scale;
    h.alter_scale = c->alter_scale;
    h.limiter_bands = c->limiter_bands;
    h.limiter_gains = c->limiter_gains;
    h.interpol_freq = c->interpol_freq;
    h.smoothing_mode = c->smoothing_mode;
    h.xover_band = 0;
    h.header_spare = c->patch_start_mode != 2 ? 1 : c->header_spare;
    // Each extra flag covers a group of optional header fields and is set as soon as one of them
    // differs from the values tested here; freq_scale 1 alone sets header_extra_1.
    h.header_extra_1 = (c->freq_scale != 2 || c->alter_scale != 1 || c->noise_bands != 2) ? 1 : 0;
    h.header_extra_2 =
        (c->limiter_bands != 2 || c->limiter_gains != 2 || c->interpol_freq != 1 || c->smoothing_mode != 0) ? 1 : 0;
    h.low_rate = c->core_rate <= 24000 ? 1 : 0;
    s->harmonics_compensation = c->harmonics_compensation;
    // Header values outside their fields, or a range a decoder refuses, fail here.
    if (c->start_freq < 0 || c->start_freq > 15 || c->stop_freq < 0 || c->stop_freq > 15 || c->freq_scale < 0 ||
        c->freq_scale > 3 || c->noise_bands < 0 || c->noise_bands > 3 || (c->amp_res != 0 && c->amp_res != 1) ||
        c->core_rate <= 0 ||
        sbr_enc_freq_tables_init(&s->bands, c->start_freq, c->stop_freq, c->freq_scale, c->alter_scale, &h.xover_band,
                                 64, s->sbr_rate))
        return fail_open(s);
    // Comes after the tables are built, because channel_init takes band counts and borders from
    // them.
    for (int32_t i = 0; i < s->num_channels; ++i)
        if (channel_init(s, c, s->channel[i])) return fail_open(s);
    if (c->ps_enabled) {
        // Parametric stereo analyses two channels even when one is coded, so channel 1 needs its
        // filter bank state too. The two pointers set below are what switches
        // sbr_enc_process_frame to this path.
        if (channel_init(s, c, s->channel[1])) return fail_open(s);
        s->cqmf_synthesis = &s->cqmf_store;
        sbr_enc_cqmf_synthesis_init(s->cqmf_synthesis);
        s->ps_encoder = &s->ps_store;
        if (sbr_enc_ps_create(s->ps_encoder, c->ps_mode)) return fail_open(s);
    }
    s->payload_bytes = 0;
    // Counted only once nothing can fail any more, which pairs each successful open with one
    // close.
    open_instances.fetch_add(1, std::memory_order_relaxed);
    *handle = s;
    if (core_bandwidth) *core_bandwidth = static_cast<uint32_t>(s->bands.crossover_hz);
    return 0;
}

// Encodes 2048 interleaved samples per channel. A null s returns 0 and leaves the outputs
// untouched; bad channel counts return 1 before any state changes.
int32_t sbr_enc_encode_frame(sbr_enc_state* s, const float* input, float* core_output, int32_t channels,
                             int32_t* payload_bytes, uint8_t* payload) {
    if (!s) return 0;
    if (!s->channel[0]) return 1;
    const int32_t read_channels = s->ps_encoder ? 2 : channels;
    // Input may carry more channels than are coded; the stride skips the others. The bound of 8
    // limits the copy below to 16384 floats.
    if (read_channels < 1 || read_channels > 8 || (!s->ps_encoder && channels < s->num_channels)) return 1;
    if (s->ps_encoder && !core_output) return 1;
    const float* clean = nullptr;
    if (input) {
        const int32_t count = 2048 * read_channels;
        // Infinities and NaNs become 0 in a private copy, since a NaN would spread into each sum
        // it enters, including filter state kept for later frames.
        for (int32_t i = 0; i < count; ++i) s->input_work[i] = std::isfinite(input[i]) ? input[i] : 0.0f;
        clean = s->input_work;
    }
    sbr_enc_frame_control& fc = s->control;
    // Tested before the counter advances, so the first frame has a header. Period 3 counts 0, 1,
    // 2, 0 and sends one in frames 1, 4, 7; period 0 parks the counter at 1.
    fc.header_due = fc.header_counter == 0 ? 1 : 0;
    fc.header_counter = fc.header_period ? (fc.header_counter + 1) % fc.header_period : 1;
    sbr_enc_payload_begin(&s->payload, s->payload.payload_array, 256, fc.crc_enabled);
    sbr_enc_process_frame(s, clean, read_channels, core_output);
    sbr_enc_payload_end(&s->payload);
    int32_t bytes = aac_core_bitbuf_bit_count(&s->payload.payload_bits) / 8;
    // A count beyond the 256-byte array is reported as an empty payload, which keeps the copy
    // below inside it.
    if (bytes > 256) bytes = 0;
    s->payload_bytes = bytes;
    // The caller's buffer must hold up to 256 bytes. With a null payload, payload_bytes is not
    // written either.
    if (payload) {
        if (payload_bytes) *payload_bytes = bytes;
        std::memcpy(payload, s->payload.payload_array, static_cast<size_t>(bytes));
    }
    return 0;
}

// Call once per successful open; the handle is invalid afterwards. Null is ignored and does not
// lower the count.
void sbr_enc_close(sbr_enc_state* s) {
    if (!s) return;
    open_instances.fetch_sub(1, std::memory_order_relaxed);
    delete s;
}

}  // extern "C"
