// One SBR frame: QMF analysis, parametric stereo, transient and tonality
// analysis, time grid, envelope and noise-floor estimation and coding, and the
// element written into the payload. Coding runs one QMF frame behind the
// analysis: energy rows 0-15 hold the frame coded now, rows 16-31 the newest.
#include <cstring>

#include "sbr_enc_internal.h"

namespace {

const int32_t grid_tuning[6] = {0, 2, 4, 0, 0, 0};

// Coupled coding needs one time grid for both channels, so equality is tested here. n envelopes
// have n + 1 borders, hence the inclusive first loop; the early return on num_env lets both loops
// run on a's count.
bool same_frame(const sbr_enc_frame_info& a, const sbr_enc_frame_info& b) {
    if (a.num_env != b.num_env || a.short_env != b.short_env) return false;
    for (int32_t i = 0; i <= a.num_env; ++i)
        if (a.borders[i] != b.borders[i]) return false;
    for (int32_t i = 0; i < a.num_env; ++i)
        if (a.freq_res[i] != b.freq_res[i]) return false;
    return true;
}

// Values of one channel on their way through coding: first quantised, then, after code_channel,
// the deltas to write. Envelopes lie back to back without padding.
struct coded_values {
    int32_t envelope[5 * 64];
    int32_t noise[32];
    int32_t env_dir[5];
    int32_t noise_dir[5];
};

// Unpacks the flat envelope list into one row per envelope. With num_bands 14 and 7 the second
// envelope starts at position 14, so d.num_envelopes and d.num_bands must already describe the
// current frame.
void store_into_channel(sbr_enc_channel_data& d, const coded_values& v) {
    int32_t pos = 0;
    for (int32_t i = 0; i < d.num_envelopes; ++i) {
        for (int32_t k = 0; k < d.num_bands[i]; ++k) d.envelope[i][k] = v.envelope[pos + k];
        pos += d.num_bands[i];
        d.env_time_dir[i] = v.env_dir[i];
    }
    std::memcpy(d.noise, v.noise, sizeof d.noise);
    for (int32_t i = 0; i < 5; ++i) d.noise_time_dir[i] = v.noise_dir[i];
}

// Both calls replace v's values by deltas in place and advance the channel's code states, so
// coding the same frame a second way needs fresh values and restored states.
void code_channel(sbr_enc_channel* ch, coded_values& v, const int32_t* freq_res, int32_t coupling, int32_t balance,
                  int32_t header_due, int32_t noise_envelopes) {
    // Noise floors have a single resolution; their code state is opened with the same band count
    // for low and high.
    const int32_t high_res[5] = {1, 1, 1, 1, 1};
    sbr_enc_code_envelope(v.envelope, freq_res, &ch->env_code, v.env_dir, coupling, ch->data.num_envelopes, balance,
                          header_due);
    sbr_enc_code_envelope(v.noise, high_res, &ch->noise_code, v.noise_dir, coupling, noise_envelopes, balance,
                          header_due);
}

}  // namespace

