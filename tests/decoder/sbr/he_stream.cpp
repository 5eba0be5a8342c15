/*
 * Turns plain descriptions of tones, grids and envelopes into ADTS frames, bit by bit. build_adts
 * writes the core spectrum of each channel, puts the SBR payload in a fill element behind it, and
 * adds the ADTS header last, once the frame length is known. The payload writer asks the decoder's
 * own table code for the band counts, so both sides agree on how many values follow. Parts whose
 * byte count precedes them are first written to a separate bit_writer and then appended. Values
 * that a codebook cannot express throw, while plain fields keep just their low bits.
 */
#include "he_stream.h"

#include <aac_tables/aac_tables.h>

#include <algorithm>
#include <stdexcept>

#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"

namespace he_test {

// Writes the highest of the given bits first and drops bits above the width. put(5, 3) on an empty
// writer leaves the byte 0xA0.
void bit_writer::put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        // A byte is added only when its first bit is due, so back() is valid below and the byte
        // count is the bit count divided by eight, rounded up.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void bit_writer::put_symbol(const aac_tables::sbr_codebook& book, int value) {
    // The offset moves signed differences to symbols that start at zero: with an offset of 10, the
    // value -3 would be symbol 7.
    const int symbol = value + book.value_offset;
    if (symbol < 0 || symbol >= book.book.count) throw std::runtime_error("value outside codebook");
    const auto& cw = book.book.codewords[symbol];
    put(cw.code, cw.length);
}

// Pads with zero bits; a writer already on a byte boundary gets nothing.
void bit_writer::align() {
    while (bits_ % 8) put(0, 1);
}

// Copies single bits, because either writer may end in the middle of a byte, and leaves out the
// unused bits of the last byte. The argument must be another writer: its bit count is read again
// on each pass.
void bit_writer::append(const bit_writer& other) {
    for (size_t i = 0; i < other.bits_; ++i) put((other.bytes_[i / 8] >> (7 - i % 8)) & 1, 1);
}

// Runs the table calculation on a temporary decoder and copies the counts out. sbr_rate is the
// output rate, twice the core rate. The counts are filled in even when the calculation fails, so
// check ok before using them.
band_counts counts_for(const sbr_header& h, unsigned sbr_rate) {
    band_counts c;
    aacdlib_sbr_decoder* s = aacdlib_sbr_create(1024, 0, sbr_rate, 0);
    // The table call has no argument for the noise bands, so they are set on the decoder before
    // it.
    s->bs_noise_bands = uint8_t(h.noise_bands);
    c.ok = aacdlib_sbr_calc_tables(s, uint8_t(h.start_freq), uint8_t(h.stop_freq), 1, uint8_t(h.freq_scale),
                                   uint8_t(h.alter_scale), uint8_t(h.xover_band)) == 0;
    c.n_low = s->N_low;
    c.n_high = s->N_high;
    c.n_q = s->N_Q;
    c.kx = s->kx;
    c.m = s->M;
    aacdlib_sbr_destroy(s);
    return c;
}

int sbr_channel::envelopes() const {
    switch (frame_class) {
    // The cap makes code 3 give 4 envelopes, not 8.
    case 0: return std::min(1 << num_env_code, 4);
    case 1: return int(rel_bord_1.size()) + 1;
    case 2: return int(rel_bord_0.size()) + 1;
    // Each relative border splits off one more envelope: one at the start and two at the end give
    // four.
    default: return int(rel_bord_0.size() + rel_bord_1.size()) + 1;
    }
}

namespace {

// Indexed by the number of relative borders plus two. Two borders read entry 4, so the pointer
// takes two bits.
const uint8_t pointer_bits[10] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4};

