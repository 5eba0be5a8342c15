// Reversible-VLC scale factors, codeword reordering and pulse data: hand cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aac_tables/aac_tables.h"
#include "../bit_writer.h"
#include "decoder_internal.h"
#include "hcr.h"

// These declarations must match the definitions. A different parameter list shows up as a link
// error, but a different return type may go unnoticed.
int8_t aacdlib_rvlc_symbol(aacdlib_bitreader* sf, aacdlib_bitreader* esc);
uint8_t aacdlib_rvlc_side_info(aacdlib_decoder*, aacdlib_ics* ics, aacdlib_bitreader* r);
uint8_t aacdlib_rvlc_decode(aacdlib_decoder*, aacdlib_ics* ics, aacdlib_bitreader* r);
uint8_t aacdlib_hcr_decode(aacdlib_decoder* d, aacdlib_ics* ics, aacdlib_bitreader* r, int16_t* spectrum);

namespace {

using bits = decoder_test::bit_writer;

// Codewords and escapes travel in separate streams, given here as strings of binary digits. Eight
// zero bits follow each, so even an empty escape string gives its reader some input.
int8_t symbol(const char* sf, const char* esc) {
    bits a, e;
    a.str(sf);
    e.str(esc);
    a.put(0, 8);
    e.put(0, 8);
    aacdlib_bitreader ra, re;
    aacdlib_bits_init(&ra, a.b.data(), uint32_t(a.b.size()));
    aacdlib_bits_init(&re, e.b.data(), uint32_t(e.b.size()));
    return aacdlib_rvlc_symbol(&ra, &re);
}

TEST(Rvlc, Symbols) {
    EXPECT_EQ(symbol("0", ""), 0);
    EXPECT_EQ(symbol("101", ""), -1);
    EXPECT_EQ(symbol("110101011", ""), 6);
    // The values +7 and -7 are the ends of the direct range and pull a further amount from the
    // escape stream: 7 + 3 = 10. Values inside the range, such as 6, leave that stream alone.
    EXPECT_EQ(symbol("1100011", "010"), 10);  // +7 with escape 3
    EXPECT_EQ(symbol("1000001", "10"), -7);   // -7 with escape 0
    EXPECT_EQ(symbol("110010", ""), 99);      // a codeword the code does not allow
    EXPECT_EQ(symbol("1100011", "011100111001100011110"), 7 + 32);  // escape 27 + (15 - 10)
}

// Builds a one-window long block from a zeroed structure, with one scale factor band for each
// listed codebook. max_sfb serves as the write index and ends as the band count.
aacdlib_ics long_ics(std::initializer_list<uint8_t> books) {
    aacdlib_ics ics{};
    ics.window_sequence = ONLY_LONG_SEQUENCE;
    ics.num_window_groups = 1;
    ics.window_group_length[0] = 1;
    ics.num_windows = 1;
    ics.num_swb = 49;
    ics.swb_offset = aac_tables::swb_tables[4].long_offsets;
    ics.swb_offset_max = 1024;
    ics.global_gain = 100;
    for (uint8_t b : books) {
        ics.sfb_cb[0][ics.max_sfb] = b;
        if (b == NOISE_HCB) ics.noise_used = 1;
        ++ics.max_sfb;
    }
    return ics;
}

TEST(Rvlc, DecodesNoiseScaleAndIntensityBands) {
    aacdlib_ics ics = long_ics({0, 1, 13, 13, 15, 1});
    bits side;
    // With noise bands present, the transmitted length also covers the 9-bit noise start value: 23
    // is written and 14 remains, the sum of the codeword lengths 3 + 7 + 1 + 3.
    side.put(0, 1).put(0, 8).put(9 + 7 + 3 + 1 + 3, 9);  // codeword bits + 9 for dpcm_noise_nrg
    side.put(300, 9).put(1, 1).put(3, 8).put(0, 9);
    // band 1: -1 ("101"), band 3: +7 with escape 3 ("1100011" / "010"), band 4: 0 ("0"), band 5: +1 ("111")
    side.str("101").str("1100011").str("0").str("111").str("010");
    side.put(0, 8);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, side.b.data(), uint32_t(side.b.size()));
    ASSERT_EQ(aacdlib_rvlc_side_info(nullptr, &ics, &r), 0);
    EXPECT_EQ(ics.length_of_rvlc_sf, 14);
    EXPECT_EQ(ics.dpcm_noise_nrg, 300);
    ASSERT_EQ(aacdlib_rvlc_decode(nullptr, &ics, &r), 0);
    EXPECT_EQ(ics.scale_factors[0][0], 0);
    EXPECT_EQ(ics.scale_factors[0][1], 99);
    // The first noise band has no codeword and takes its level from dpcm_noise_nrg: 100 - 346 +
    // 300 = 54. The next noise band adds its delta of 10 to that.
    EXPECT_EQ(ics.scale_factors[0][2], 100 - 346 + 300);
    EXPECT_EQ(ics.scale_factors[0][3], 100 - 346 + 300 + 10);
    // Intensity bands keep a running value of their own that starts at 0, not at the global gain.
    EXPECT_EQ(ics.scale_factors[0][4], 0);
    // Scale factors resume from the last ordinary band, 99 + 1 = 100, untouched by the noise and
    // intensity bands between.
    EXPECT_EQ(ics.scale_factors[0][5], 100);
}

