/*
 * Bit-level tests for the AAC bitstream writer, run against a small parser that reads the output
 * back the way a decoder would. Random frames are written, parsed and compared with the quantised
 * data, sections, scalefactors, TNS and fill payload they came from. The parser has no
 * resynchronisation: a field read with the wrong width shifts whatever follows, so one wrong
 * length usually shows up as many mismatches. The smaller tests pin exact bit counts at the points
 * where a field changes size, such as length escapes, fill counts and coefficient compression.
 */
#include <gtest/gtest.h>

#include <random>

#include "bitstream_writer.h"
#include "huffman_reader.h"
#include "random_frame.h"

namespace {

// Holds one channel's decoded values. In a pair with shared window info, block_type and max_sfb
// must be filled in before parse_ics runs, because its field widths and loops depend on them.
struct parsed_ics {
    int global_gain = 0;
    int block_type = 0, window_shape = 0, max_sfb = 0, grouping = 0;
    std::vector<aac_core_section> sections;
    std::vector<int> sf;       // decoded per band: scalefactor offset, noise energy, intensity position
    aac_core_tns_info tns{};
    std::vector<int> spectrum = std::vector<int>(1024);
};

// Reads the window info, whose tail depends on the block type: type 2 carries a 4-bit max_sfb and
// 7 grouping bits, the other types a 6-bit max_sfb and one prediction bit that must be 0.
void parse_ics_info(bit_reader& r, parsed_ics& ics) {
    EXPECT_EQ(r.read(1), 0u);
    ics.block_type = static_cast<int>(r.read(2));
    ics.window_shape = static_cast<int>(r.read(1));
    if (ics.block_type == 2) {
        ics.max_sfb = static_cast<int>(r.read(4));
        ics.grouping = static_cast<int>(r.read(7));
    } else {
        ics.max_sfb = static_cast<int>(r.read(6));
        EXPECT_EQ(r.read(1), 0u);
    }
}

// Reads one individual_channel_stream the way a decoder does; the band layout comes from psy.
void parse_ics(bit_reader& r, parsed_ics& ics, const aac_core_psy_output& psy, bool common) {
    ics.global_gain = static_cast<int>(r.read(8));
    // With a common window the info was already read ahead of both channels; reading it here again
    // would consume section bits.
    if (!common) parse_ics_info(r, ics);
    const bool is_short = ics.block_type == 2;
    // The group count comes from the psy layout, not from the parsed grouping bits, so those are
    // checked separately in check_round_trip.
    const int groups = psy.band_count / psy.bands_per_group;
    for (int g = 0; g < groups; ++g) {
        int k = 0;
        while (k < ics.max_sfb) {
            aac_core_section s{};
            s.codebook = static_cast<int>(r.read(4));
            int len = 0, piece;
            const int esc = is_short ? 7 : 31;
            // A piece with all bits set means another piece follows, so an exact multiple needs a
            // closing zero. A long-block run of 31 is 31 then 0; a run of 40 is 31 then 9.
            do {
                piece = static_cast<int>(r.read(is_short ? 3 : 5));
                len += piece;
            } while (piece == esc);
            // Band indices are flat over the groups: with 15 bands per group, band 3 of group 2 is
            // 2 * 15 + 3 = 33.
            s.start = g * psy.bands_per_group + k;
            s.length = len;
            ics.sections.push_back(s);
            k += len;
        }
        // Sections must end exactly on max_sfb in each group; an overshoot means a wrong run
        // length.
        EXPECT_EQ(k, ics.max_sfb);
    }
    // 120 entries cover 8 groups of 15 bands, the largest short-block layout.
    ics.sf.assign(120, 0);
    // Three independent running values: a delta is taken against the last band of the same kind,
    // so a noise band between two spectral bands leaves the scalefactor chain untouched. Noise
    // starts 90 below the global gain.
    int offset = ics.global_gain, noise = ics.global_gain - 90, is_pos = 0;
    bool first_noise = true;
    for (const auto& s : ics.sections) {
        for (int b = s.start; b < s.start + s.length; ++b) {
            if (s.codebook == 0) continue;
            if (s.codebook == 13) {
                if (first_noise) {
                    // The first noise band is a plain 9-bit number offset by 256, not a Huffman
                    // symbol. With global gain 150 the start is 60, and a raw 260 gives 60 + 4 =
                    // 64.
                    noise += static_cast<int>(r.read(9)) - 256;
                    first_noise = false;
                } else {
                    noise += r.symbol(aac_tables::scalefactor_codebook) - 60;
                }
                ics.sf[b] = noise;
            } else if (s.codebook >= 14) {
                is_pos += r.symbol(aac_tables::scalefactor_codebook) - 60;
                ics.sf[b] = is_pos;
            } else {
                // Symbols 0 to 120 stand for deltas -60 to 60, so symbol 60 keeps the previous
                // value.
                offset += r.symbol(aac_tables::scalefactor_codebook) - 60;
                ics.sf[b] = offset;
            }
        }
    }
    EXPECT_EQ(r.read(1), 0u);   // pulse
    if (r.read(1)) {
        const int windows = is_short ? 8 : 1;
        for (int w = 0; w < windows; ++w) {
            ics.tns.n_filt[w] = static_cast<uint8_t>(r.read(is_short ? 1 : 2));
            if (!ics.tns.n_filt[w]) continue;
            // The resolution bit precedes length and order and is present even when the order
            // turns out to be 0.
            const int res = r.read(1) ? 4 : 3;
            ics.tns.coef_res[w] = static_cast<uint8_t>(res);
            ics.tns.length[w] = static_cast<int>(r.read(is_short ? 4 : 6));
            ics.tns.order[w] = static_cast<int>(r.read(is_short ? 3 : 5));
            if (!ics.tns.order[w]) continue;
            EXPECT_EQ(r.read(1), 0u);
            // The compress bit drops one bit from each coefficient, so 4-bit resolution is sent in
            // 3 bits when it is set.
            const int width = res - static_cast<int>(r.read(1));
            // Short blocks keep window w's coefficients from index 5 * w; a long block starts at
            // 0.
            for (int i = 0; i < ics.tns.order[w]; ++i)
                ics.tns.coef[(is_short ? 5 * w : 0) + i] = r.signed_read(width);
        }
    }
    EXPECT_EQ(r.read(1), 0u);   // gain control
    for (const auto& s : ics.sections) {
        // Codebook 0 is silence, and those above 11 carry noise or intensity values that were
        // already read with the scalefactors, so none of them has spectral codewords.
        if (s.codebook == 0 || s.codebook > 11) continue;
        for (int b = s.start; b < s.start + s.length; ++b) {
            // Band b ends where b + 1 starts, so the offset table needs one entry more than there
            // are bands.
            const int lo = psy.band_offsets[b], hi = psy.band_offsets[b + 1];
            const auto v = read_spectral_values(r, s.codebook, hi - lo);
            for (int i = lo; i < hi; ++i) ics.spectrum[i] = v[i - lo];
        }
    }
}

// Parses a whole block and checks it against the frame it was written from.
void check_round_trip(const random_frame& f, const uint8_t* data, int bits) {
    bit_reader r(data, static_cast<size_t>(bits));
    const int id = static_cast<int>(r.read(3));
    ASSERT_EQ(id, f.channels == 2 ? 1 : 0);
    EXPECT_EQ(r.read(4), 0u);
    parsed_ics ics[2];
    if (f.channels == 2) {
        ASSERT_EQ(r.read(1), 1u);
        parse_ics_info(r, ics[0]);
        // The shared window info is parsed once into ics[0]. The second channel needs the block
        // type and max_sfb for its field widths; its grouping stays 0, which is why the grouping
        // check below covers channel 0 alone.
        ics[1].block_type = ics[0].block_type;
        ics[1].max_sfb = ics[0].max_sfb;
        const int mode = static_cast<int>(r.read(2));
        EXPECT_EQ(mode, f.psy.ms.mask_mode);
        // Mask mode 1 sends one flag per band below max_sfb, group by group; for other modes no
        // flags are in the stream. Just the low bit of ms_flags is compared, as that is what one
        // bit can carry.
        if (mode == 1) {
            const auto& p = f.psy.channel[0];
            for (int o = 0; o < p.band_count; o += p.bands_per_group)
                for (int b = 0; b < ics[0].max_sfb; ++b)
                    EXPECT_EQ(static_cast<int>(r.read(1)), f.psy.ms.ms_flags[o + b] & 1);
        }
        parse_ics(r, ics[0], f.psy.channel[0], true);
        parse_ics(r, ics[1], f.psy.channel[1], true);
    } else {
        parse_ics(r, ics[0], f.psy.channel[0], false);
    }
    for (int c = 0; c < f.channels; ++c) {
        const auto& q = f.qc[c];
        const auto& rc = f.ch[c];
        EXPECT_EQ(ics[c].block_type, q.section_data.block_type);
        EXPECT_EQ(ics[c].max_sfb, q.section_data.max_sfb);
        if (c == 0) {
            EXPECT_EQ(ics[0].grouping, static_cast<int>(q.grouping));
        }
        ASSERT_EQ(ics[c].sections.size(), static_cast<size_t>(q.section_data.section_count));
        for (size_t i = 0; i < ics[c].sections.size(); ++i) {
            EXPECT_EQ(ics[c].sections[i].codebook, q.section_data.sections[i].codebook);
            EXPECT_EQ(ics[c].sections[i].start, q.section_data.sections[i].start);
            EXPECT_EQ(ics[c].sections[i].length, q.section_data.sections[i].length);
        }
        // The first differing line ends this helper, which avoids up to 1024 follow-on messages
        // after a desynchronised read.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(ics[c].spectrum[i], rc.quant[i]) << "line " << i;
        const int first = q.section_data.first_scf_band;
        for (const auto& s : ics[c].sections) {
            for (int b = s.start; b < s.start + s.length; ++b) {
                // A band whose values are all zero may sit inside a section with a nonzero
                // codebook. Its scalefactor has no audible effect and need not match, so it is
                // skipped.
                if (s.codebook >= 1 && s.codebook <= 12 && rc.max_values[b] != 0) {
                    // The decoded value falls as the encoder's scalefactor rises, with the first
                    // coded band fixed at 100. If that band has 20 and band b has 23, the decoder
                    // must see 100 + 20 - 23 = 97.
                    EXPECT_EQ(ics[c].sf[b], 100 + rc.scalefactors[first] - rc.scalefactors[b]);
                }
                // Intensity positions are transmitted unchanged, without the sign flip and offset
                // of 100.
                if (s.codebook >= 14) {
                    EXPECT_EQ(ics[c].sf[b], rc.scalefactors[b]);
                }
            }
        }
        const auto& t = f.psy.channel[c].tns;
        const int windows = q.section_data.block_type == 2 ? 8 : 1;
        bool present = false;
        // TNS is compared when at least one window has a filter; otherwise the order and
        // coefficients in the psy data have no counterpart in the stream.
        for (int w = 0; w < windows; ++w) present |= t.n_filt[w] == 1;
        if (present) {
            for (int w = 0; w < windows; ++w) {
                EXPECT_EQ(ics[c].tns.n_filt[w], t.n_filt[w]);
                if (!t.n_filt[w]) continue;
                EXPECT_EQ(ics[c].tns.order[w], t.order[w]);
                for (int i = 0; i < t.order[w]; ++i)
                    EXPECT_EQ(ics[c].tns.coef[(windows == 8 ? 5 * w : 0) + i], t.coef[(windows == 8 ? 5 * w : 0) + i]);
            }
        }
    }
    // fill elements: payload bytes first, then zero bytes, END, zero alignment
    size_t got_payload = 0;
    for (;;) {
        const int e = static_cast<int>(r.read(3));
        if (e == 7) break;
        ASSERT_EQ(e, 6);
        int count = static_cast<int>(r.read(4));
        // The escape byte counts from 14, not 15: count 15 with escape 1 means 15 + 1 - 1 = 15
        // bytes.
        if (count == 15) count += static_cast<int>(r.read(8)) - 1;
        for (int i = 0; i < count; ++i) {
            const uint32_t byte = r.read(8);
            if (got_payload < f.payload.size()) {
                EXPECT_EQ(byte, f.payload[got_payload]);
                ++got_payload;
            } else {
                EXPECT_EQ(byte, 0u);
            }
        }
    }
    // Guards against a payload cut short, which the byte comparisons inside the loop cannot
    // notice.
    EXPECT_EQ(got_payload, f.payload.size());
    // Parsing must not have run past the reported length; the remaining bits up to the byte
    // boundary are then required to be zero.
    EXPECT_LT(static_cast<int>(r.position()) + 0, bits + 1);
    EXPECT_EQ(bits % 8, 0);
    while (r.position() < static_cast<size_t>(bits)) EXPECT_EQ(r.read(1), 0u);
}

}  // namespace

