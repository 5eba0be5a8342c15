/*
 * Serialises one quantised AAC frame into the bit buffer as a raw_data_block. The block writer
 * emits a single-channel or channel-pair element, then fill elements, the end marker and padding,
 * and checks the total against the caller's bit budget. Within a channel the section table drives
 * both the scalefactor and the spectrum writers, so it must agree with the scalefactors and
 * quantised values. Most writers return the bits they wrote, but the scalefactor and block writers
 * return a status.
 */
#include "bitstream_writer.h"

#include <algorithm>
#include <cstdlib>

#include "aac_tables/aac_tables.h"
#include "x86/bitstream_writer_sse2.h"

namespace {

// The three-bit element identifiers of the AAC raw_data_block syntax.
constexpr int kIdSce = 0, kIdCpe = 1, kIdFil = 6, kIdEnd = 7;

inline int put(aac_core_bit_buffer* buf, uint32_t value, int n) {
    return aac_core_bitbuf_put(buf, value, static_cast<uint8_t>(n));
}

inline int put_code(aac_core_bit_buffer* buf, const aac_tables::huffman_codeword& cw) {
    return put(buf, cw.code, cw.length);
}

// The codewords of a section gathered in a 64-bit word and handed to the
// buffer 32 bits at a time.
class bit_run {
public:
    explicit bit_run(aac_core_bit_buffer* buf) : buf_(buf) {}
    // n <= 32 bits of value, most significant first; returns n.
    int add(uint32_t value, int n) {
        // Fewer than 32 bits are pending on entry, so adding up to 32 cannot overflow the 64-bit
        // word. n = 0 adds nothing.
        pending_ = (pending_ << n) | (value & ((uint64_t{1} << n) - 1));
        count_ += n;
        if (count_ >= 32) {
            count_ -= 32;
            // Sends the oldest 32 bits: with 20 pending and 19 added, 32 go out and 7 stay.
            put(buf_, static_cast<uint32_t>(pending_ >> count_), 32);
            pending_ &= (uint64_t{1} << count_) - 1;
        }
        return n;
    }
    int add(const aac_tables::huffman_codeword& cw) { return add(cw.code, cw.length); }
    // Must run before anything else writes to the buffer; nothing flushes the pending bits on
    // destruction.
    void finish() {
        if (count_ > 0) put(buf_, static_cast<uint32_t>(pending_), count_);
        count_ = 0;
        pending_ = 0;
    }

private:
    aac_core_bit_buffer* buf_;
    uint64_t pending_ = 0;
    int count_ = 0;   // below 32 between calls
};

// Writes the escape for a magnitude v >= 16: n ones, a zero, then v - 2^(n+4) in n + 4 bits. For v
// = 100, n is 2, so "11", "0" and 36 in six bits make 9 bits. The codeword itself carries only the
// marker 16.
int write_escape(bit_run& out, int v) {
    int n = 0;
    for (int x = v >> 1; x >= 16; x >>= 1) ++n;
    int bits = 0;
    if (n > 0) bits += out.add((1u << n) - 1u, n);
    bits += out.add(0, 1);
    bits += out.add(static_cast<uint32_t>(v - (1 << (n + 4))), n + 4);
    return bits;
}

}  // namespace