// The stages run in a fixed order because each feeds the next: subbands, energies, transients,
// grid, resolution and harmonics, values, deltas, bits. A null input reaches the QMF analysis as
// null; core_out is written only with parametric stereo.
void sbr_enc_process_frame(sbr_enc_state* s, const float* input, int32_t input_stride, float* core_out) {
    const bool ps = s->ps_encoder && s->cqmf_synthesis;
    const int32_t analysed = ps ? 2 : s->num_channels;
    const int32_t stride = ps ? 2 : input_stride;
    for (int32_t c = 0; c < analysed; ++c)
        sbr_enc_qmf_analysis(input ? input + c : nullptr, stride, s->channel[c]->energy.real,
                             s->channel[c]->energy.imag, &s->channel[c]->qmf);
    if (ps) {
        sbr_enc_energy_buffer& l = s->channel[0]->energy;
        sbr_enc_energy_buffer& r = s->channel[1]->energy;
        sbr_enc_ps_encode_frame(s->ps_encoder, l.real, l.imag, r.real, r.imag);
        // The core signal is synthesised from channel 0's rows after the parametric stereo call,
        // and the energies below come from the same rows.
        sbr_enc_cqmf_synthesis(l.real, l.imag, core_out, s->cqmf_synthesis);
        for (int32_t i = 0; i < 1024; ++i) core_out[i] = -core_out[i];
    }

    const int32_t n = s->num_channels;
    const uint8_t* high = s->bands.high_table;
    const int32_t num_high = s->bands.num_high_bands;
    sbr_enc_transient_info tran[2] = {};
    for (int32_t c = 0; c < n; ++c) {
        sbr_enc_channel* ch = s->channel[c];
        sbr_enc_qmf_energies(ch->energy.energy + ch->energy.write_offset, ch->energy.real, ch->energy.imag);
        sbr_enc_tonality_quotas(&ch->tonality, ch->energy.real, ch->energy.imag, high[num_high]);
        sbr_enc_transient_detect(ch->energy.energy, &ch->transient, &tran[c], ch->energy.time_step);
        sbr_enc_frame_split_decide(ch->energy.energy, &ch->transient, high, num_high, ch->energy.time_step, 32,
                                   &tran[c]);
    }
    // 0 codes one channel, 1 two independent channels, 2 a coupled pair, and 3 tries both forms
    // and keeps the cheaper.
    int32_t mode = n == 2 ? s->stereo_mode : 0;
    // A forced coupled pair shares one grid, so both channels get one transient position. With
    // positions 5 and 9, two flags give 5, no flag gives 9, and a single flag gives the flagged
    // channel's position. The flags stay as they are.
    if (n == 2 && mode == 2) {
        if (tran[0].flag && tran[1].flag) {
            const int32_t p = tran[0].position < tran[1].position ? tran[0].position : tran[1].position;
            tran[0].position = tran[1].position = p;
        } else if (tran[0].flag) {
            tran[1].position = tran[0].position;
        } else if (tran[1].flag) {
            tran[0].position = tran[1].position;
        } else {
            const int32_t p = tran[0].position > tran[1].position ? tran[0].position : tran[1].position;
            tran[0].position = tran[1].position = p;
        }
    }

    const sbr_enc_frame_info* frame[2] = {};
    // Takes the previous frame's transient as well as the new one, so previous_transient may be
    // overwritten only after the generators have run.
    frame[0] = sbr_enc_frame_generator(&s->channel[0]->grid, &s->channel[0]->energy.previous_transient, &tran[0],
                                       grid_tuning);
    s->channel[0]->data.grid = &s->channel[0]->grid.grid;
    if (n == 2) {
        if (mode == 2) {
            frame[1] = frame[0];
            s->channel[1]->data.grid = &s->channel[0]->grid.grid;
        } else {
            frame[1] = sbr_enc_frame_generator(&s->channel[1]->grid, &s->channel[1]->energy.previous_transient,
                                               &tran[1], grid_tuning);
            s->channel[1]->data.grid = &s->channel[1]->grid.grid;
            // A pair with different grids cannot be coupled, so the trial of mode 3 is dropped for
            // this frame; s->stereo_mode keeps its value and the next frame starts from it again.
            if (!same_frame(*frame[0], *frame[1])) mode = 1;
        }
    }

    float noise_levels[2][32] = {};
    for (int32_t c = 0; c < n; ++c) {
        sbr_enc_channel* ch = s->channel[c];
        sbr_enc_channel_data& d = ch->data;
        ch->energy.previous_transient = tran[c];
        d.num_envelopes = frame[c]->num_env;
        for (int32_t i = 0; i < d.num_envelopes; ++i)
            d.num_bands[i] = frame[c]->freq_res[i] == 1 ? s->bands.num_high_bands : s->bands.num_low_bands;
        const sbr_enc_grid* g = d.grid;
        // SBR decoders use resolution 0 for a class 0 frame with one envelope, whatever the header
        // says, so quantisation and codebooks here have to follow the same rule.
        const int32_t want = (g->frame_class == 0 && frame[c]->num_env == 1) ? 0 : s->header.amp_res;
        if (want != d.amp_res) {
            sbr_enc_envelope_coding_init(&d.books, &ch->env_code, &ch->noise_code, want);
            d.amp_res = want;
        }
        // Must precede the estimation below, which reads the harmonic fields, the compensation
        // values and noise_levels.
        sbr_enc_tonality_correction(&ch->tonality, d.invf_mode, noise_levels[c], &d.add_harmonic_flag,
                                    d.add_harmonic, ch->energy.harmonics_compensation, frame[c], &tran[c], high,
                                    num_high, d.harmonics_mode);
        d.num_noise_bands = ch->tonality.noise.num_bands;
    }

    // Envelope estimation: level values, and for a coupled pair balance values.
    coded_values single[2], coupled[2];
    std::memset(single, 0, sizeof single);
    std::memset(coupled, 0, sizeof coupled);
    auto input_of = [&](int32_t c) {
        sbr_enc_channel* ch = s->channel[c];
        sbr_enc_envelope_input in;
        in.energy = ch->energy.energy;
        in.energy_second = n == 2 ? s->channel[1]->energy.energy : nullptr;
        in.frame = frame[c];
        in.bands = &s->bands;
        in.amp_res = ch->data.amp_res;
        in.add_harmonic_flag = ch->data.add_harmonic_flag;
        in.add_harmonic = ch->data.add_harmonic;
        in.harmonics_compensation = ch->energy.harmonics_compensation;
        in.harmonics_compensation_on = s->harmonics_compensation;
        return in;
    };
    if (mode == 0 || mode == 1 || mode == 3)
        for (int32_t c = 0; c < (mode == 0 ? 1 : n); ++c) {
            sbr_enc_envelope_input in = input_of(c);
            sbr_enc_envelope_estimate(&in, single[c].envelope, nullptr, 0);
        }
    if (mode == 2 || mode == 3) {
        sbr_enc_envelope_input in = input_of(0);
        // One call on channel 0's input yields level values in coupled[0] and balance values in
        // coupled[1]; channel 1 takes part through energy_second.
        sbr_enc_envelope_estimate(&in, coupled[0].envelope, coupled[1].envelope, 1);
    }

    // Noise floors.
    if (mode == 0 || mode == 1 || mode == 3)
        for (int32_t c = 0; c < (mode == 0 ? 1 : n); ++c) sbr_enc_quantise_noise(noise_levels[c], single[c].noise, 0);
    if (mode == 2 || mode == 3) {
        // Works on noise_levels in place, so the independent quantisation above has to read them
        // first. The second channel is the first argument.
        sbr_enc_couple_noise(noise_levels[1], noise_levels[0]);
        sbr_enc_quantise_noise(noise_levels[0], coupled[0].noise, 0);
        sbr_enc_quantise_noise(noise_levels[1], coupled[1].noise, 1);
    }

    const int32_t header_due = s->control.header_due;
    const int32_t noise_envs = frame[0]->num_env > 1 ? 2 : 1;
    sbr_enc_header_params& h = s->header;
    switch (mode) {
        case 0:
        case 1:
            h.coupling = 0;
            for (int32_t c = 0; c < (mode == 0 ? 1 : n); ++c) {
                s->channel[c]->data.balance = 0;
                code_channel(s->channel[c], single[c], frame[c]->freq_res, 0, 0, header_due,
                             frame[c]->num_env > 1 ? 2 : 1);
                store_into_channel(s->channel[c]->data, single[c]);
            }
            break;
        case 2:
            h.coupling = 1;
            s->channel[0]->data.balance = 0;
            s->channel[1]->data.balance = 1;
            code_channel(s->channel[0], coupled[0], frame[0]->freq_res, 1, 0, header_due, noise_envs);
            code_channel(s->channel[1], coupled[1], frame[0]->freq_res, 1, 1, header_due, noise_envs);
            store_into_channel(s->channel[0]->data, coupled[0]);
            store_into_channel(s->channel[1]->data, coupled[1]);
            break;
        // Codes the frame independently, counts the bits, rewinds the code states, codes it
        // coupled and counts again. Each trial stores its deltas first, because the counting call
        // takes the channel data.
        default: {
            sbr_enc_code_state saved_env[2] = {s->channel[0]->env_code, s->channel[1]->env_code};
            sbr_enc_code_state saved_noise[2] = {s->channel[0]->noise_code, s->channel[1]->noise_code};
            // The previous values in the state stem from the last frame. If that was coupled, a
            // time delta would compare unlike quantities, so update_flag is cleared for this
            // trial.
            if (h.prev_coupling == 1)
                for (int32_t c = 0; c < 2; ++c) s->channel[c]->env_code.update_flag = s->channel[c]->noise_code.update_flag = 0;
            for (int32_t c = 0; c < 2; ++c) {
                s->channel[c]->data.balance = 0;
                code_channel(s->channel[c], single[c], frame[c]->freq_res, 0, 0, header_due, noise_envs);
                store_into_channel(s->channel[c]->data, single[c]);
            }
            h.coupling = 0;
            const int32_t independent_bits = sbr_enc_count_cpe_data(&h, &s->control, &s->channel[0]->data,
                                                                    &s->channel[1]->data, &s->payload);
            // Kept so that the independent result can be put back without coding again; single
            // holds deltas by now.
            sbr_enc_code_state independent_env[2] = {s->channel[0]->env_code, s->channel[1]->env_code};
            sbr_enc_code_state independent_noise[2] = {s->channel[0]->noise_code, s->channel[1]->noise_code};
            // The copies were taken before update_flag was touched, so this also undoes the first
            // trial's clearing; the coupled trial then applies its own test.
            for (int32_t c = 0; c < 2; ++c) {
                s->channel[c]->env_code = saved_env[c];
                s->channel[c]->noise_code = saved_noise[c];
                if (h.prev_coupling == 0) s->channel[c]->env_code.update_flag = s->channel[c]->noise_code.update_flag = 0;
            }
            s->channel[0]->data.balance = 0;
            s->channel[1]->data.balance = 1;
            code_channel(s->channel[0], coupled[0], frame[0]->freq_res, 1, 0, header_due, noise_envs);
            code_channel(s->channel[1], coupled[1], frame[0]->freq_res, 1, 1, header_due, noise_envs);
            store_into_channel(s->channel[0]->data, coupled[0]);
            store_into_channel(s->channel[1]->data, coupled[1]);
            h.coupling = 1;
            const int32_t coupled_bits = sbr_enc_count_cpe_data(&h, &s->control, &s->channel[0]->data,
                                                                &s->channel[1]->data, &s->payload);
            // A tie goes to independent coding: 400 against 400 bits enters this branch. If
            // coupling wins, states, deltas and balance flags are already those of the second
            // trial.
            if (!(coupled_bits < independent_bits)) {
                h.coupling = 0;
                for (int32_t c = 0; c < 2; ++c) {
                    s->channel[c]->env_code = independent_env[c];
                    s->channel[c]->noise_code = independent_noise[c];
                    s->channel[c]->data.balance = 0;
                    store_into_channel(s->channel[c]->data, single[c]);
                }
            }
            break;
        }
    }

    // Consecutive frames whose first envelope went in time direction.
    bool first_in_time = false;
    // One channel suffices: if only channel 0 starts in time direction, both counters still rise;
    // if neither does, both return to 0. This follows the trial because restoring a state also
    // restores its counter.
    for (int32_t c = 0; c < n; ++c) first_in_time = first_in_time || s->channel[c]->data.env_time_dir[0] == 1;
    for (int32_t c = 0; c < n; ++c) {
        int32_t& counter = s->channel[c]->env_code.time_dir_counter;
        counter = first_in_time ? counter + 1 : 0;
    }

    if (n == 2)
        sbr_enc_write_cpe_data(&h, &s->control, &s->channel[0]->data, &s->channel[1]->data, &s->payload);
    else
        sbr_enc_write_sce_data(&h, &s->control, &s->channel[0]->data, ps ? s->ps_encoder : nullptr, &s->payload);

    // Swapping row pointers moves the newest rows 16-31 to 0-15, where the next frame codes them,
    // and frees the old rows for new energies. It has to wait until the envelope estimation has
    // read them.
    for (int32_t c = 0; c < n; ++c) {
        sbr_enc_energy_buffer& e = s->channel[c]->energy;
        for (int32_t w = 0; w < 16; ++w) {
            float* t = e.energy[w];
            e.energy[w] = e.energy[w + 16];
            e.energy[w + 16] = t;
        }
    }
    // Tells the next frame's trial which coupling form the previous values have.
    h.prev_coupling = h.coupling;
}