// The seed is fixed, so a failing frame index can be reproduced. Channel counts vary randomly
// between 1 and 2.
TEST(Writer, CountedBitsEqualWrittenBitsAndRoundTrip) {
    std::mt19937 rng(1234);
    std::vector<uint8_t> out(8192);
    for (int i = 0; i < 1500; ++i) {
        random_frame f;
        make_random_frame(f, rng, 1 + static_cast<int>(rng() % 2));
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const int bits = write_random_frame(f, out.data(), static_cast<int>(out.size()));
        ASSERT_GT(bits, 0) << "written bits differ from the counted bits";
        check_round_trip(f, out.data(), bits);
        // An ASSERT inside check_round_trip returns from that helper alone, so the loop has to
        // stop itself after the first bad frame.
        if (HasFailure()) break;
    }
}

TEST(Writer, SilentMonoFrame) {
    // one codebook-0 section over max_sfb bands: 3 + 4 + 8 + 11 + 9 + 3 (pulse, tns, gain) + END + alignment
    random_channel rc;
    aac_core_psy_out_block psy{};
    auto& p = psy.channel[0];
    p.band_count = p.bands_per_group = 49;
    p.max_band = 20;
    for (int b = 0; b <= 49; ++b) p.band_offsets[b] = swb_44100().long_offsets[b];
    int32_t sl[52], ss[16];
    aac_core_side_info_tables(sl, ss);
    aac_core_qc_channel q{};
    q.quant_spectrum = rc.quant.data();
    q.max_values = rc.max_values.data();
    q.scalefactors = rc.scalefactors.data();
    q.window_shape = 1;
    // All 20 bands are silent and fit one run below the escape value 31, so the cost is 4 codebook
    // bits plus 5 length bits.
    const int dyn = aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), rc.scalefactors.data(), nullptr,
                                           nullptr, nullptr, 0, 49, 20, 49, p.band_offsets, &q.section_data, sl, ss);
    EXPECT_EQ(dyn, 9);
    ASSERT_EQ(q.section_data.section_count, 1);
    EXPECT_EQ(q.section_data.sections[0].codebook, 0);
    EXPECT_EQ(aac_core_static_bits(&p, 0, 1), 29);
    // The side bits are the 29 static bits plus the 3-bit END element.
    aac_core_qc_frame_bits bits{29 + 3, dyn, 0, 0, 0};
    // Gives 0 to 7 bits of padding. Here 32 + 9 = 41 bits, 40 % 8 is 0, so 7 bits are added and
    // the block is 48 bits long.
    bits.alignment_bits = 7 - ((bits.side_bits + dyn - 1) % 8);
    uint8_t out[64];
    aac_core_bit_buffer buf;
    aac_core_bitbuf_init(&buf, out, 64);
    int32_t tail = -1;
    EXPECT_EQ(aac_core_write_raw_data_block(&buf, 0, 0, 1, 0, 1, &q, &bits, &psy, &tail, nullptr), 0);
    EXPECT_EQ(aac_core_bitbuf_bit_count(&buf), 48);   // 41 bits rounded up to bytes
    // The tail is what follows the channel element: 3 END bits and 7 alignment bits.
    EXPECT_EQ(tail, 3 + 7);
    EXPECT_EQ(aac_core_write_raw_data_block(&buf, 2, 0, 1, 0, 1, &q, &bits, &psy, &tail, nullptr), 1);
}

