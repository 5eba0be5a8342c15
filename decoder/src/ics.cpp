// individual_channel_stream: ics_info, window grouping, section data, scale
// factors, pulse/TNS/LTP side data and spectral data.
#include <algorithm>
#include <array>
#include <cstring>

#include "aac_tables/aac_tables.h"
#include "decoder_internal.h"

// Parses one channel's bits into an aacdlib_ics and a spectrum of 16-bit integers or floats.
// aacdlib_channel_stream drives it: side_info fills the ics step by step, then one of three
// spectral paths runs, and pulses are added last where present. The order follows the bit layout
// and the data: grouping sets the window and band counts that section_data loops over, sections
// give each band its codebook, and both scale factors and spectrum depend on those codebooks. The
// parsers share the reader's position and the ics, and return zero on success; a nonzero code is
// handed up and ends the parse.
uint8_t aacdlib_rvlc_side_info(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r);
uint8_t aacdlib_rvlc_decode(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r);
uint8_t aacdlib_hcr_decode(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, int16_t* spectrum);

namespace {
// Long-window band counts for 960-line frames, indexed by sf_index. The edges still come from the
// long_offsets table that 1024-line frames use, so long_band_of and spectral_data cut them at the
// frame length.
const uint8_t num_swb_960[12] = {40, 40, 45, 49, 49, 49, 46, 46, 42, 42, 42, 40};

// Derives the window, group and band layout from window_sequence, max_sfb and the grouping bits.
// Refusing a max_sfb above the table's band count here is what lets later loops index swb_offset
// by band, up to and including max_sfb.
uint8_t window_grouping(aacdlib_decoder* d, aacdlib_ics* ics) {
    const aac_tables::swb_table& t = aac_tables::swb_tables[d->sf_index];
    if (ics->window_sequence != EIGHT_SHORT_SEQUENCE) {
        ics->num_windows = 1;
        ics->num_window_groups = 1;
        ics->window_group_length[0] = 1;
        ics->num_swb = d->frame_length == 1024 ? t.num_swb_long : num_swb_960[d->sf_index];
        if (ics->num_swb < ics->max_sfb) return 32;
        ics->swb_offset = t.long_offsets;
        ics->swb_offset_max = d->frame_length;
        return 0;
    }
    // The short-block layout starts with window 0 alone in group 0; the loop below places the
    // other seven windows.
    ics->num_windows = 8;
    ics->num_window_groups = 1;
    ics->window_group_length[0] = 1;
    ics->num_swb = t.num_swb_short;
    if (ics->num_swb < ics->max_sfb) return 32;
    ics->swb_offset = t.short_offsets;
    ics->swb_offset_max = uint16_t(d->frame_length / 8);
    // Bit 6 stands for window 1 and bit 0 for window 7. A set bit joins the window to the current
    // group, a clear one opens a new group, so the lengths add up to 8. Grouping 1100000 in binary
    // gives six groups of lengths 3, 1, 1, 1, 1, 1.
    for (int bit = 6; bit >= 0; --bit) {
        if (ics->scale_factor_grouping & (1 << bit)) {
            ics->window_group_length[ics->num_window_groups - 1] += 1;
        } else {
            ics->num_window_groups += 1;
            ics->window_group_length[ics->num_window_groups - 1] = 1;
        }
    }
    return 0;
}

// Splits each group's bands 0 to max_sfb into runs sharing one codebook, kept both as sections
// (sect_*) for the spectrum and per band (sfb_cb) for the scale factors. With max_sfb zero nothing
// is read and the groups have no sections.
uint8_t section_data(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r) {
    const bool short_win = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
    const uint32_t bits = short_win ? 3 : 5;
    const uint32_t esc = (1u << bits) - 1;
    const unsigned max_sections = short_win ? 119 : 51;
    for (int g = 0; g < ics->num_window_groups; ++g) {
        unsigned k = 0, i = 0;
        while (k < ics->max_sfb) {
            if (aacdlib_bits_exhausted(r)) return 14;
            const uint8_t cb = uint8_t(aacdlib_bits_get(r, d->section_resilience ? 5 : 4));
            if (cb == 12) return 32;
            if (cb == NOISE_HCB) ics->noise_used = 1;
            if (cb == INTENSITY_HCB2 || cb == INTENSITY_HCB) ics->is_used = 1;
            unsigned length = 0;
            // With section resilience, codebook 11 and codebooks 16 to 31 carry no length field:
            // each such section covers exactly one band.
            if (d->section_resilience && (cb == 11 || (cb >= 16 && cb <= 31))) {
                length = 1;
            } else {
                uint32_t inc;
                do {
                    // A field of all ones means another follows, and the fields are summed. In a
                    // long window 31 then 4 gives 35 bands; in a short one 7, 7, 2 gives 16. A
                    // length of exactly 31 therefore needs a closing zero field.
                    inc = aacdlib_bits_get(r, bits);
                    length += inc;
                    // An endless run of escapes only comes from a broken stream.
                    if (length > 120 || (inc == esc && aacdlib_bits_exhausted(r))) return 15;
                } while (inc == esc);
            }
            const unsigned end = k + length;
            // Tested before the writes below, which keeps band indices under 51. The limit on i
            // also ends a run of zero-length sections, which use up entries without moving k.
            if (end > 51 || i > max_sections) return 15;
            ics->sect_cb[g][i] = cb;
            ics->sect_start[g][i] = uint16_t(k);
            ics->sect_end[g][i] = uint16_t(end);
            for (unsigned b = k; b < end; ++b) ics->sfb_cb[g][b] = cb;
            k = end;
            ++i;
            if (length == 0 && aacdlib_bits_exhausted(r)) return 14;
        }
        ics->num_sec[g] = uint8_t(i);
        // The loop stops at or past max_sfb, and sections have to end exactly on it; one that
        // overshoots is refused.
        if (k != ics->max_sfb) return 32;
    }
    return 0;
}

// Where the scale factors' bits come from: the reader's own steps, or (away
// from the input's end) a position kept in a register, each codeword looked
// up from one load at it.
struct scale_factors_by_reader {
    aacdlib_bitreader* r;
    const uint16_t* entries;
    int codeword() { return aacdlib_scale_factor_from(entries, r); }
    int first_noise() { return int(aacdlib_bits_get(r, 9)); }
};
// The bits come from one load at `base` held in a register, each codeword's
// length shifting the next into place; a fresh load only once fewer bits are
// left than the longest codeword (19) takes, so that a codeword's lookup
// waits on the last one's shift, not on a load from memory.
struct scale_factors_by_position {
    static constexpr unsigned longest = 19, held = 57;  // an unaligned load gives at least 57 bits
    const aacdlib_bitreader* r;
    const uint16_t* entries;
    uint32_t base;
    // Must stay declared after r and base: members are initialised in declaration order and this
    // load uses both.
    uint64_t bits = aacdlib_bits_at(r, base);
    unsigned taken = 0;
    uint32_t position() const { return base + taken; }
    // Guarantees 19 unread bits before each lookup. With 38 taken, 19 of the 57 remain and the
    // register is kept; with 39 taken only 18 remain, so base moves up to the current position and
    // the bits are loaded again.
    void refill() {
        if (taken > held - longest) {
            base += taken;
            taken = 0;
            bits = aacdlib_bits_at(r, base);
        }
    }
    int codeword() {
        refill();
        // The top ten bits index the table. An entry holds the codeword's length in its low four
        // bits and the symbol above them; a zero length means the table can't resolve the codeword
        // and the window search below has to.
        const uint32_t e = entries[bits >> 54];
        if (e & 15) {
            bits <<= e & 15;
            taken += e & 15;
            return int(e >> 4);
        }
        unsigned length;
        const int symbol = aacdlib_huffman_scale_factor_window(uint32_t(bits >> 32), &length);
        bits <<= length;
        taken += length;
        return symbol;
    }
    // Nine plain bits, fewer than the 19 that refill guarantees, so the same refill rule serves
    // here.
    int first_noise() {
        refill();
        const int v = int(bits >> 55);
        bits <<= 9;
        taken += 9;
        return v;
    }
};

// One loop for both bit sources, which have to offer codeword() and first_noise() and consume the
// same bits, so that the choice between them doesn't change the result.
template <typename Bits>
uint8_t scale_factor_bands(aacdlib_ics* ics, Bits& in) {
    // Three separate running sums, one each for spectral gains, intensity positions and noise
    // energies. They carry on across window groups, so a band's value depends on all earlier bands
    // of its kind, and zero bands leave them alone.
    int scale = ics->global_gain, is_position = 0, noise_energy = ics->global_gain - 90;
    bool first_noise = true;
    for (int g = 0; g < ics->num_window_groups; ++g)
        for (int b = 0; b < ics->max_sfb; ++b) {
            switch (ics->sfb_cb[g][b]) {
                case ZERO_HCB:
                    ics->scale_factors[g][b] = 0;
                    break;
                case NOISE_HCB:
                    if (first_noise) {
                        // The first noise band is sent as nine plain bits with an offset of 256,
                        // later ones as codeword differences. With global_gain 100 the sum starts
                        // at 10, and a first value of 250 makes it 4.
                        noise_energy += in.first_noise() - 256;
                        first_noise = false;
                    } else {
                        noise_energy += in.codeword() - 60;
                    }
                    ics->scale_factors[g][b] = int16_t(noise_energy);
                    break;
                case INTENSITY_HCB:
                case INTENSITY_HCB2:
                    is_position += in.codeword() - 60;
                    ics->scale_factors[g][b] = int16_t(is_position);
                    break;
                default:
                    // Symbols are differences offset by 60: from a scale of 100, symbol 63 gives
                    // 103 and a following 58 gives 101. The range is tested on the running sum
                    // after every step, not just on the final value.
                    scale += in.codeword() - 60;
                    if (scale < 0 || scale > 255) return 4;
                    ics->scale_factors[g][b] = int16_t(scale);
                    break;
            }
        }
    return 0;
}

// By position where every band's codeword at its longest (19 bits) stays
// away from the input's end; else with a copy of the reader, which stays in
// registers through the loop.
uint8_t scale_factor_data(aacdlib_ics* ics, aacdlib_bitreader* r) {
    const uint16_t* entries = aacdlib_scale_factor_entries();
    const uint32_t pos = aacdlib_bits_processed(r);
    // The bound takes the longest codeword for every band; a first noise value, at nine bits, also
    // fits in it. One group of 49 bands asks for 931 bits.
    if (aacdlib_bits_room(r, pos, 19u * ics->num_window_groups * ics->max_sfb)) {
        scale_factors_by_position in{r, entries, pos};
        const uint8_t err = scale_factor_bands(ics, in);
        // The register version never moves the reader itself, so its end position has to be handed
        // back before the next field is read. This happens on an error too, as with the copied
        // reader below.
        aacdlib_bits_seek(r, in.position());
        return err;
    }
    aacdlib_bitreader local = *r;
    scale_factors_by_reader in{&local, entries};
    const uint8_t err = scale_factor_bands(ics, in);
    *r = local;
    return err;
}

// number_pulse holds the count less one, so 0 to 3 stands for one to four pulses and the loops
// over it run to and including it. Each offset is the distance from the previous pulse, and the
// first counts from the start of band pulse_start_sfb.
uint8_t pulse_data(aacdlib_ics* ics, aacdlib_bitreader* r) {
    aacdlib_pulse_info& p = ics->pulse;
    p.number_pulse = uint8_t(aacdlib_bits_get(r, 2));
    p.pulse_start_sfb = uint8_t(aacdlib_bits_get(r, 6));
    // Equality passes: swb_offset[num_swb] is still a valid entry, the end of the last band.
    if (p.pulse_start_sfb > ics->num_swb) return 16;
    for (int i = 0; i <= p.number_pulse; ++i) {
        p.pulse_offset[i] = uint8_t(aacdlib_bits_get(r, 5));
        p.pulse_amp[i] = uint8_t(aacdlib_bits_get(r, 4));
    }
    return 0;
}

// Reads the filters window by window, with narrower fields for short windows. A window without
// filters has no coef_res bit, and a filter of order zero has neither direction, compression nor
// coefficients; reading them anyway would shift all that follows.
void tns_data(aacdlib_ics* ics, aacdlib_bitreader* r) {
    const bool short_win = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
    aacdlib_tns_info& t = ics->tns;
    for (int w = 0; w < ics->num_windows; ++w) {
        t.n_filt[w] = uint8_t(aacdlib_bits_get(r, short_win ? 1 : 2));
        if (!t.n_filt[w]) continue;
        t.coef_res[w] = uint8_t(aacdlib_bits_get1(r));
        for (int f = 0; f < t.n_filt[w]; ++f) {
            t.length[w][f] = uint8_t(aacdlib_bits_get(r, short_win ? 4 : 6));
            t.order[w][f] = uint8_t(aacdlib_bits_get(r, short_win ? 3 : 5));
            if (!t.order[w][f]) continue;
            t.direction[w][f] = uint8_t(aacdlib_bits_get1(r));
            t.coef_compress[w][f] = uint8_t(aacdlib_bits_get1(r));
            // Two to four bits: coef_res 1 without compression gives 4, coef_res 0 with
            // compression gives 2. The coefficients are stored as raw bit patterns, so whoever
            // turns them into signed values needs this same width.
            const uint32_t width = 3u + t.coef_res[w] - t.coef_compress[w][f];
            for (int i = 0; i < t.order[w][f]; ++i) t.coef[w][f][i] = uint8_t(aacdlib_bits_get(r, width));
        }
    }
}

// The long window's band of each four lines, by sampling-frequency index
// and frame length (1024, 960), built once: the spectral decoding looks a
// codeword's gain up by it instead of laying out its sections' own. Null
// unless the edges rise and all are multiples of four.
const uint8_t* long_band_of(uint8_t sf_index, uint16_t frame_length) {
    constexpr unsigned most = 1024 / 4;
    // A function-local static, so the first call builds all 24 maps and C++ makes concurrent first
    // calls wait for it.
    static const auto maps = [] {
        struct map {
            uint8_t band_of[most];
            bool valid;
        };
        std::array<std::array<map, 2>, 12> m{};
        for (unsigned s = 0; s < 12; ++s)
            for (unsigned f = 0; f < 2; ++f) {
                const aac_tables::swb_table& t = aac_tables::swb_tables[s];
                const unsigned lines = f ? 960 : 1024, bands = f ? num_swb_960[s] : t.num_swb_long;
                map& to = m[s][f];
                to.valid = true;
                for (unsigned b = 0; b < bands; ++b) {
                    const unsigned lo = std::min<unsigned>(t.long_offsets[b], lines);
                    const unsigned hi = std::min<unsigned>(t.long_offsets[b + 1], lines);
                    to.valid = to.valid && hi >= lo && !((t.long_offsets[b] | t.long_offsets[b + 1]) & 3);
                    for (unsigned q = lo / 4; q < hi / 4 && to.valid; ++q) to.band_of[q] = uint8_t(b);
                }
            }
        return m;
    }();
    if (sf_index >= 12 || (frame_length != 1024 && frame_length != 960)) return nullptr;
    const auto& m = maps[sf_index][frame_length == 960];
    return m.valid ? m.band_of : nullptr;
}

// A block's values straight to floats, band by band with each band's gain,
// window group after window group. False, having read nothing, where a band
// edge is no multiple of four (a codeword would straddle two gains).
bool dequantised_spectral_data(aacdlib_ics* ics, aacdlib_bitreader* r, float* out, const uint8_t* band_map,
                               uint8_t* err) {
    // OR-ing the line count and the edges together lets one test find any that is not a multiple
    // of four: 4, 8 and 10 combine to 14, whose low two bits are 2.
    const unsigned lines = ics->swb_offset_max;
    unsigned all = lines;
    if (!band_map)  // else its table's edges are known to be
        for (int b = 0; b <= ics->max_sfb; ++b) all |= ics->swb_offset[b];
    if (all & 3) return false;
    unsigned too_large = 0;
    // The step adds the finished group's length and only then advances g, so window is the index
    // of the group's first window and its floats start at window * lines.
    for (int g = 0, window = 0; g < ics->num_window_groups; window += ics->window_group_length[g++]) {
        const aacdlib_band_run run{out + window * lines, ics->swb_offset, lines, ics->scale_factors[g],
                                   ics->window_group_length[g], lines, band_map};
        for (int i = 0; i < ics->num_sec[g]; ++i) {
            const uint8_t cb = ics->sect_cb[g][i];
            if (!aacdlib_book_has_values(cb)) continue;
            if ((*err = aacdlib_huffman_bands_dequantised(cb, ics->sect_start[g][i], ics->sect_end[g][i], r, run,
                                                          &too_large)) != 0)
                return true;
        }
    }
    // Reached only when every section decoded. After an error dequantised stays 0, though the
    // function still returns true, because bits have been consumed and the integer path can't
    // start over.
    ics->too_large = too_large != 0;
    ics->dequantised = 1;
    return true;
}

// The integer path: each section's values are stored in coded order, so a group's windows stay
// interleaved by section. Sections without values still advance pos, which leaves their lines at
// the zeros the caller put there.
uint8_t spectral_data(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, int16_t* spectrum) {
    unsigned window = 0;
    const unsigned short_len = d->frame_length / 8u;
    for (int g = 0; g < ics->num_window_groups; ++g) {
        // Each group starts at its first window's place: after a first group of three windows in a
        // 1024-line frame, the next begins at 3 * 128 = 384.
        unsigned pos = short_len * window;
        const unsigned f = ics->window_group_length[g];
        for (int i = 0; i < ics->num_sec[g]; ++i) {
            const uint8_t cb = ics->sect_cb[g][i];
            unsigned start = ics->swb_offset[ics->sect_start[g][i]];
            unsigned end = ics->swb_offset[ics->sect_end[g][i]];
            if (end > ics->swb_offset_max) end = ics->swb_offset_max;
            if (start > end) start = end;
            const unsigned count = f * (end - start);
            // Tested before decoding, since spectrum holds 1024 values.
            if (pos + count > 1024) return 15;
            if (aacdlib_book_has_values(cb)) {
                const uint8_t err = aacdlib_huffman_section(cb, count, r, spectrum + pos);
                if (err) return err;
            }
            pos += count;
        }
        window += f;
    }
    return 0;
}

uint8_t side_info(aacdlib_decoder* d, aacdlib_element* e, aacdlib_bitreader* r, aacdlib_ics* ics) {
    ics->global_gain = uint8_t(aacdlib_bits_get(r, 8));
    uint8_t err;
    // With a common window the caller must already have filled this ics through aacdlib_ics_info,
    // because section_data needs max_sfb and the grouping.
    if (!e->common_window && (err = aacdlib_ics_info(d, ics, r, 0)) != 0) return err;
    if ((err = section_data(d, ics, r)) != 0) return err;
    // Resilient scale factors come in two parts: side information here, in place of the plain
    // codewords, and the decoding at the end, after the fields that lie between them.
    err = d->scalefactor_resilience ? aacdlib_rvlc_side_info(d, ics, r) : scale_factor_data(ics, r);
    if (err) return err;
    if ((ics->pulse_data_present = uint8_t(aacdlib_bits_get1(r))))
        if ((err = pulse_data(ics, r)) != 0) return err;
    // For object types above 16 only the flag is read here; their filter data comes later, and
    // aacdlib_channel_stream reads it.
    if ((ics->tns_data_present = uint8_t(aacdlib_bits_get1(r))) && d->object_type <= 16) tns_data(ics, r);
    if ((ics->gain_control_data_present = uint8_t(aacdlib_bits_get1(r)))) return 1;
    if (d->spectral_resilience) {
        uint32_t length = aacdlib_bits_get(r, 14);
        const uint32_t limit = d->channel_configuration == 2 ? 6144 : 12288;
        // Both lengths are clamped rather than refused: the data length to 6144 or 12288 bits, and
        // a longest codeword above 48 to 49, so that 49 marks an out-of-range value.
        ics->length_of_reordered_spectral_data = uint16_t(length > limit ? limit : length);
        uint32_t longest = aacdlib_bits_get(r, 6);
        ics->length_of_longest_codeword = uint8_t(longest > 48 ? 49 : longest);
    }
    if (d->scalefactor_resilience && (err = aacdlib_rvlc_decode(d, ics, r)) != 0) return err;
    return 0;
}
}  // namespace