// With the default values this takes 16 bits; the first optional group adds 5 and the second 6.
void write_header(bit_writer& w, const sbr_header& h) {
    w.put(h.amp_res, 1);
    w.put(h.start_freq, 4);
    w.put(h.stop_freq, 4);
    w.put(h.xover_band, 3);
    w.put(0, 2);
    // A decoder takes the default values for a group that is not sent, so one differing field is
    // enough to send the whole group. These constants must stay equal to the defaults of that
    // syntax.
    const bool extra1 = h.freq_scale != 2 || h.alter_scale != 1 || h.noise_bands != 2;
    const bool extra2 = h.limiter_bands != 2 || h.limiter_gains != 2 || h.interpol_freq != 1 || h.smoothing_mode != 1;
    w.put(extra1, 1);
    w.put(extra2, 1);
    if (extra1) {
        w.put(h.freq_scale, 2);
        w.put(h.alter_scale, 1);
        w.put(h.noise_bands, 2);
    }
    if (extra2) {
        w.put(h.limiter_bands, 2);
        w.put(h.limiter_gains, 2);
        w.put(h.interpol_freq, 1);
        w.put(h.smoothing_mode, 1);
    }
}

void write_grid(bit_writer& w, const sbr_channel& c) {
    const int env = c.envelopes();
    // A missing resolution counts as high. write_envelope uses the same fallback, which keeps the
    // signalled resolution and the number of bands written in step.
    auto fr = [&](int e) { return e < int(c.freq_res.size()) ? c.freq_res[e] : 1; };
    w.put(c.frame_class, 2);
    switch (c.frame_class) {
    case 0:
        w.put(c.num_env_code, 2);
        // This class sends one resolution for the whole frame, so the entries of freq_res must be
        // equal; otherwise write_envelope would write more or fewer bands than the decoder reads.
        w.put(fr(0), 1);
        break;
    case 1:
        w.put(c.var_bord_1, 2);
        w.put(uint32_t(c.rel_bord_1.size()), 2);
        for (int r : c.rel_bord_1) w.put(r, 2);
        w.put(c.pointer, pointer_bits[c.rel_bord_1.size() + 2]);
        // With the variable border at the end, resolutions are sent from the last envelope back to
        // the first: three envelopes go out as 2, 1, 0.
        for (int e = 0; e < env; ++e) w.put(fr(env - 1 - e), 1);
        break;
    case 2:
        w.put(c.var_bord_0, 2);
        w.put(uint32_t(c.rel_bord_0.size()), 2);
        for (int r : c.rel_bord_0) w.put(r, 2);
        w.put(c.pointer, pointer_bits[c.rel_bord_0.size() + 2]);
        for (int e = 0; e < env; ++e) w.put(fr(e), 1);
        break;
    default:
        // With both borders variable, the two absolute borders come first, then both counts, then
        // the two lists.
        w.put(c.var_bord_0, 2);
        w.put(c.var_bord_1, 2);
        w.put(uint32_t(c.rel_bord_0.size()), 2);
        w.put(uint32_t(c.rel_bord_1.size()), 2);
        for (int r : c.rel_bord_0) w.put(r, 2);
        for (int r : c.rel_bord_1) w.put(r, 2);
        w.put(c.pointer, pointer_bits[c.rel_bord_0.size() + c.rel_bord_1.size() + 2]);
        for (int e = 0; e < env; ++e) w.put(fr(e), 1);
        break;
    }
}

// A single envelope has one noise floor; two or more envelopes share two floors.
int noise_floors(const sbr_channel& c) { return c.envelopes() == 1 ? 1 : 2; }

// A missing flag means coding across frequency. The first envelope and the first floor cannot use
// the time direction here, as the values of the previous frame are not kept: at() with index -1
// throws in the writers below.
void write_dtdf(bit_writer& w, const sbr_channel& c) {
    for (int e = 0; e < c.envelopes(); ++e) w.put(e < int(c.df_env.size()) ? c.df_env[e] : 0, 1);
    for (int q = 0; q < noise_floors(c); ++q) w.put(q < int(c.df_noise.size()) ? c.df_noise[q] : 0, 1);
}

void write_invf(bit_writer& w, const sbr_channel& c, const band_counts& n) {
    for (int i = 0; i < n.n_q; ++i) w.put(i < int(c.invf.size()) ? c.invf[i] : 0, 2);
}