// Codes count values with one codebook and returns the bits written. Books 1 to 4 take four values
// per codeword and books 5 to 11 take two; any other book writes nothing.
int aac_core_huff_write_spectrum(aac_core_bit_buffer* buf, const int16_t* values, int count, int codebook) {
    if (codebook < 1 || codebook > 11) return 0;
    // values beyond the codebook's range would index past its table: limit them
    static constexpr int kLimit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
    int16_t v[1024];
    count = std::clamp(count, 0, 1024);
    const int limit = kLimit[codebook];
    int i0 = 0;
#if defined(__SSE2__)
    // The vector routine handles whole groups of eight; the scalar loop below finishes the rest,
    // or does everything without SSE2.
    i0 = count & ~7;
    aac_core_x86::clamp_values_x8(values, i0 / 8, limit, v);
#endif
    for (int i = i0; i < count; ++i) v[i] = static_cast<int16_t>(std::clamp(static_cast<int>(values[i]), -limit, limit));
    // a last quad short of four values reads zeros
    for (int i = count; i < ((count + 3) & ~3); ++i) v[i] = 0;
    const auto& book = aac_tables::spectrum_codebooks[codebook];
    int bits = 0;
    bit_run out(buf);
    if (codebook <= 4) {
        for (int i = 0; i < count; i += 4) {
            const int q[4] = {v[i], v[i + 1], v[i + 2], v[i + 3]};
            if (codebook <= 2) {
                // Books 1 and 2 include the sign in the index, as base-3 digits shifted by 1: {1,
                // 0, -1, 0} gives 54 + 9 + 0 + 1 = 64.
                bits += out.add(book.codewords[27 * (q[0] + 1) + 9 * (q[1] + 1) + 3 * (q[2] + 1) + (q[3] + 1)]);
            } else {
                // Books 3 and 4 index by magnitude and append signs in value order, 1 for
                // negative: {0, -1, 2, 0} uses index 15 and sign bits "10".
                uint32_t signs = 0;
                int n = 0;
                for (int j = 0; j < 4; ++j) {
                    // a zero value carries no sign bit: shift only for the others
                    const int nonzero = q[j] != 0;
                    signs = (signs << nonzero) | static_cast<uint32_t>(q[j] < 0);
                    n += nonzero;
                }
                bits += out.add(book.codewords[27 * std::abs(q[0]) + 9 * std::abs(q[1]) + 3 * std::abs(q[2]) +
                                               std::abs(q[3])]);
                bits += out.add(signs, n);
            }
        }
        out.finish();
        return bits;
    }
    for (int i = 0; i + 1 < count; i += 2) {
        const int y = v[i], z = v[i + 1];
        if (codebook <= 6) {
            // Books 5 and 6 are signed too, with base-9 digits shifted by 4: (-1, 3) gives 27 + 7
            // = 34.
            bits += out.add(book.codewords[9 * (y + 4) + (z + 4)]);
            continue;
        }
        const int ay = std::abs(y), az = std::abs(z);
        // a zero value carries no sign bit: shift only for the others
        const int nz = z != 0;
        const uint32_t signs = (static_cast<uint32_t>(y < 0) << nz) | static_cast<uint32_t>(z < 0);
        const int n = (y != 0) + nz;
        // The index base is the largest magnitude plus one: 8, 13 or 17. In book 11 a magnitude of
        // 16 or more is indexed as 16 and completed by an escape: (-20, 3) uses 17 * 16 + 3 = 275.
        const int index = codebook == 11 ? 17 * std::min(ay, 16) + std::min(az, 16) : (codebook <= 8 ? 8 : 13) * ay + az;
        bits += out.add(book.codewords[index]);
        bits += out.add(signs, n);
        if (codebook == 11) {
            // Escapes follow both sign bits, first value first; a decoder reads them in that
            // order.
            if (ay >= 16) bits += write_escape(out, ay);
            if (az >= 16) bits += write_escape(out, az);
        }
    }
    out.finish();
    return bits;
}

// Returns a status, not a bit count: 1 means the difference lies outside -60 to 60 and nothing was
// written. The first noise value is a plain 9-bit number offset by 256 instead of a codeword.
int aac_core_huff_write_scalefactor(aac_core_bit_buffer* buf, int difference, int first_noise) {
    if (first_noise) {
        put(buf, static_cast<uint32_t>(difference + 256), 9);
        return 0;
    }
    if (difference < -60 || difference > 60) return 1;
    put_code(buf, aac_tables::scalefactor_codebook.codewords[difference + 60]);
    return 0;
}

// Writes 15 bits for short blocks and 11 otherwise. Only short blocks carry the 7 grouping bits;
// the others end with a zero prediction flag.
int aac_core_write_ics_info(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch) {
    const aac_core_section_data& sd = ch->section_data;
    int bits = put(buf, 0, 1);
    bits += put(buf, static_cast<uint32_t>(sd.block_type), 2);
    bits += put(buf, static_cast<uint32_t>(ch->window_shape), 1);
    if (sd.block_type == 2) {
        bits += put(buf, static_cast<uint32_t>(sd.max_sfb), 4);
        bits += put(buf, ch->grouping, 7);
    } else {
        bits += put(buf, static_cast<uint32_t>(sd.max_sfb), 6);
        bits += put(buf, 0, 1);
    }
    return bits;
}