TEST(Writer, SectionLengthEscapes) {
    struct row {
        int block_type, length, expected_bits;
    };
    // codebook (4) plus the length pieces
    const row cases[] = {{0, 30, 4 + 5}, {0, 31, 4 + 10}, {0, 62, 4 + 15}, {2, 6, 4 + 3}, {2, 7, 4 + 6}, {2, 14, 4 + 9}};
    for (const row& c : cases) {
        aac_core_section_data sd{};
        sd.block_type = c.block_type;
        sd.section_count = 1;
        sd.sections[0] = {0, 0, c.length, 0};
        uint8_t out[8] = {};
        aac_core_bit_buffer buf;
        aac_core_bitbuf_init(&buf, out, 8);
        EXPECT_EQ(aac_core_write_section_data(&buf, &sd), c.expected_bits) << c.length;
    }
}

TEST(Writer, FillElements) {
    struct row {
        int bits, written, elements;
    };
    // An element costs 7 bits empty, so 6 bits cannot be filled. 119 is 7 + 14 * 8, the largest
    // without an escape byte; 135 is 15 + 15 * 8; 2167 is 15 + 269 * 8, the maximum for one
    // element, so 7 bits more open a second.
    const row cases[] = {{6, 0, 0}, {7, 7, 1}, {119, 119, 1}, {135, 135, 1}, {2167, 2167, 1}, {2174, 2174, 2}};
    for (const row& c : cases) {
        std::vector<uint8_t> out(1024);
        aac_core_bit_buffer buf;
        aac_core_bitbuf_init(&buf, out.data(), 1024);
        EXPECT_EQ(aac_core_write_fill_elements(&buf, c.bits, nullptr), c.written) << c.bits;
        bit_reader r(out.data(), static_cast<size_t>(c.written));
        int elements = 0;
        while (r.position() < static_cast<size_t>(c.written)) {
            EXPECT_EQ(r.read(3), 6u);
            int count = static_cast<int>(r.read(4));
            if (count == 15) count += static_cast<int>(r.read(8)) - 1;
            for (int i = 0; i < count; ++i) EXPECT_EQ(r.read(8), 0u);
            ++elements;
        }
        EXPECT_EQ(elements, c.elements) << c.bits;
    }
    // payload of 14, 15 and 256 bytes: count and esc_count fields
    const int sizes[] = {14, 15, 256};
    // -1 marks a size without an escape byte. For 256 bytes the field is 242, since 15 + 242 - 1 =
    // 256.
    const int esc[] = {-1, 1, 242};
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> payload(sizes[k], 0x5a), out(1024);
        aac_core_bit_buffer buf;
        aac_core_bitbuf_init(&buf, out.data(), 1024);
        // From 15 bytes on, the escape field adds one more byte: 15 bytes need 8 * 16 + 7 = 135
        // bits, 14 bytes need 8 * 14 + 7 = 119.
        const int bits = sizes[k] >= 15 ? 8 * (sizes[k] + 1) + 7 : 8 * sizes[k] + 7;
        EXPECT_EQ(aac_core_write_fill_elements(&buf, bits, payload.data()), bits);
        bit_reader r(out.data(), static_cast<size_t>(bits));
        r.read(3);
        const int count = static_cast<int>(r.read(4));
        if (esc[k] < 0) {
            EXPECT_EQ(count, 14);
        } else {
            EXPECT_EQ(count, 15);
            EXPECT_EQ(static_cast<int>(r.read(8)), esc[k]);
        }
        EXPECT_EQ(r.read(8), 0x5au);
    }
}

