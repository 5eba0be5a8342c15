// SBR extension payload: type, CRC-10, header, single or pair element with
// its grid, directions, inverse filtering, envelopes, noise floors and
// sinusoids, parametric-stereo extended data, and fill bits.
#include <cstring>

#include "sbr_enc_internal.h"

namespace {

using aac_tables::sbr_codebook;

int32_t put(aac_core_bit_buffer* b, uint32_t value, int32_t bits) {
    return aac_core_bitbuf_write(b, value, static_cast<uint8_t>(bits));
}

// Smallest p with 2^p >= v: 1 gives 0, 3 gives 2, 5 gives 3. Zero and negative input also give 0.
int32_t ceil_log2(int32_t v) {
    int32_t p = 0;
    while ((1 << p) < v) ++p;
    return p;
}

// The header flag costs one bit even when no header is due. A due header takes 17 bits with the
// flag, 22 or 23 with one extra group and 28 with both.
int32_t write_header(const sbr_enc_header_params* h, const sbr_enc_frame_control* c, sbr_enc_payload* p) {
    aac_core_bit_buffer* b = &p->payload_bits;
    int32_t bits = put(b, c->header_due ? 1 : 0, 1);
    if (c->header_due) {
        bits += put(b, static_cast<uint32_t>(h->amp_res), 1);
        bits += put(b, static_cast<uint32_t>(h->start_freq), 4);
        bits += put(b, static_cast<uint32_t>(h->stop_freq), 4);
        bits += put(b, static_cast<uint32_t>(h->xover_band), 3);
        bits += put(b, 0, 2);
        bits += put(b, static_cast<uint32_t>(h->header_extra_1), 1);
        bits += put(b, static_cast<uint32_t>(h->header_extra_2), 1);
        if (h->header_extra_1) {
            bits += put(b, static_cast<uint32_t>(h->freq_scale), 2);
            bits += put(b, static_cast<uint32_t>(h->alter_scale), 1);
            bits += put(b, static_cast<uint32_t>(h->noise_bands), 2);
        }
        if (h->header_extra_2) {
            bits += put(b, static_cast<uint32_t>(h->limiter_bands), 2);
            bits += put(b, static_cast<uint32_t>(h->limiter_gains), 2);
            bits += put(b, static_cast<uint32_t>(h->interpol_freq), 1);
            bits += put(b, static_cast<uint32_t>(h->smoothing_mode), 1);
        }
    }
    // Overwrites the value from sbr_enc_payload_begin. Both must agree, because the CRC bits are
    // reserved there while sbr_enc_payload_end decides from this field whether to fill them in.
    p->crc_active = c->crc_enabled ? 1 : 0;
    p->header_bits = bits;
    return bits;
}

int32_t write_grid(aac_core_bit_buffer* b, const sbr_enc_channel_data* d) {
    const sbr_enc_grid& g = *d->grid;
    int32_t bits = put(b, static_cast<uint32_t>(g.frame_class), 2);
    switch (g.frame_class) {
        case 0:
            // Two bits hold the exponent, so the envelope count must be 1, 2, 4 or 8: four
            // envelopes are sent as 2. One resolution flag serves them all.
            bits += put(b, static_cast<uint32_t>(ceil_log2(g.num_env)), 2);
            bits += put(b, static_cast<uint32_t>(d->fixfix_freq_res), 1);
            break;
        case 1:
        case 2:
            // Class 1 sends its absolute border less 16, so 18 becomes 2. Relative borders are
            // even, 2 to 8, and halved to fit two bits: 6 becomes (6 - 2) / 2 = 2.
            bits += put(b, static_cast<uint32_t>(g.frame_class == 1 ? g.abs_bord - 16 : g.abs_bord), 2);
            bits += put(b, static_cast<uint32_t>(g.num_rel), 2);
            for (int32_t i = 0; i < g.num_rel; ++i) bits += put(b, static_cast<uint32_t>((g.rel_bord[i] - 2) / 2), 2);
            // The width follows the border count: one relative border gives ceil_log2(3) = 2 bits,
            // three give ceil_log2(5) = 3. The inclusive flag loop below covers one envelope more
            // than there are relative borders.
            bits += put(b, static_cast<uint32_t>(g.pointer), ceil_log2(g.num_rel + 2));
            for (int32_t i = 0; i <= g.num_rel; ++i) bits += put(b, static_cast<uint32_t>(g.freq_res_fv[i]), 1);
            break;
        default:
            bits += put(b, static_cast<uint32_t>(g.abs_bord_0), 2);
            bits += put(b, static_cast<uint32_t>(g.abs_bord_1 - 16), 2);
            bits += put(b, static_cast<uint32_t>(g.num_rel_0), 2);
            bits += put(b, static_cast<uint32_t>(g.num_rel_1), 2);
            for (int32_t i = 0; i < g.num_rel_0; ++i) bits += put(b, static_cast<uint32_t>((g.rel_bord_0[i] - 2) / 2), 2);
            for (int32_t i = 0; i < g.num_rel_1; ++i) bits += put(b, static_cast<uint32_t>((g.rel_bord_1[i] - 2) / 2), 2);
            bits += put(b, static_cast<uint32_t>(g.pointer), ceil_log2(g.num_rel_0 + g.num_rel_1 + 2));
            for (int32_t i = 0; i <= g.num_rel_0 + g.num_rel_1; ++i)
                bits += put(b, static_cast<uint32_t>(g.freq_res_vv[i]), 1);
            break;
    }
    return bits;
}

// write_dtdf and write_noise both take their count from here, which keeps direction flags and
// noise data in step.
int32_t noise_envelopes(const sbr_enc_channel_data* d) { return d->num_envelopes > 1 ? 2 : 1; }

int32_t write_dtdf(aac_core_bit_buffer* b, const sbr_enc_channel_data* d) {
    int32_t bits = 0;
    for (int32_t i = 0; i < d->num_envelopes; ++i) bits += put(b, static_cast<uint32_t>(d->env_time_dir[i]), 1);
    for (int32_t i = 0; i < noise_envelopes(d); ++i) bits += put(b, static_cast<uint32_t>(d->noise_time_dir[i]), 1);
    return bits;
}

int32_t write_invf(aac_core_bit_buffer* b, const sbr_enc_channel_data* d) {
    int32_t bits = 0;
    for (int32_t i = 0; i < d->num_noise_bands; ++i) bits += put(b, static_cast<uint32_t>(d->invf_mode[i]), 2);
    return bits;
}

// Shifts the signed delta by the codebook's offset to get a table index. An index outside the
// table takes the first or last codeword, so the lookup stays within the array.
int32_t write_code(aac_core_bit_buffer* b, const sbr_codebook* book, int32_t delta) {
    int32_t index = delta + book->value_offset;
    if (index < 0) index = 0;
    if (index >= book->book.count) index = book->book.count - 1;
    const auto& cw = book->book.codewords[index];
    return put(b, cw.code, cw.length);
}

// Tables by direction and by independent, level or balance coding.
void select_tables(const sbr_codebook* const* set, int32_t coupling, int32_t balance, const sbr_codebook** t,
                   const sbr_codebook** f) {
    if (!coupling) { *t = set[code_time_independent]; *f = set[code_freq_independent]; }
    else if (!balance) { *t = set[code_time_level]; *f = set[code_freq_level]; }
    else { *t = set[code_time_balance]; *f = set[code_freq_balance]; }
}

// The envelope array already holds what is sent, and nothing is differenced here: a raw start
// value and then deltas in the frequency direction, deltas throughout in the time direction.
int32_t write_envelope(aac_core_bit_buffer* b, const sbr_enc_channel_data* d, int32_t coupling) {
    const bool bal = coupling && d->balance;
    const sbr_codebook *t, *f;
    select_tables(d->books.env, coupling, d->balance, &t, &f);
    // The raw start value has its own width for balance data, so the choice follows the same
    // condition as the tables.
    const int32_t width = d->books.env_first_widths[bal ? 1 : 0];
    int32_t bits = 0;
    for (int32_t i = 0; i < d->num_envelopes; ++i) {
        const int32_t* v = d->envelope[i];
        if (d->env_time_dir[i] == 0) {
            bits += put(b, static_cast<uint32_t>(v[0]), width);
            for (int32_t k = 1; k < d->num_bands[i]; ++k) bits += write_code(b, f, v[k]);
        } else {
            for (int32_t k = 0; k < d->num_bands[i]; ++k) bits += write_code(b, t, v[k]);
        }
    }
    return bits;
}

int32_t write_noise(aac_core_bit_buffer* b, const sbr_enc_channel_data* d, int32_t coupling) {
    const sbr_codebook *t, *f;
    select_tables(d->books.noise, coupling, d->balance, &t, &f);
    int32_t bits = 0;
    for (int32_t e = 0; e < noise_envelopes(d); ++e) {
        // Noise floors lie end to end: with 3 bands the second one starts at index 3.
        const int32_t* v = d->noise + e * d->num_noise_bands;
        if (d->noise_time_dir[e] == 0) {
            bits += put(b, static_cast<uint32_t>(v[0]), 5);
            for (int32_t k = 1; k < d->num_noise_bands; ++k) bits += write_code(b, f, v[k]);
        } else {
            for (int32_t k = 0; k < d->num_noise_bands; ++k) bits += write_code(b, t, v[k]);
        }
    }
    return bits;
}

int32_t write_sinusoids(aac_core_bit_buffer* b, const sbr_enc_channel_data* d) {
    int32_t bits = put(b, static_cast<uint32_t>(d->add_harmonic_flag), 1);
    if (d->add_harmonic_flag)
        for (int32_t i = 0; i < d->num_harmonic_bands; ++i) bits += put(b, d->add_harmonic[i] ? 1u : 0u, 1);
    return bits;
}

// Coupled channels send only the grid and inverse filtering of a, so c must have the same envelope
// layout. Their data goes out channel by channel, whereas independent channels send both sets of
// envelopes before the noise floors. A decoder relies on this order.
int32_t write_cpe_element(const sbr_enc_header_params* h, const sbr_enc_channel_data* a,
                          const sbr_enc_channel_data* c, aac_core_bit_buffer* b) {
    int32_t bits = put(b, 0, 1);  // bs_data_extra
    bits += put(b, static_cast<uint32_t>(h->coupling), 1);
    if (h->coupling) {
        bits += write_grid(b, a);
        bits += write_dtdf(b, a);
        bits += write_dtdf(b, c);
        bits += write_invf(b, a);
        bits += write_envelope(b, a, 1);
        bits += write_noise(b, a, 1);
        bits += write_envelope(b, c, 1);
        bits += write_noise(b, c, 1);
    } else {
        bits += write_grid(b, a);
        bits += write_grid(b, c);
        bits += write_dtdf(b, a);
        bits += write_dtdf(b, c);
        bits += write_invf(b, a);
        bits += write_invf(b, c);
        bits += write_envelope(b, a, 0);
        bits += write_envelope(b, c, 0);
        bits += write_noise(b, a, 0);
        bits += write_noise(b, c, 0);
    }
    bits += write_sinusoids(b, a);
    bits += write_sinusoids(b, c);
    bits += put(b, 0, 1);  // bs_extended_data
    return bits;
}

}  // namespace

