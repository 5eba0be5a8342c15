// SBR extension payload: header, element data, time grid and extended data.
#include <cstring>

#include <aac_tables/aac_tables.h>

#include "../ps/ps_decoder.h"
#include "sbr_internal.h"
#include "sbr_tables.h"

// Walks the code tree one bit at a time from node 0. A negative entry is a leaf that holds -index
// - 1, so the sum below undoes that and takes off the codebook's offset: an entry of -61 with an
// offset of 60 gives 60 - 60 = 0. A path without a codeword, or 32 bits without a leaf, also
// yields 0, which a caller cannot tell from a decoded 0.
int aacdlib_sbr_huff_decode(aacdlib_bitreader* r, const aac_tables::sbr_codebook& book) {
    int node = 0;
    for (int depth = 0; depth < 32; ++depth) {
        const int next = book.book.tree[node][aacdlib_bits_get1(r)];
        if (next < 0) return (-next - 1) - book.value_offset;
        if (next == 0 || next >= book.book.tree_nodes) break;  // no codeword takes this path
        node = next;
    }
    return 0;
}

namespace {

// Stores the fields in the decoder state, where they stay in force for later payloads that carry
// no header. An optional group whose flag is clear gets fixed defaults, so its values from an
// earlier header do not linger.
void parse_header(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr) {
    ++sbr->header_count;
    sbr->bs_amp_res = uint8_t(aacdlib_bits_get(r, 1));
    sbr->bs_start_freq = uint8_t(aacdlib_bits_get(r, 4));
    sbr->bs_stop_freq = uint8_t(aacdlib_bits_get(r, 4));
    sbr->bs_xover_band = uint8_t(aacdlib_bits_get(r, 3));
    aacdlib_bits_get(r, 2);
    const bool extra_1 = aacdlib_bits_get1(r);
    const bool extra_2 = aacdlib_bits_get1(r);
    if (extra_1) {
        sbr->bs_freq_scale = uint8_t(aacdlib_bits_get(r, 2));
        sbr->bs_alter_scale = uint8_t(aacdlib_bits_get(r, 1));
        sbr->bs_noise_bands = uint8_t(aacdlib_bits_get(r, 2));
    } else {
        sbr->bs_freq_scale = 2;
        sbr->bs_alter_scale = 1;
        sbr->bs_noise_bands = 2;
    }
    if (extra_2) {
        sbr->bs_limiter_bands = uint8_t(aacdlib_bits_get(r, 2));
        sbr->bs_limiter_gains = uint8_t(aacdlib_bits_get(r, 2));
        sbr->bs_interpol_freq = uint8_t(aacdlib_bits_get(r, 1));
        sbr->bs_smoothing_mode = uint8_t(aacdlib_bits_get(r, 1));
    } else {
        sbr->bs_limiter_bands = 2;
        sbr->bs_limiter_gains = 2;
        sbr->bs_interpol_freq = 1;
        sbr->bs_smoothing_mode = 1;
    }
}

// Reads one channel's time grid. Returns 0, or 1 after putting the class and both counts back to
// their values on entry. Each class sets the two absolute borders and how many relative borders
// are counted from either side; the border helpers at the end then work from that state.
uint8_t parse_grid(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    const uint8_t saved_class = sbr->frame_class[ch];
    const uint8_t saved_le = sbr->L_E[ch];
    const uint8_t saved_lq = sbr->L_Q[ch];
    const uint8_t cls = uint8_t(aacdlib_bits_get(r, 2));
    const int ts = sbr->num_time_slots;
    int envelopes = 0;
    sbr->frame_class[ch] = cls;
    auto restore = [&] {
        sbr->frame_class[ch] = saved_class;
        sbr->L_E[ch] = saved_le;
        sbr->L_Q[ch] = saved_lq;
        return uint8_t(1);
    };
    switch (cls) {
    case SBR_FIXFIX: {
        const int t = int(aacdlib_bits_get(r, 2));
        // Two bits code 1, 2, 4 or 8 envelopes, and the check after the switch cuts 8 to 4. One
        // resolution bit serves them all.
        envelopes = 1 << t;
        const uint8_t fr = uint8_t(aacdlib_bits_get(r, 1));
        for (int e = 0; e < 6; ++e) sbr->freq_res[ch][e] = fr;
        sbr->abs_bord_lead[ch] = 0;
        sbr->abs_bord_trail[ch] = uint8_t(ts);
        sbr->n_rel_lead[ch] = uint8_t(envelopes - 1);
        sbr->n_rel_trail[ch] = 0;
        break;
    }
    case SBR_FIXVAR: {
        const int var_bord_1 = int(aacdlib_bits_get(r, 2));
        const int n = int(aacdlib_bits_get(r, 2));
        for (int i = 0; i < n; ++i) sbr->rel_bord[ch][i] = uint8_t(2 * aacdlib_bits_get(r, 2) + 2);
        // The pointer's width follows from the envelope count: n = 1 means two envelopes and
        // pointer_bits[3] = 2 bits, n = 3 means four envelopes and pointer_bits[5] = 3 bits.
        sbr->pointer[ch] = uint8_t(aacdlib_bits_get(r, sbr_tables::pointer_bits[n + 2]));
        envelopes = n + 1;
        // The resolution bits arrive last envelope first here; the other two variable classes send
        // them in forward order.
        for (int e = 0; e < envelopes; ++e)
            sbr->freq_res[ch][envelopes - 1 - e] = uint8_t(aacdlib_bits_get(r, 1));
        sbr->abs_bord_lead[ch] = 0;
        sbr->abs_bord_trail[ch] = uint8_t(var_bord_1 + ts);
        sbr->n_rel_lead[ch] = 0;
        sbr->n_rel_trail[ch] = uint8_t(n);
        break;
    }
    case SBR_VARFIX: {
        const int var_bord_0 = int(aacdlib_bits_get(r, 2));
        const int n = int(aacdlib_bits_get(r, 2));
        for (int i = 0; i < n; ++i) sbr->rel_bord[ch][i] = uint8_t(2 * aacdlib_bits_get(r, 2) + 2);
        sbr->pointer[ch] = uint8_t(aacdlib_bits_get(r, sbr_tables::pointer_bits[n + 2]));
        envelopes = n + 1;
        for (int e = 0; e < envelopes; ++e) sbr->freq_res[ch][e] = uint8_t(aacdlib_bits_get(r, 1));
        sbr->abs_bord_lead[ch] = uint8_t(var_bord_0);
        sbr->abs_bord_trail[ch] = uint8_t(ts);
        sbr->n_rel_lead[ch] = uint8_t(n);
        sbr->n_rel_trail[ch] = 0;
        break;
    }
    default: {
        const int var_bord_0 = int(aacdlib_bits_get(r, 2));
        const int var_bord_1 = int(aacdlib_bits_get(r, 2));
        const int r0 = int(aacdlib_bits_get(r, 2));
        const int r1 = int(aacdlib_bits_get(r, 2));
        for (int i = 0; i < r0; ++i) sbr->rel_bord_0[ch][i] = uint8_t(2 * aacdlib_bits_get(r, 2) + 2);
        for (int i = 0; i < r1; ++i) sbr->rel_bord_1[ch][i] = uint8_t(2 * aacdlib_bits_get(r, 2) + 2);
        sbr->pointer[ch] = uint8_t(aacdlib_bits_get(r, sbr_tables::pointer_bits[r0 + r1 + 2]));
        // The two sides can announce up to 3 + 3 + 1 = 7 envelopes. The count is held at five,
        // while the pointer width above uses the uncapped sum.
        envelopes = r0 + r1 + 1 > 5 ? 5 : r0 + r1 + 1;
        for (int e = 0; e < envelopes; ++e) sbr->freq_res[ch][e] = uint8_t(aacdlib_bits_get(r, 1));
        sbr->abs_bord_lead[ch] = uint8_t(var_bord_0);
        sbr->abs_bord_trail[ch] = uint8_t(var_bord_1 + ts);
        sbr->n_rel_lead[ch] = uint8_t(r0);
        sbr->n_rel_trail[ch] = uint8_t(r1);
        sbr->num_rel_0[ch] = uint8_t(r0);
        sbr->num_rel_1[ch] = uint8_t(r1);
        break;
    }
    }
    if (cls != SBR_VARVAR && envelopes > 4) envelopes = 4;
    if (envelopes == 0) return restore();
    // a transient pointer beyond the last border has no meaning
    if (cls != SBR_FIXFIX && sbr->pointer[ch] > envelopes + 1) return restore();
    // With four envelopes the pointer has 3 bits, so the check above has just turned away 6 and 7.
    // The counts are stored before the border helpers run, because those receive nothing but the
    // decoder and the channel.
    sbr->L_E[ch] = uint8_t(envelopes);
    sbr->L_Q[ch] = envelopes == 1 ? 1 : 2;
    if (aacdlib_sbr_envelope_borders(sbr, ch)) return restore();
    aacdlib_sbr_noise_borders(sbr, ch);
    return 0;
}

// Takes one bit per envelope, then one per noise floor. The counts must come from the current
// grid, or the reader falls out of step with the stream.
void parse_dtdf(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    for (int l = 0; l < sbr->L_E[ch]; ++l) sbr->df_env[ch][l] = uint8_t(aacdlib_bits_get1(r));
    for (int l = 0; l < sbr->L_Q[ch]; ++l) sbr->df_noise[ch][l] = uint8_t(aacdlib_bits_get1(r));
}

void parse_invf(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    for (int i = 0; i < sbr->N_Q; ++i) sbr->invf_mode[ch][i] = uint8_t(aacdlib_bits_get(r, 2));
}

void parse_sinusoidal(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, int ch) {
    for (int i = 0; i < sbr->N_high; ++i) sbr->add_harmonic[ch][i] = uint8_t(aacdlib_bits_get1(r));
}

// One item of the extended data; returns its bit count.
uint32_t parse_extension_item(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, uint8_t id) {
    // The PS decoder is created at the first such item and kept for later ones. If creation fails,
    // the item counts as 0 bits and the caller moves on by the two id bits.
    if (id == 2) {
        if (!sbr->ps) sbr->ps = aacdlib_ps_create(aacdlib_sbr_rate_index(sbr->sample_rate));
        if (!sbr->ps) return 0;
#if AACDLIB_PS_RESET
        if (sbr->ps_reset) sbr->ps->header_read = 0;
#endif
        uint8_t header = 0;
        const uint32_t bits = aacdlib_ps_parse(sbr->ps, r, &header);
#if AACDLIB_PS_RESET
        if (header) sbr->ps_reset = 0;
#endif
        if (!sbr->ps_used && header) sbr->ps_used = 1;
        return bits;
    }
    sbr->extension_data = uint8_t(aacdlib_bits_get(r, 6));
    return 6;
}

// The size is in bytes with an escape: 15 adds the next 8 bits, so 15 followed by 10 means 25
// bytes, or 200 bits. Items are read while at least a byte is left, and a shorter rest is skipped.
// Returns 1 if an item overran the remainder, otherwise 0.
uint8_t parse_extended_data(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr, bool ps_rule) {
    sbr->extended_data = uint8_t(aacdlib_bits_get1(r));
    if (!sbr->extended_data) return 0;
    uint32_t size = aacdlib_bits_get(r, 4);
    if (size == 15) size += aacdlib_bits_get(r, 8);
    uint32_t left = 8 * size;
    bool ps_seen = false;
    while (left > 7) {
        uint8_t id = uint8_t(aacdlib_bits_get(r, 2));
        // With ps_rule set, one PS item is parsed per payload. A further one is relabelled 3, so
        // it takes the plain six-bit route and leaves the PS state alone.
        if (ps_rule && id == 2) {
            if (ps_seen) id = 3;
            ps_seen = true;
        }
        sbr->extension_id = id;
        const uint32_t item = parse_extension_item(r, sbr, id);
        // an item that overruns what is left ends the payload as an error
        if (left < item + 2) return 1;
        left -= item + 2;
    }
    aacdlib_sbr_skip_bits(r, left);
    return 0;
}

// The calls follow the order of the fields in the stream. The grid comes first because its counts
// decide how many bits the later parts take, so a bad grid ends the element at once.
uint8_t parse_single(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr) {
    if (aacdlib_bits_get1(r)) aacdlib_bits_get(r, 4);
    if (parse_grid(r, sbr, 0)) return 1;
    parse_dtdf(r, sbr, 0);
    parse_invf(r, sbr, 0);
    aacdlib_sbr_parse_envelope(r, sbr, 0);
    aacdlib_sbr_parse_noise(r, sbr, 0);
    aacdlib_sbr_dequantise(sbr, 0);
    // The flag below may be 0, and harmonics from an earlier payload would then carry over without
    // this.
    std::memset(sbr->add_harmonic[0], 0, 64);
    sbr->add_harmonic_flag[0] = uint8_t(aacdlib_bits_get1(r));
    if (sbr->add_harmonic_flag[0]) parse_sinusoidal(r, sbr, 0);
    return parse_extended_data(r, sbr, true);
}

// Coupled and separate channels are laid out differently. Coupled data runs envelope 0, noise 0,
// envelope 1, noise 1; separate channels send both envelopes and then both noise parts. Reordering
// these calls would misread the stream.
uint8_t parse_pair(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr) {
    if (aacdlib_bits_get1(r)) {
        aacdlib_bits_get(r, 4);
        aacdlib_bits_get(r, 4);
    }
    sbr->coupling = uint8_t(aacdlib_bits_get1(r));
    if (sbr->coupling) {
        if (parse_grid(r, sbr, 0)) return 1;
        // A coupled pair sends one grid, so channel 1 needs its copy before its own data is read.
        // The loops use <= because n envelopes have n + 1 borders.
        sbr->frame_class[1] = sbr->frame_class[0];
        sbr->L_E[1] = sbr->L_E[0];
        sbr->L_Q[1] = sbr->L_Q[0];
        sbr->pointer[1] = sbr->pointer[0];
        for (int i = 0; i <= sbr->L_E[0]; ++i) {
            sbr->t_E[1][i] = sbr->t_E[0][i];
            sbr->freq_res[1][i] = sbr->freq_res[0][i];
        }
        for (int i = 0; i <= sbr->L_Q[0]; ++i) sbr->t_Q[1][i] = sbr->t_Q[0][i];
        parse_dtdf(r, sbr, 0);
        parse_dtdf(r, sbr, 1);
        parse_invf(r, sbr, 0);
        for (int i = 0; i < sbr->N_Q; ++i) sbr->invf_mode[1][i] = sbr->invf_mode[0][i];
        aacdlib_sbr_parse_envelope(r, sbr, 0);
        aacdlib_sbr_parse_noise(r, sbr, 0);
        aacdlib_sbr_parse_envelope(r, sbr, 1);
        aacdlib_sbr_parse_noise(r, sbr, 1);
    } else {
        // parse_grid undoes a failure for its own channel alone, so channel 0 is saved here in
        // case its grid succeeds and channel 1's does not.
        const uint8_t saved_class = sbr->frame_class[0];
        const uint8_t saved_le = sbr->L_E[0], saved_lq = sbr->L_Q[0];
        uint8_t saved_te[6] = {}, saved_tq[3] = {};
        for (int i = 0; i < saved_le && i < 6; ++i) saved_te[i] = sbr->t_E[0][i];
        for (int i = 0; i < saved_lq && i < 3; ++i) saved_tq[i] = sbr->t_Q[0][i];
        if (parse_grid(r, sbr, 0)) return 1;
        if (parse_grid(r, sbr, 1)) {
            sbr->frame_class[0] = saved_class;
            sbr->L_E[0] = saved_le;
            sbr->L_Q[0] = saved_lq;
            std::memcpy(sbr->t_E[0], saved_te, 6);
            std::memcpy(sbr->t_Q[0], saved_tq, 3);
            return 1;
        }
        parse_dtdf(r, sbr, 0);
        parse_dtdf(r, sbr, 1);
        parse_invf(r, sbr, 0);
        parse_invf(r, sbr, 1);
        aacdlib_sbr_parse_envelope(r, sbr, 0);
        aacdlib_sbr_parse_envelope(r, sbr, 1);
        aacdlib_sbr_parse_noise(r, sbr, 0);
        aacdlib_sbr_parse_noise(r, sbr, 1);
    }
    std::memset(sbr->add_harmonic[0], 0, 64);
    std::memset(sbr->add_harmonic[1], 0, 64);
    for (int ch = 0; ch < 2; ++ch) {
        sbr->add_harmonic_flag[ch] = uint8_t(aacdlib_bits_get1(r));
        if (sbr->add_harmonic_flag[ch]) parse_sinusoidal(r, sbr, ch);
    }
    aacdlib_sbr_dequantise(sbr, 0);
    aacdlib_sbr_dequantise(sbr, 1);
    if (sbr->coupling) aacdlib_sbr_dequantise_coupled(sbr);
    return parse_extended_data(r, sbr, false);
}

uint8_t parse_data(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr) {
    sbr->slot_rate = 2;
    if (sbr->element_id == 0) return parse_single(r, sbr);
    if (sbr->element_id == 1) return parse_pair(r, sbr);
    return 0;
}

}  // namespace