TEST(Writer, TnsCoefficientWidths) {
    aac_core_tns_info t{};
    t.n_filt[0] = 1;
    t.coef_res[0] = 4;
    t.length[0] = 20;
    t.order[0] = 3;
    // 3 and -4 are the extremes of a signed 3-bit number, so the set can still be compressed from
    // 4 bits to 3.
    t.coef[0] = 3;
    t.coef[1] = -4;
    t.coef[2] = 0;
    uint8_t out[16] = {};
    aac_core_bit_buffer buf;
    aac_core_bitbuf_init(&buf, out, 16);
    // present 1, n_filt 2, coef_res 1, length 6, order 5, direction 1, compress 1, 3 x 3
    EXPECT_EQ(aac_core_write_tns_data(&buf, &t, 0), 1 + 2 + 1 + 6 + 5 + 2 + 9);
    // The count covers the filter data without the present flag, hence one bit fewer than the
    // writer returned.
    EXPECT_EQ(aac_core_tns_bits(&t, 0), 2 + 1 + 6 + 5 + 2 + 9);
    // 4 no longer fits in 3 signed bits. One such coefficient forces the full width on the whole
    // filter: 3 * 4 = 12 bits instead of 9.
    t.coef[2] = 4;
    EXPECT_EQ(aac_core_tns_bits(&t, 0), 14 + 2 + 12);
    t.order[0] = 0;   // order 0: n_filt, coef_res, length, order only
    EXPECT_EQ(aac_core_tns_bits(&t, 0), 14);
    t.n_filt[0] = 0;
    EXPECT_EQ(aac_core_tns_bits(&t, 0), 0);
}