uint8_t aacdlib_ltp_data(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_ltp_info* ltp, aacdlib_bitreader* r) {
    ltp->lag = uint16_t(aacdlib_bits_get(r, 11));
    // Eleven bits reach 2047, so a 1024-line frame never fails here, while a 960-line frame
    // refuses lags above 1920.
    if (ltp->lag > 2 * d->frame_length) return 18;
    ltp->coef = uint8_t(aacdlib_bits_get(r, 3));
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) {
        for (int w = 0; w < ics->num_windows; ++w)
            if ((ltp->short_used[w] = uint8_t(aacdlib_bits_get1(r))))
                if ((ltp->short_lag_present[w] = uint8_t(aacdlib_bits_get1(r))))
                    ltp->short_lag[w] = uint8_t(aacdlib_bits_get(r, 4));
    } else {
        // At most 40 bands have a flag in the stream, even where max_sfb is larger.
        ltp->last_band = ics->max_sfb < 40 ? ics->max_sfb : 40;
        for (int b = 0; b < ltp->last_band; ++b) ltp->long_used[b] = uint8_t(aacdlib_bits_get1(r));
    }
    return 0;
}

// Reads the window shape and band limit, then any prediction data. window_grouping runs as soon as
// max_sfb is known, so the per-band flags further down are read only for an accepted max_sfb.
// Short blocks end there and carry no prediction data.
uint8_t aacdlib_ics_info(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, uint8_t common_window) {
    if (aacdlib_bits_get1(r)) return 32;
    ics->window_sequence = uint8_t(aacdlib_bits_get(r, 2));
    ics->window_shape = uint8_t(aacdlib_bits_get1(r));
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) {
        ics->max_sfb = uint8_t(aacdlib_bits_get(r, 4));
        ics->scale_factor_grouping = uint8_t(aacdlib_bits_get(r, 7));
    } else {
        ics->max_sfb = uint8_t(aacdlib_bits_get(r, 6));
    }
    uint8_t err = window_grouping(d, ics);
    if (err) return err;
    if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) return 0;
    if (!(ics->predictor_data_present = uint8_t(aacdlib_bits_get1(r)))) return 0;
    if (d->object_type == 1) {
        const uint8_t top = aacdlib_max_pred_sfb(d->sf_index);
        // Flags are sent only up to the smaller limit: with max_sfb 45 and a top of 40, 40 bits
        // are read.
        ics->pred.limit = ics->max_sfb < top ? ics->max_sfb : top;
        if ((ics->pred.predictor_reset = uint8_t(aacdlib_bits_get1(r))))
            ics->pred.predictor_reset_group_number = uint8_t(aacdlib_bits_get(r, 5));
        for (int b = 0; b < ics->pred.limit; ++b) ics->pred.prediction_used[b] = uint8_t(aacdlib_bits_get1(r));
    } else if (d->object_type <= 16) {
        if ((ics->ltp.data_present = uint8_t(aacdlib_bits_get1(r))))
            if ((err = aacdlib_ltp_data(d, ics, &ics->ltp, r)) != 0) return err;
        // A shared ics_info carries a second LTP set right after the first, kept in the same ics
        // as ltp2.
        if (common_window) {
            if ((ics->ltp2.data_present = uint8_t(aacdlib_bits_get1(r))))
                if ((err = aacdlib_ltp_data(d, ics, &ics->ltp2, r)) != 0) return err;
        }
    } else if (!common_window) {
        // Single-channel ER LTP: a lag beyond the history is refused as well.
        if ((ics->ltp.data_present = uint8_t(aacdlib_bits_get1(r))))
            if ((err = aacdlib_ltp_data(d, ics, &ics->ltp, r)) != 0) return err;
    }
    return 0;
}