// Modes 0 and 2 need just the two-bit code; any other mode is sent as 1, followed by one flag per
// band.
int aac_core_write_ms_mask(aac_core_bit_buffer* buf, const aac_core_ms_info* ms, const aac_core_section_data* sd) {
    if (ms->mask_mode == 0) return put(buf, 0, 2);
    if (ms->mask_mode == 2) return put(buf, 2, 2);
    int bits = put(buf, 1, 2);
    // A step of zero would keep the loop below from ending.
    if (sd->sfb_per_group <= 0) return bits;
    // Bands above max_sfb are skipped in each group: with 15 bands per group, max_sfb 12 and two
    // groups, flags 0-11 and 15-26 are sent.
    for (int o = 0; o < sd->sfb_count; o += sd->sfb_per_group)
        for (int b = 0; b < sd->max_sfb; ++b) bits += put(buf, static_cast<uint32_t>(ms->ms_flags[o + b] & 1), 1);
    return bits;
}

int aac_core_write_section_data(aac_core_bit_buffer* buf, const aac_core_section_data* sd) {
    const bool short_frame = sd->block_type == 2;
    const int len_bits = short_frame ? 3 : 5;
    const int esc = short_frame ? 7 : 31;
    int bits = 0;
    for (int i = 0; i < sd->section_count; ++i) {
        bits += put(buf, static_cast<uint32_t>(sd->sections[i].codebook), 4);
        int remaining = sd->sections[i].length;
        // A length field equal to esc means "add this and read on", so an exact multiple still
        // needs a closing zero. In a long block, length 40 is sent as 31, 9 and length 31 as 31,
        // 0.
        while (remaining >= esc) {
            bits += put(buf, static_cast<uint32_t>(esc), len_bits);
            remaining -= esc;
        }
        bits += put(buf, static_cast<uint32_t>(remaining), len_bits);
    }
    return bits;
}

// Sends scalefactors, noise energies and intensity positions as differences in band order. Each
// kind has its own running reference, so a noise band between two spectral bands does not disturb
// their difference.
int aac_core_write_scalefactor_data(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch, int* bits_written) {
    const aac_core_section_data& sd = ch->section_data;
    const int16_t* sf = ch->scalefactors;
    const int start = aac_core_bitbuf_bit_count(buf);
    int p = sf[sd.first_scf_band];
    // This start value is 4 below the gain field written by aac_core_write_ics, which adds 104
    // (before its 8-bit mask); the two constants must change together.
    int noise = ch->global_gain - sf[sd.first_scf_band] + 100;
    int intensity = 0;
    bool first_noise = true;
    int result = 0;
    for (int i = 0; i < sd.section_count; ++i) {
        const aac_core_section& sec = sd.sections[i];
        const int end = sec.start + sec.length;
        // Codebook 0 sections have no scalefactors in the stream.
        if (sec.codebook == 0) continue;
        for (int b = sec.start; b < end; ++b) {
            const int s = sf[b];
            if (sec.codebook <= 12) {
                int d = 0;
                // An all-zero band in a coded section still needs a codeword, so it sends 0 and
                // leaves p alone. Scalefactors 60, 55, (zero band), 58 therefore send 5, 0, -3
                // after the first.
                if (ch->max_values[b] != 0) {
                    d = p - s;
                    p = s;
                }
                // A difference the codebook cannot carry would cut the channel stream short
                // and corrupt the frame: send the nearest one and go on from what the
                // decoder will hold. Reported as 1; the quantiser keeps it from happening.
                if (d < -60 || d > 60) {
                    const int sent = std::clamp(d, -60, 60);
                    // p becomes the value the decoder reaches: from 100 to 20, d is 80, 60 is sent
                    // and p is 40, so a following band at 20 sends the missing 20.
                    p = p + d - sent;
                    d = sent;
                    result = 1;
                }
                aac_core_huff_write_scalefactor(buf, d, 0);
            } else if (sec.codebook == 13) {
                int d = s - noise;
                noise = s;
                // The first noise difference goes out in 9 bits and needs no codebook limit; later
                // ones are Huffman coded.
                if (!first_noise) d = std::clamp(d, -60, 60);
                aac_core_huff_write_scalefactor(buf, d, first_noise ? 1 : 0);
                first_noise = false;
            } else {
                // The remaining codebooks carry intensity positions, whose reference starts at 0.
                const int d = std::clamp(s - intensity, -60, 60);
                intensity = s;
                aac_core_huff_write_scalefactor(buf, d, 0);
            }
        }
    }
    // Measured from the buffer because the scalefactor writer returns no length.
    if (bits_written) *bits_written = aac_core_bitbuf_bit_count(buf) - start;
    return result;
}