TEST(Rvlc, ImpossibleCodewordZeroesTheRestAndNegativeScaleIsError4) {
    aacdlib_ics ics = long_ics({1, 1, 1});
    bits side;
    side.put(0, 1).put(0, 8).put(6 + 1, 9).put(0, 1);
    side.str("110010").str("0").put(0, 8);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, side.b.data(), uint32_t(side.b.size()));
    aacdlib_rvlc_side_info(nullptr, &ics, &r);
    EXPECT_EQ(aacdlib_rvlc_decode(nullptr, &ics, &r), 0);
    // The following "0" is a valid codeword, but after the impossible one it is no longer used.
    // The call still returns 0, so this kind of damage is silenced and not reported.
    EXPECT_EQ(ics.scale_factors[0][1], 0);
    EXPECT_EQ(ics.scale_factors[0][2], 0);

    aacdlib_ics low = long_ics({1});
    // Starting from gain 0, the delta -1 gives a scale factor of -1, which does return an error.
    low.global_gain = 0;
    bits s2;
    s2.put(0, 1).put(0, 8).put(3, 9).put(0, 1).str("101").put(0, 8);
    aacdlib_bits_init(&r, s2.b.data(), uint32_t(s2.b.size()));
    aacdlib_rvlc_side_info(nullptr, &low, &r);
    EXPECT_EQ(aacdlib_rvlc_decode(nullptr, &low, &r), 4);
}

TEST(Segments, ReverseAndPrependHoldMoreThan64Bits) {
    aacdlib_segment s{};
    s.bits = 0b1101;
    s.count = 4;
    aacdlib_segment_reverse(&s);
    EXPECT_EQ(uint64_t(s.bits), 0b1011u);
    aacdlib_segment big{};
    big.bits = (os::uint128(1) << 48) - 1;  // 48 ones
    big.count = 48;
    aacdlib_segment saved{};
    saved.bits = 0x2AAAAAAAAAAAull;  // 46 bits 1010...
    saved.count = 46;
    // The saved bits go above the existing ones and so are read first: 46 + 48 = 94 bits, too many
    // for a 64-bit field.
    aacdlib_segment_prepend(&big, &saved);
    EXPECT_EQ(big.count, 94);
    EXPECT_EQ(uint64_t(big.bits >> 48), 0x2AAAAAAAAAAAull);
}

// Sets the decoder fields the reordering tests rely on. The caller must close the returned
// decoder.
aacdlib_decoder* er_decoder() {
    aacdlib_decoder* d = aacdlib_open();
    d->object_type = 17;
    d->sf_index = 4;
    d->spectral_resilience = 1;
    return d;
}

TEST(Hcr, LengthRules) {
    aacdlib_decoder* d = er_decoder();
    aacdlib_ics ics = long_ics({1});
    ics.num_sec[0] = 1;
    ics.sect_cb[0][0] = 1;
    ics.sect_end[0][0] = 1;
    std::vector<int16_t> spectrum(1024, 5);
    const uint8_t data[8] = {};
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, data, 8);
    ics.length_of_reordered_spectral_data = 0;
    // A length of 0 succeeds and leaves the spectrum alone, as the fill value 5 shows. The longest
    // codeword is also 0 here, so the empty case is decided before that field is judged.
    EXPECT_EQ(aacdlib_hcr_decode(d, &ics, &r, spectrum.data()), 0);
    EXPECT_EQ(spectrum[0], 5);
    ics.length_of_reordered_spectral_data = 20;
    ics.length_of_longest_codeword = 0;
    EXPECT_EQ(aacdlib_hcr_decode(d, &ics, &r, spectrum.data()), 10);
    // The longest codeword must lie between 1 and the total length. Both 0 and 21 out of 20 bits
    // give error 10.
    ics.length_of_longest_codeword = 21;
    EXPECT_EQ(aacdlib_hcr_decode(d, &ics, &r, spectrum.data()), 10);
    aacdlib_close(d);
}