// The buffer comes by value, so reading advances only the copy. From a zero register, a first bit
// of 1 gives 0x233; a following 0 shifts that to 0x066 and, as the bit shifted out was 1, gives
// 0x066 ^ 0x233 = 0x255.
uint32_t sbr_enc_crc10(aac_core_bit_buffer reader, int32_t bits) {
    uint32_t reg = 0;
    for (int32_t i = 0; i < bits; ++i) {
        const uint32_t bit = aac_core_bitbuf_read(&reader, 1);
        const uint32_t top = (reg >> 9) & 1;
        reg = (reg << 1) & 0x3FF;
        if (bit != top) reg ^= 0x233;
    }
    return reg & 0x3FF;
}

// Has to run before an element is written. The start state is taken while the buffer is empty, so
// sbr_enc_payload_end can go back and replace the zeros reserved here for type and CRC.
// held_element is left alone because it must last into the next frame.
void sbr_enc_payload_begin(sbr_enc_payload* p, uint8_t* array, int32_t length, int32_t crc_enabled) {
    aac_core_bitbuf_reset(&p->payload_bits, array, length);
    p->start_state = p->payload_bits;
    p->header_bits = p->data_bits = p->fill_bits = 0;
    p->crc_active = crc_enabled ? 1 : 0;
    put(&p->payload_bits, 0, 4);
    if (crc_enabled) put(&p->payload_bits, 0, 10);
}