// Writes each envelope either as a start value and steps from band to band, or as differences from
// the envelope before it in the same frame.
void write_envelope(bit_writer& w, const sbr_channel& c, const sbr_header& h, const band_counts& n, bool balance) {
    const int env = c.envelopes();
    // A FIXFIX frame with one envelope uses the fine step whatever the header says. With amp_res 1
    // in the header such a frame still gets a 7-bit start value and the 1.5 dB codebooks.
    const int amp_res = (c.frame_class == 0 && env == 1) ? 0 : h.amp_res;
    const bool fine = amp_res == 0;
    using namespace aac_tables;
    const sbr_codebook& tb = balance ? (fine ? sbr_huffman_t_env_bal_1_5dB : sbr_huffman_t_env_bal_3_0dB)
                                     : (fine ? sbr_huffman_t_env_1_5dB : sbr_huffman_t_env_3_0dB);
    const sbr_codebook& fb = balance ? (fine ? sbr_huffman_f_env_bal_1_5dB : sbr_huffman_f_env_bal_3_0dB)
                                     : (fine ? sbr_huffman_f_env_1_5dB : sbr_huffman_f_env_3_0dB);
    const int start_bits = balance ? (fine ? 6 : 5) : (fine ? 7 : 6);
    for (int e = 0; e < env; ++e) {
        const int res = e < int(c.freq_res.size()) ? c.freq_res[e] : 1;
        const int nb = res ? n.n_high : n.n_low;
        const std::vector<int>& v = c.envelope.at(e);
        // Guards the unchecked indexing below. A longer row is accepted and its tail ignored.
        if (int(v.size()) < nb) throw std::runtime_error("envelope too short");
        const bool dt = e < int(c.df_env.size()) && c.df_env[e];
        if (dt) {
            // Bands are matched by index alone, so both envelopes need the same resolution for the
            // differences to refer to the same bands.
            const std::vector<int>& ref = c.envelope.at(e - 1);
            for (int k = 0; k < nb; ++k) w.put_symbol(tb, v[k] - ref[k]);
        } else {
            w.put(v.at(0), start_bits);
            // The levels 20, 23, 21 become the start value 20 and the steps 3 and -2.
            for (int k = 1; k < nb; ++k) w.put_symbol(fb, v[k] - v[k - 1]);
        }
    }
}

void write_noise(bit_writer& w, const sbr_channel& c, const band_counts& n, bool balance) {
    using namespace aac_tables;
    const sbr_codebook& tb = balance ? sbr_huffman_t_noise_bal_3_0dB : sbr_huffman_t_noise_3_0dB;
    // Noise has codebooks of its own for the time direction only; across frequency it uses the 3
    // dB envelope books, whatever amp_res says.
    const sbr_codebook& fb = balance ? sbr_huffman_f_env_bal_3_0dB : sbr_huffman_f_env_3_0dB;
    for (int q = 0; q < noise_floors(c); ++q) {
        const std::vector<int>& v = c.noise.at(q);
        const bool dt = q < int(c.df_noise.size()) && c.df_noise[q];
        if (dt) {
            for (int k = 0; k < n.n_q; ++k) w.put_symbol(tb, v[k] - c.noise.at(q - 1)[k]);
        } else {
            w.put(v.at(0), 5);
            for (int k = 1; k < n.n_q; ++k) w.put_symbol(fb, v[k] - v[k - 1]);
        }
    }
}

void write_harmonics(bit_writer& w, const sbr_channel& c, const band_counts& n) {
    // An empty list clears the flag and sends no bits, whereas a list of zeros sets it and sends
    // one zero for each high band.
    w.put(!c.add_harmonic.empty(), 1);
    if (c.add_harmonic.empty()) return;
    for (int i = 0; i < n.n_high; ++i) w.put(i < int(c.add_harmonic.size()) ? c.add_harmonic[i] : 0, 1);
}

// A byte count (4 bits, escaped with 8 more from 15) and the padded bits.
void write_sized(bit_writer& w, const bit_writer& x) {
    const size_t bytes = (x.bit_count() + 7) / 8;
    // The value 15 is the escape: 20 bytes are sent as 15 and then 5. The two fields together
    // reach 15 + 255 = 270 bytes.
    if (bytes >= 15) {
        w.put(15, 4);
        w.put(uint32_t(bytes - 15), 8);
    } else {
        w.put(uint32_t(bytes), 4);
    }
    w.append(x);
    // The count is in whole bytes, so the rest of the last one is filled: 13 bits take 2 bytes and
    // get three zeros.
    for (size_t i = x.bit_count(); i < bytes * 8; ++i) w.put(0, 1);
}