TEST(Hcr, PriorityCodewordsInConsecutivePositions) {
    // One band of 4 lines with book 1: one quad codeword, then book 5 band: two pairs.
    aacdlib_decoder* d = er_decoder();
    aacdlib_ics ics = long_ics({5, 1});
    ics.num_sec[0] = 2;
    ics.sect_cb[0][0] = 5;
    ics.sect_start[0][0] = 0;
    ics.sect_end[0][0] = 1;
    ics.sect_cb[0][1] = 1;
    ics.sect_start[0][1] = 1;
    ics.sect_end[0][1] = 2;
    // Priority order: class 5 first (lines 0-1, 2-3), then class 1 (lines 4-7).
    const auto& b5 = aac_tables::spectrum_codebooks[5].codewords;
    const auto& b1 = aac_tables::spectrum_codebooks[1].codewords;
    // Book 5 holds pairs from -4 to 4 in nine columns, so (1, -2) is 9 * 5 + 2 = 47 and (0, 3) is
    // 9 * 4 + 7 = 43. Book 1 holds quads from -1 to 1, indexed in base 3.
    const unsigned p1 = 9 * (1 + 4) + (-2 + 4), p2 = 9 * (0 + 4) + (3 + 4);
    const unsigned q = 27 * 2 + 9 * 1 + 3 * 0 + 1;  // (1, 0, -1, 0)
    const unsigned W = 13;
    bits data;
    // Each codeword starts its own fixed-width segment and zeros fill the rest. The width must not
    // be below the codeword length, since the subtraction is unsigned.
    auto segment = [&](const aac_tables::huffman_codeword& c, unsigned width) {
        data.put(c.code, c.length);
        data.put(0, width - c.length);
    };
    segment(b5[p1], 13);
    segment(b5[p2], 13);
    segment(b1[q], 11);
    // Taken before the 16 spare bits are added, so L is 13 + 13 + 11 = 37. The reader must stop
    // exactly there, with the fill bits inside the segments consumed too.
    const unsigned L = data.n;
    data.put(0, 16);
    ics.length_of_reordered_spectral_data = uint16_t(L);
    ics.length_of_longest_codeword = uint8_t(W);
    std::vector<int16_t> spectrum(1024, 0);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, data.b.data(), uint32_t(data.b.size()));
    ASSERT_EQ(aacdlib_hcr_decode(d, &ics, &r, spectrum.data()), 0);
    EXPECT_EQ(aacdlib_bits_processed(&r), L);
    const int16_t expect[8] = {1, -2, 0, 3, 1, 0, -1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(spectrum[i], expect[i]) << i;
    aacdlib_close(d);
}

TEST(Hcr, VirtualBookLimitAppliesInSegments) {
    aacdlib_segment s{};
    // book 11 pair (16, 1) + signs 0 0 + escape "0" "0001" (17)
    const auto& c = aac_tables::spectrum_codebooks[11].codewords[16 * 17 + 1];
    s.bits = c.code;
    s.count = c.length;
    auto put = [&](uint32_t v, unsigned n) {
        s.bits = (s.bits << n) | v;
        s.count = uint8_t(s.count + n);
    };
    put(0, 2);
    // The escape is a 0 prefix followed by the 4 bits 0001, which decodes as 16 + 1 = 17.
    put(0b00001, 5);
    // Decoding uses up a segment, so the second call needs its own copy of the same bits.
    aacdlib_segment copy = s;
    int16_t v[2];
    int n;
    // Book 16 stands for book 11 with a lower limit on the magnitude. 17 exceeds it, so the whole
    // pair becomes zero, including the harmless 1, while book 11 keeps both values.
    EXPECT_GE(aacdlib_huffman_segment_codeword(16, &s, v, &n), 0);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_GE(aacdlib_huffman_segment_codeword(11, &copy, v, &n), 0);
    EXPECT_EQ(v[0], 17);
    EXPECT_EQ(v[1], 1);
}

TEST(Pulse, AmplitudesAndRange) {
    aacdlib_ics ics = long_ics({1});
    ics.pulse.number_pulse = 1;
    ics.pulse.pulse_start_sfb = 1;
    ics.pulse.pulse_offset[0] = 0;
    ics.pulse.pulse_amp[0] = 3;
    ics.pulse.pulse_offset[1] = 1;
    ics.pulse.pulse_amp[1] = 2;
    std::vector<int16_t> spectrum(1024, 0);
    spectrum[5] = 4;
    ASSERT_EQ(aacdlib_pulse_apply(&ics, spectrum.data(), 1024), 0);
    EXPECT_EQ(spectrum[4], -3);  // a zero value becomes negative
    EXPECT_EQ(spectrum[5], 6);
    ics.pulse.pulse_start_sfb = 48;  // line 928
    ics.pulse.pulse_offset[0] = 31;
    ics.pulse.pulse_offset[1] = 31;
    ics.pulse.number_pulse = 3;
    ics.pulse.pulse_offset[2] = 31;
    ics.pulse.pulse_offset[3] = 31;
    std::fill(spectrum.begin(), spectrum.end(), 0);
    // The pulses land on 928 + 31 = 959, then 990, 1021 and 1052. The last is beyond 1024 lines
    // and gives error 15, but there is no rollback of those before it.
    EXPECT_EQ(aacdlib_pulse_apply(&ics, spectrum.data(), 1024), 15);
    EXPECT_EQ(spectrum[959], -3);  // earlier pulses stay applied
    EXPECT_EQ(spectrum[990], -2);
}

}  // namespace