// Writes the TNS side information, or a single zero bit when no window has a filter. Field widths
// depend on the block type: filter count 2 or 1 bits, length 6 or 4, order 5 or 3, for long or
// short windows.
int aac_core_write_tns_data(aac_core_bit_buffer* buf, const aac_core_tns_info* tns, int block_type) {
    const int windows = block_type == 2 ? 8 : 1;
    const bool is_long = windows == 1;
    bool present = false;
    for (int w = 0; w < windows; ++w) present |= tns->n_filt[w] == 1;
    int bits = put(buf, present ? 1 : 0, 1);
    if (!present) return bits;
    for (int w = 0; w < windows; ++w) {
        bits += put(buf, tns->n_filt[w], is_long ? 2 : 1);
        if (tns->n_filt[w] == 0) continue;
        const bool res4 = tns->coef_res[w] == 4;
        bits += put(buf, res4 ? 1 : 0, 1);
        bits += put(buf, static_cast<uint32_t>(tns->length[w]), is_long ? 6 : 4);
        const int order = tns->order[w];
        bits += put(buf, static_cast<uint32_t>(order), is_long ? 5 : 3);
        // With order 0 the syntax has no direction, compression or coefficient fields.
        if (order == 0) continue;
        // Short windows keep five coefficient slots each, so window 3 starts at index 15.
        const int* coef = &tns->coef[is_long ? 0 : 5 * w];
        // One bit per coefficient is saved when all of them fit the narrower signed range: -4 to 3
        // at 4-bit resolution, -2 to 1 at 3-bit. Masking keeps the two's complement form, so -3 in
        // three bits is "101".
        bool compress = true;
        for (int i = 0; i < order; ++i)
            compress &= res4 ? (coef[i] >= -4 && coef[i] <= 3) : (coef[i] >= -2 && coef[i] <= 1);
        const int width = (res4 ? 4 : 3) - (compress ? 1 : 0);
        bits += put(buf, 0, 1);   // direction
        bits += put(buf, compress ? 1 : 0, 1);
        for (int i = 0; i < order; ++i)
            bits += put(buf, static_cast<uint32_t>(coef[i]) & ((1u << width) - 1u), width);
    }
    return bits;
}

int aac_core_write_spectral_data(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch,
                                 const int32_t* band_offsets) {
    const aac_core_section_data& sd = ch->section_data;
    int bits = 0;
    for (int i = 0; i < sd.section_count; ++i) {
        const aac_core_section& sec = sd.sections[i];
        // Only codebooks 1 to 11 have spectral codewords; noise and intensity bands are described
        // by their scalefactor data alone.
        if (sec.codebook == 0 || sec.codebook > 11) continue;
        for (int b = sec.start; b < sec.start + sec.length; ++b) {
            const int lo = band_offsets[b], hi = band_offsets[b + 1];
            bits += aac_core_huff_write_spectrum(buf, ch->quant_spectrum + lo, hi - lo, sec.codebook);
        }
    }
    return bits;
}

// Writes one channel stream in the fixed order of the AAC syntax. With common_window set, the
// caller must already have written the window information.
int aac_core_write_ics(aac_core_bit_buffer* buf, const aac_core_qc_channel* ch, const aac_core_psy_output* psy,
                       int common_window) {
    const aac_core_section_data& sd = ch->section_data;
    const int start = aac_core_bitbuf_bit_count(buf);
    put(buf, static_cast<uint32_t>(ch->global_gain - ch->scalefactors[sd.first_scf_band] + 104) & 0xff, 8);
    if (!common_window) aac_core_write_ics_info(buf, ch);
    aac_core_write_section_data(buf, &sd);
    aac_core_write_scalefactor_data(buf, ch, nullptr);
    put(buf, 0, 1);   // pulse_data_present
    aac_core_write_tns_data(buf, &psy->tns, sd.block_type);
    put(buf, 0, 1);   // gain_control_data_present
    aac_core_write_spectral_data(buf, ch, psy->band_offsets);
    return aac_core_bitbuf_bit_count(buf) - start;
}