// Parameters per envelope, indexed by mode. Modes 3 to 5 repeat the counts of 0 to 2, and the last
// two entries send none.
const uint8_t ps_nr_par[8] = {10, 20, 34, 10, 20, 34, 0, 0};
const uint8_t ps_nr_ipdopd[8] = {5, 11, 17, 5, 11, 17, 0, 0};
// First index frame_class, second the two-bit code. Class 0 with code 0 has no envelopes, so no
// parameter rows are read.
const uint8_t ps_num_env[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};

// The modes and switches in p steer the data even when no header is written, so a frame without a
// header must repeat those of the last header sent; otherwise the decoder would read other counts
// than were written.
bit_writer write_ps(const ps_frame& p) {
    using namespace aac_tables;
    bit_writer w;
    w.put(p.header, 1);
    if (p.header) {
        w.put(p.enable_iid, 1);
        if (p.enable_iid) w.put(p.iid_mode, 3);
        w.put(p.enable_icc, 1);
        if (p.enable_icc) w.put(p.icc_mode, 3);
        w.put(p.ipd, 1);
    }
    w.put(p.frame_class, 1);
    w.put(p.num_env_code, 2);
    const int env = ps_num_env[p.frame_class][p.num_env_code];
    // Borders run from 1 to 32 and are sent less one, so that 32 fits in five bits as 31.
    if (p.frame_class)
        for (int e = 0; e < env; ++e) w.put(p.border.at(e) - 1, 5);
    if (p.enable_iid) {
        const bool fine = p.iid_mode > 2;
        for (int e = 0; e < env; ++e) {
            // The zero bit selects coding across frequency, so each envelope stands alone and its
            // first parameter is a difference from zero.
            w.put(0, 1);
            const auto& v = p.iid.at(e);
            for (int i = 0; i < ps_nr_par[p.iid_mode]; ++i)
                w.put_symbol(fine ? ps_huffman_iid_fine_df : ps_huffman_iid_df, v.at(i) - (i ? v.at(i - 1) : 0));
        }
    }
    if (p.enable_icc) {
        for (int e = 0; e < env; ++e) {
            w.put(0, 1);
            const auto& v = p.icc.at(e);
            for (int i = 0; i < ps_nr_par[p.icc_mode]; ++i)
                w.put_symbol(ps_huffman_icc_df, v.at(i) - (i ? v.at(i - 1) : 0));
        }
    }
    if (p.ipd) {
        // The extension goes to its own writer because write_sized has to put the byte count
        // before it.
        bit_writer x;
        x.put(0, 2);  // ps_extension_id 0
        x.put(1, 1);  // enable_ipdopd
        // The number of phase values follows the IID mode, not the ICC mode.
        const int n = ps_nr_ipdopd[p.iid_mode];
        for (int e = 0; e < env; ++e) {
            x.put(0, 1);
            // Phase indices wrap at 8, so differences are taken modulo 8: going from 6 to 1 is -5,
            // sent as 3.
            for (int i = 0; i < n; ++i)
                x.put_symbol(ps_huffman_ipd_df, (p.ipd_v.at(e).at(i) - (i ? p.ipd_v.at(e).at(i - 1) : 0)) & 7);
            x.put(0, 1);
            for (int i = 0; i < n; ++i)
                x.put_symbol(ps_huffman_opd_df, (p.opd_v.at(e).at(i) - (i ? p.opd_v.at(e).at(i - 1) : 0)) & 7);
        }
        x.put(0, 1);
        write_sized(w, x);
    }
    return w;
}

void write_extended(bit_writer& w, const sbr_frame& f) {
    if (!f.with_ps && f.extra_extension_ids.empty()) {
        w.put(0, 1);
        return;
    }
    w.put(1, 1);
    bit_writer x;
    // PS goes first, under extension id 2. Each extra id then takes one byte, two bits of id and
    // six of data.
    if (f.with_ps) {
        x.put(2, 2);
        x.append(write_ps(f.ps));
    }
    for (int id : f.extra_extension_ids) {
        x.put(id, 2);
        x.put(f.extension_data, 6);
    }
    write_sized(w, x);
}

}  // namespace