// Parses one payload and returns 0 on success, 1 on failure. In both cases the final skip is
// measured to bring the reader to the announced end of the payload.
uint8_t aacdlib_sbr_parse_extension(aacdlib_bitreader* r, aacdlib_sbr_decoder* sbr,
                                    uint32_t payload_bytes, uint8_t post_seek) {
    const aacdlib_bitreader at_start = *r;  // the reader works on the caller's bytes, so a copy is a bookmark
    const uint32_t p0 = aacdlib_bits_processed(r);
    const uint64_t payload_bits = uint64_t(payload_bytes) * 8;
#if AACDLIB_PS_RESET
    if (post_seek) sbr->ps_reset = 1;
#else
    (void)post_seek;
#endif
    if (aacdlib_bits_get(r, 4) == 14) sbr->crc_bits = uint16_t(aacdlib_bits_get(r, 10));
    // Taken before a header can overwrite them, so that the tables can be rebuilt from the former
    // parameters if the new ones or their data fail.
    const uint8_t fb_start = sbr->bs_start_freq, fb_stop = sbr->bs_stop_freq,
                  fb_mode = sbr->bs_samplerate_mode, fb_scale = sbr->bs_freq_scale,
                  fb_alter = sbr->bs_alter_scale, fb_xover = sbr->bs_xover_band;
    sbr->header_flag = uint8_t(aacdlib_bits_get1(r));
    if (sbr->header_flag) parse_header(r, sbr);

    // A reset depends on changed values, not on the presence of a header: one that repeats the
    // previous parameters leaves this at 0.
    sbr->reset = (sbr->bs_start_freq != sbr->start_freq_prev || sbr->bs_stop_freq != sbr->stop_freq_prev ||
                  sbr->bs_freq_scale != sbr->freq_scale_prev || sbr->bs_alter_scale != sbr->alter_scale_prev ||
                  sbr->bs_xover_band != sbr->xover_band_prev || sbr->bs_noise_bands != sbr->noise_bands_prev)
                     ? 1
                     : 0;
    sbr->start_freq_prev = sbr->bs_start_freq;
    sbr->stop_freq_prev = sbr->bs_stop_freq;
    sbr->freq_scale_prev = sbr->bs_freq_scale;
    sbr->alter_scale_prev = sbr->bs_alter_scale;
    sbr->xover_band_prev = sbr->bs_xover_band;
    sbr->noise_bands_prev = sbr->bs_noise_bands;

    // Stays 1 until a first header has been counted. Before that the element data is not parsed,
    // and the payload is skipped.
    uint8_t result = 1;
    if (sbr->header_count != 0) {
        // A header after a seek forces a rebuild even when its parameters are unchanged. This
        // tests the decoder's post_seek field; the argument of that name feeds ps_reset.
        const bool recalc = sbr->reset || (sbr->header_flag && sbr->post_seek);
        if (recalc) {
            if (aacdlib_sbr_calc_tables(sbr, sbr->bs_start_freq, sbr->bs_stop_freq, sbr->bs_samplerate_mode,
                                        sbr->bs_freq_scale, sbr->bs_alter_scale, sbr->bs_xover_band) == 0)
                sbr->tables_valid = 1;
            else if (aacdlib_sbr_calc_tables(sbr, fb_start, fb_stop, fb_mode, fb_scale, fb_alter, fb_xover) == 0)
                sbr->tables_valid = 1;
        }
        // without any good tables the data cannot be read meaningfully
        result = sbr->tables_valid ? parse_data(r, sbr) : 1;
        if (result != 0 && recalc &&
            aacdlib_sbr_calc_tables(sbr, fb_start, fb_stop, fb_mode, fb_scale, fb_alter, fb_xover) == 0)
            sbr->tables_valid = 1;
    }

    const uint32_t consumed = aacdlib_bits_processed(r) - p0;
    uint32_t left;
    if (consumed > payload_bits || r->overrun) {
#if AACDLIB_PS_RESET
        sbr->ps_used = 0;
#endif
        // continue the fill element at the payload's announced end, not
        // wherever the failed parse stopped
        *r = at_start;
        left = uint32_t(payload_bits);
        result = 1;
    } else {
        // For a 20-byte payload of 160 bits, a parse that used 130 leaves 30 to skip. One that
        // used 170 takes the other branch, returns to the start and skips all 160.
        left = uint32_t(payload_bits - consumed);
    }
    aacdlib_sbr_skip_bits(r, left);
    return result;
}