// Fills up to `bits` bits with fill elements of 7 header bits plus whole bytes, taken from source
// or zero if it is null. A request of 30 becomes 23 + 7 bits. A remainder below 7 is left
// unwritten: 20 yields 15.
int aac_core_write_fill_elements(aac_core_bit_buffer* buf, int bits, const uint8_t* source) {
    int written = 0;
    int b = bits;
    while (b >= 7) {
        b -= 7;
        const int n = b / 8;
        written += put(buf, kIdFil, 3);
        const int count = std::min(n, 15);
        written += put(buf, static_cast<uint32_t>(count), 4);
        int bytes = count;
        // A count of 15 adds an 8-bit extension, and the payload is then esc_count + 14 bytes. The
        // extension uses one byte of the budget: for n = 20, esc_count is 5 and 19 bytes follow.
        // One element holds at most 269 bytes.
        if (count == 15) {
            const int esc_count = std::min(n - 15, 255);
            written += put(buf, static_cast<uint32_t>(esc_count), 8);
            b -= 8;
            bytes = esc_count + 14;
        }
        for (int i = 0; i < bytes; ++i) {
            written += put(buf, source ? *source++ : 0u, 8);
            b -= 8;
        }
    }
    return written;
}

// Returns 0 on success, 1 for an unsupported element type before writing anything, and -1 when the
// block was written but its length differs from the budget.
int aac_core_write_raw_data_block(aac_core_bit_buffer* buf, int element_type, int element_instance_tag,
                                  int channel_count, int first_channel, int second_channel,
                                  const aac_core_qc_channel* channels, const aac_core_qc_frame_bits* bits,
                                  const aac_core_psy_out_block* psy, int32_t* bits_after_element,
                                  const uint8_t* payload) {
    if (element_type != kIdSce && element_type != kIdCpe) return 1;
    const int start = aac_core_bitbuf_bit_count(buf);
    const aac_core_qc_channel* first = &channels[first_channel];
    put(buf, static_cast<uint32_t>(element_type), 3);
    put(buf, 0, 4);   // element_instance_tag
    if (element_type == kIdSce) {
        aac_core_write_ics(buf, first, &psy->channel[first_channel], 0);
    } else {
        const aac_core_qc_channel* second = &channels[second_channel];
        put(buf, 1, 1);   // common_window
        // Both channels share this window information and the mask, taken from the first channel,
        // so their block type, grouping and max_sfb must agree.
        aac_core_write_ics_info(buf, first);
        aac_core_write_ms_mask(buf, &psy->ms, &first->section_data);
        aac_core_write_ics(buf, first, &psy->channel[first_channel], 1);
        aac_core_write_ics(buf, second, &psy->channel[second_channel], 1);
    }
    const int after_element = aac_core_bitbuf_bit_count(buf);
    aac_core_write_fill_elements(buf, bits->ancillary_bits_copy, payload);
    aac_core_write_fill_elements(buf, bits->fill_element_bits, nullptr);
    put(buf, kIdEnd, 3);
    // Padding follows bit_count, so the count must be in step with the byte position: 1237 bits
    // leave 5 in the last byte and need 3 more.
    const int pad = (8 - (aac_core_bitbuf_bit_count(buf) & 7)) & 7;
    put(buf, 0, pad);
    const int end = aac_core_bitbuf_bit_count(buf);
    // Covers the fill elements, the end marker and the padding.
    if (bits_after_element) *bits_after_element = end - after_element;
    // The five counts must cover every bit from the element identifier to the padding. A fill
    // request that cannot be met exactly, such as 20 bits, also shows up here as a mismatch.
    const int expected = bits->side_bits + bits->dynamic_bits_copy + bits->ancillary_bits_copy +
                         bits->fill_element_bits + bits->alignment_bits;
    (void)element_instance_tag;
    (void)channel_count;
    return end - start == expected ? 0 : -1;
}