void sbr_enc_payload_end(sbr_enc_payload* p) {
    if (!p) return;
    const int32_t total = p->data_bits + p->header_bits + 4 + (p->crc_active ? 10 : 0);
    // Pads to a whole byte, the outer remainder turning 8 into 0: a total of 121 gives 7 fill
    // bits, 120 gives none.
    p->fill_bits = (8 - total % 8) % 8;
    put(&p->payload_bits, 0, p->fill_bits);
    aac_core_bit_buffer at_start = p->start_state;
    if (p->crc_active) {
        aac_core_bit_buffer reader = p->start_state;
        aac_core_bitbuf_read(&reader, 14);
        // Covers header, data and fill but not the 14 bits of type and CRC, so the fill must
        // already be in the buffer.
        const uint32_t crc = sbr_enc_crc10(reader, p->header_bits + p->data_bits + p->fill_bits);
        // Writing through a copy of the start state leaves the position and count of payload_bits
        // at the payload's end.
        put(&at_start, 14, 4);
        put(&at_start, crc, 10);
    } else {
        put(&at_start, 13, 4);
    }
}

int32_t sbr_enc_write_sce_data(const sbr_enc_header_params* h, const sbr_enc_frame_control* c,
                               const sbr_enc_channel_data* d, sbr_enc_ps_encoder* ps, sbr_enc_payload* p) {
    if (!d) return 0;
    aac_core_bit_buffer* b = &p->payload_bits;
    write_header(h, c, p);
    int32_t bits = put(b, 0, 1);  // bs_data_extra
    bits += write_grid(b, d);
    bits += write_dtdf(b, d);
    bits += write_invf(b, d);
    bits += write_envelope(b, d, 0);
    bits += write_noise(b, d, 0);
    bits += write_sinusoids(b, d);
    const int32_t ps_bits = ps ? sbr_enc_write_ps_data(ps, c->header_due) : 0;
    // Reached without a stereo encoder and also on -1, when its buffer still held bits. This
    // frame's own element then goes out with the extension flag cleared.
    if (ps_bits <= 0) {
        bits += put(b, 0, 1);
        p->data_bits = bits;
        return p->header_bits + p->crc_active + p->data_bits;
    }
    // The element goes out one frame late beside this frame's stereo data, so
    // that both describe the same stretch of the downmix.
    if (aac_core_bitbuf_bit_count(&p->held_element) == 0) {
        aac_core_bitbuf_copy(&p->payload_bits, &p->held_element);
        ps->kept_header_bits = p->header_bits;
    } else {
        uint8_t temp_array[256];
        aac_core_bit_buffer temp;
        // Exchanges the current and the held element through temp, which limits an element to 256
        // bytes. The header sizes are exchanged as well, because the subtraction below and
        // sbr_enc_payload_end need the size that belongs to the element now in the payload.
        aac_core_bitbuf_init(&temp, temp_array, 256);
        aac_core_bitbuf_copy(&p->payload_bits, &temp);
        aac_core_bitbuf_copy(&p->held_element, &p->payload_bits);
        aac_core_bitbuf_copy(&temp, &p->held_element);
        const int32_t kept = ps->kept_header_bits;
        ps->kept_header_bits = p->header_bits;
        p->header_bits = kept;
    }
    // Two ID bits plus the stereo bits, rounded up to bytes: 45 bits give (45 + 9) / 8 = 6. Sizes
    // from 15 up use the escape, so 20 is sent as 15 and then 5.
    const int32_t bytes = (ps_bits + 2 + 7) / 8;
    put(b, 1, 1);  // bs_extended_data
    if (bytes < 15) {
        put(b, static_cast<uint32_t>(bytes), 4);
    } else {
        put(b, 15, 4);
        put(b, static_cast<uint32_t>(bytes - 15), 8);
    }
    put(b, 2, 2);  // EXTENSION_ID_PS
    // Reading drains the encoder's buffer, which sbr_enc_write_ps_data must find empty in the next
    // frame.
    for (int32_t i = 0; i < ps_bits; ++i) put(b, aac_core_bitbuf_read(&ps->bit_buffer, 1), 1);
    put(b, 0, bytes * 8 - 2 - ps_bits);
    // Derived from the buffer count, because the sum in bits belongs to the element just put
    // aside. The type and CRC fields are part of that count and come off.
    p->data_bits = aac_core_bitbuf_bit_count(b) - 4 - (p->crc_active ? 10 : 0) - p->header_bits;
    return p->header_bits + p->crc_active + p->data_bits;
}

int32_t sbr_enc_write_cpe_data(const sbr_enc_header_params* h, const sbr_enc_frame_control* c,
                               const sbr_enc_channel_data* a, const sbr_enc_channel_data* d, sbr_enc_payload* p) {
    if (!a || !d) return 0;
    write_header(h, c, p);
    p->data_bits = write_cpe_element(h, a, d, &p->payload_bits);
    return p->header_bits + p->crc_active + p->data_bits;
}

int32_t sbr_enc_count_cpe_data(const sbr_enc_header_params* h, const sbr_enc_frame_control* c,
                               const sbr_enc_channel_data* a, const sbr_enc_channel_data* d, sbr_enc_payload* p) {
    if (!a || !d) return 0;
    // The trial write changes header_bits, crc_active and the buffer position, so the whole record
    // is put back afterwards. The result includes the header flag but not type, CRC or fill.
    const sbr_enc_payload saved = *p;
    const int32_t before = aac_core_bitbuf_bit_count(&p->payload_bits);
    write_header(h, c, p);
    write_cpe_element(h, a, d, &p->payload_bits);
    const int32_t used = aac_core_bitbuf_bit_count(&p->payload_bits) - before;
    *p = saved;
    return used;
}