bit_writer write_sbr_payload(const sbr_frame& f, bool pair, unsigned sbr_rate) {
    bit_writer w;
    w.put(f.extension_type, 4);
    // The CRC is whatever the description holds; it is not computed from the payload.
    if (f.extension_type == 14) w.put(uint32_t(f.crc), 10);
    w.put(f.header, 1);
    if (f.header) write_header(w, f.h);
    // With data_for_other_header the written header and the band layout of the data differ on
    // purpose, so the counts must come from the second header.
    const band_counts n = counts_for(f.data_for_other_header ? f.data_header : f.h, sbr_rate);
    // Without valid tables the counts mean nothing, so this stops before any band data is written.
    if (!n.ok) throw std::runtime_error("header gives no valid band tables");
    w.put(0, 1);  // bs_data_extra
    if (!pair) {
        const sbr_channel& c = f.ch[0];
        write_grid(w, c);
        write_dtdf(w, c);
        write_invf(w, c, n);
        write_envelope(w, c, f.data_for_other_header ? f.data_header : f.h, n, false);
        write_noise(w, c, n, false);
        write_harmonics(w, c, n);
    } else {
        w.put(f.coupling, 1);
        if (f.coupling) {
            // A coupled pair sends one grid and one set of invf modes for both channels. ch[1]
            // must still hold the same grid and resolutions as ch[0], since write_envelope counts
            // its envelopes from there.
            write_grid(w, f.ch[0]);
            write_dtdf(w, f.ch[0]);
            write_dtdf(w, f.ch[1]);
            write_invf(w, f.ch[0], n);
            write_envelope(w, f.ch[0], f.h, n, false);
            write_noise(w, f.ch[0], n, false);
            // The coupled order finishes level and noise of the first channel before the balance
            // values of the second. The uncoupled order below puts both envelopes before both
            // noise parts.
            write_envelope(w, f.ch[1], f.h, n, true);
            write_noise(w, f.ch[1], n, true);
        } else {
            write_grid(w, f.ch[0]);
            write_grid(w, f.ch[1]);
            write_dtdf(w, f.ch[0]);
            write_dtdf(w, f.ch[1]);
            write_invf(w, f.ch[0], n);
            write_invf(w, f.ch[1], n);
            write_envelope(w, f.ch[0], f.h, n, false);
            write_envelope(w, f.ch[1], f.h, n, false);
            write_noise(w, f.ch[0], n, false);
            write_noise(w, f.ch[1], n, false);
        }
        write_harmonics(w, f.ch[0], n);
        write_harmonics(w, f.ch[1], n);
    }
    write_extended(w, f);
    return w;
}