uint8_t aacdlib_channel_stream(aacdlib_decoder* d, aacdlib_element* e, aacdlib_bitreader* r, aacdlib_ics* ics,
                               int16_t* spectrum, float* dequantised) {
    uint8_t err = side_info(d, e, r, ics);
    if (err) return err;
    if (d->object_type > 16 && ics->tns_data_present) tns_data(ics, r);
    // Cleared for each stream, because only the direct float path sets them; dequantised
    // afterwards tells which of the two buffers holds the result.
    ics->dequantised = ics->too_large = 0;
    // The integer lines start cleared only where they are written: a long
    // block decoded straight to floats leaves them unread.
    const auto cleared = [&] { std::memset(spectrum, 0, sizeof(int16_t) * 1024); };
    const uint8_t* band_map =
        ics->window_sequence == EIGHT_SHORT_SEQUENCE ? nullptr : long_band_of(d->sf_index, d->frame_length);
    // Reordered data and pulses need the integer lines, as does a caller passing null for
    // dequantised. If the float path returns false it has read nothing and err is still zero, so
    // the integer path starts from the same bit.
    if (d->spectral_resilience) {
        cleared();
        err = aacdlib_hcr_decode(d, ics, r, spectrum);
    } else if (!(dequantised && !ics->pulse_data_present &&
                 dequantised_spectral_data(ics, r, dequantised, band_map, &err))) {
        cleared();
        err = spectral_data(d, ics, r, spectrum);
    }
    if (err) return err;
    if (ics->pulse_data_present) {
        // Pulses are placed by long-window band offsets, so a short block carrying them is
        // refused.
        if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) return 2;
        if ((err = aacdlib_pulse_apply(ics, spectrum, d->frame_length)) != 0) return err;
    }
    return 0;
}

uint8_t aacdlib_pulse_apply(const aacdlib_ics* ics, int16_t* spectrum, uint16_t frame_length) {
    const aacdlib_pulse_info& p = ics->pulse;
    unsigned k = ics->swb_offset[p.pulse_start_sfb];
    if (k > ics->swb_offset_max) k = ics->swb_offset_max;
    for (int i = 0; i <= p.number_pulse; ++i) {
        k += p.pulse_offset[i];
        if (k >= frame_length) return 15;
        if (spectrum[k] > 0)
            spectrum[k] = int16_t(spectrum[k] + p.pulse_amp[i]);
        else
            spectrum[k] = int16_t(spectrum[k] - p.pulse_amp[i]);
    }
    return 0;
}