TEST(Writer, EscapeAndScalefactorCodewords) {
    uint8_t out[16] = {};
    aac_core_bit_buffer buf;
    aac_core_bitbuf_init(&buf, out, 16);
    // Codebook 11 codes magnitudes up to 16 directly, with 16 announcing an escape. The pair (20,
    // 0) therefore uses entry 17 * 16 + 0, and the zero gets no sign bit.
    const int16_t v[2] = {-20, 0};
    const int bits = aac_core_huff_write_spectrum(&buf, v, 2, 11);
    const auto& cw = aac_tables::spectrum_codebooks[11].codewords[17 * 16];
    EXPECT_EQ(bits, cw.length + 1 + 5);
    bit_reader r(out, static_cast<size_t>(bits));
    EXPECT_EQ(r.read(cw.length), cw.code);
    EXPECT_EQ(r.read(1), 1u);        // sign of -20
    // Magnitudes 16 to 31 need no prefix ones: a 0, then 4 bits holding 20 - 16 = 4.
    EXPECT_EQ(r.read(5), 0x04u);     // escape 0 0100
    // Deltas beyond 60 in either direction have no codeword and are reported with 1.
    EXPECT_EQ(aac_core_huff_write_scalefactor(&buf, 61, 0), 1);
    EXPECT_EQ(aac_core_huff_write_scalefactor(&buf, -61, 0), 1);
    const int before = aac_core_bitbuf_bit_count(&buf);
    // With the last argument set the value bypasses the Huffman table, so -100 is accepted and
    // takes nine bits, the width parse_ics reads for the first noise band.
    EXPECT_EQ(aac_core_huff_write_scalefactor(&buf, -100, 1), 0);
    EXPECT_EQ(aac_core_bitbuf_bit_count(&buf) - before, 9);
}