namespace {

// The row number serves twice: it picks the band offsets and is the rate index in the ADTS header.
int sf_index_of(unsigned rate) {
    for (int i = 0; i < 12; ++i)
        if (aac_tables::swb_tables[i].sample_rate == rate) return i;
    throw std::runtime_error("unsupported core rate");
}

void write_ics(bit_writer& w, const std::vector<core_tone>& tones, int sf_index) {
    const auto& swb = aac_tables::swb_tables[sf_index];
    const int global_gain = 140;
    w.put(global_gain, 8);
    int max_sfb = 0;
    // Grows max_sfb until the bands cover the highest tone, in whatever order the tones come. Bin
    // 0 gives one band, and no tones leave it at 0, which is how a silent channel is written.
    for (const auto& t : tones)
        while (max_sfb < swb.num_swb_long && swb.long_offsets[max_sfb] <= t.bin) ++max_sfb;
    // ics_info: reserved, ONLY_LONG_SEQUENCE, sine window, max_sfb, no prediction
    w.put(0, 1);
    w.put(0, 2);
    w.put(0, 1);
    w.put(max_sfb, 6);
    w.put(0, 1);
    if (max_sfb > 0) {
        // One section gives codebook 11 to all bands. Its length has five bits per step with 31 as
        // the escape, so 40 bands are sent as 31 and 9, and exactly 31 as 31 and 0.
        w.put(11, 4);
        int len = max_sfb;
        while (len >= 31) {
            w.put(31, 5);
            len -= 31;
        }
        w.put(len, 5);
        const auto& sfcb = aac_tables::scalefactor_codebook;
        // Codeword 60 is a difference of zero, so each band keeps the global gain as its
        // scalefactor and the tone values alone set the relative levels.
        for (int b = 0; b < max_sfb; ++b) w.put(sfcb.codewords[60].code, sfcb.codewords[60].length);
    }
    w.put(0, 1);  // pulse
    w.put(0, 1);  // tns
    w.put(0, 1);  // gain control
    if (max_sfb > 0) {
        std::vector<int> spectrum(1024, 0);
        // A bin outside 0 to 1023 throws, and of two tones on one bin the later one counts.
        for (const auto& t : tones) spectrum.at(t.bin) = t.value;
        const auto& book = aac_tables::spectrum_codebooks[11];
        for (int k = 0; k < swb.long_offsets[max_sfb]; k += 2) {
            const int y = spectrum[k], z = spectrum[k + 1];
            // The codebook holds magnitudes of pairs: y = -2 and z = 3 read entry 17 * 2 + 3 = 37,
            // followed by the sign bits 1 and 0. A zero gets no sign bit. Magnitudes must stay
            // below 16, because 16 is the escape value, whose extra bits are not written here.
            const auto& cw = book.codewords[17 * std::abs(y) + std::abs(z)];
            w.put(cw.code, cw.length);
            if (y) w.put(y < 0, 1);
            if (z) w.put(z < 0, 1);
        }
    }
}

void write_fill(bit_writer& w, const bit_writer& payload) {
    const size_t bytes = (payload.bit_count() + 7) / 8;
    w.put(6, 3);  // ID_FIL
    if (bytes >= 15) {
        w.put(15, 4);
        // The escape here counts from 14, unlike in write_sized: 20 bytes are sent as 15 and then
        // 6. The largest payload is 269 bytes.
        w.put(uint32_t(bytes - 15 + 1), 8);
    } else {
        w.put(uint32_t(bytes), 4);
    }
    w.append(payload);
    for (size_t i = payload.bit_count(); i < bytes * 8; ++i) w.put(0, 1);
}

}  // namespace

std::vector<uint8_t> build_adts(const stream_desc& s) {
    const int sf = sf_index_of(s.core_rate);
    std::vector<uint8_t> out;
    for (const frame_desc& f : s.frames) {
        bit_writer raw;
        if (s.channels == 1) {
            raw.put(0, 3);
            raw.put(0, 4);
            write_ics(raw, f.tones[0], sf);
        } else {
            raw.put(1, 3);
            raw.put(0, 4);
            raw.put(0, 1);  // no common window
            write_ics(raw, f.tones[0], sf);
            write_ics(raw, f.tones[1], sf);
        }
        // SBR data belongs to the channel element just before it, so the fill element must follow
        // at once. Its band tables are for twice the core rate.
        if (f.has_sbr) write_fill(raw, write_sbr_payload(f.sbr, s.channels == 2, 2 * s.core_rate));
        if (s.lfe_after) {
            raw.put(3, 3);
            raw.put(0, 4);
            write_ics(raw, {}, sf);
            if (f.has_sbr) {
                bit_writer p;
                // The LFE payload is a type and a header with no channel data. With default header
                // values that is 21 bits, which write_fill pads to 3 bytes.
                p.put(13, 4);
                p.put(1, 1);
                write_header(p, f.sbr.h);
                write_fill(raw, p);
            }
        }
        raw.put(7, 3);
        raw.align();
        // The length counts the 7 header bytes too and can be taken only after align(), when the
        // raw data is whole bytes.
        const size_t length = raw.bytes().size() + 7;
        bit_writer h;
        h.put(0xFFF, 12);
        h.put(0, 1);  // MPEG-4
        h.put(0, 2);
        h.put(1, 1);  // no CRC
        h.put(1, 2);  // LC
        // The header names LC at the core rate; a decoder learns of SBR only from the fill
        // elements.
        h.put(sf, 4);
        h.put(0, 1);
        h.put(s.channels, 3);
        h.put(0, 4);
        h.put(uint32_t(length), 13);
        // All ones in the buffer fullness field marks a variable bit rate, so no fullness has to
        // be computed.
        h.put(0x7FF, 11);
        h.put(0, 2);
        out.insert(out.end(), h.bytes().begin(), h.bytes().end());
        out.insert(out.end(), raw.bytes().begin(), raw.bytes().end());
    }
    return out;
}

}  // namespace he_test
