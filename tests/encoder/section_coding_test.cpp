/*
 * Checks the section coder's bit counts against values worked out by hand or read from the
 * codebook tables. Most tests build a small spectrum with its band maxima, run the dynamic bit
 * count and then inspect the section data it filled in. Others call the per-band codebook count or
 * the static count directly. The last test takes its input from the random frame generator instead
 * and walks the resulting sections.
 */
#include <gtest/gtest.h>

#include <random>

#include "psy_output.h"
#include "random_frame.h"
#include "section_coding.h"

namespace {

// Fills both side-information tables on construction, so that a test can pass them straight to the
// bit counter.
struct tables {
    int32_t sl[52], ss[16];
    tables() { aac_core_side_info_tables(sl, ss); }
};

}  // namespace

// The tables are indexed by section length. The cost steps up where the length field needs another
// part: by 5 bits at 31 for long blocks, and by 3 bits at 7 and again at 14 for short ones.
TEST(SectionCoding, SideInfoTables) {
    tables t;
    EXPECT_EQ(t.sl[1], 9);
    EXPECT_EQ(t.sl[30], 9);
    EXPECT_EQ(t.sl[31], 14);
    EXPECT_EQ(t.sl[51], 14);
    EXPECT_EQ(t.ss[6], 7);
    EXPECT_EQ(t.ss[7], 10);
    EXPECT_EQ(t.ss[14], 13);
}

TEST(SectionCoding, EmptyAndSilentFrames) {
    tables t;
    random_channel rc;
    int32_t offsets[50];
    for (int b = 0; b <= 49; ++b) offsets[b] = swb_44100().long_offsets[b];
    aac_core_section_data sd{};
    // With no bands in use, nothing is counted and no section is made, even though the table
    // describes 49 bands.
    EXPECT_EQ(aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), rc.scalefactors.data(), nullptr, nullptr,
                                     nullptr, 0, 49, 0, 49, offsets, &sd, t.sl, t.ss),
              0);
    EXPECT_EQ(sd.section_count, 0);
    // Forty silent bands merge into one section. Its length is above 30, so it costs 14 bits, and
    // neither scalefactors nor spectrum add to that.
    EXPECT_EQ(aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), rc.scalefactors.data(), nullptr, nullptr,
                                     nullptr, 0, 49, 40, 49, offsets, &sd, t.sl, t.ss),
              14);
    ASSERT_EQ(sd.section_count, 1);
    EXPECT_EQ(sd.sections[0].length, 40);
    EXPECT_EQ(sd.spectral_bits, 0);
}

TEST(SectionCoding, BandBitTables) {
    aac_core_band_bit_table t;
    // a band with largest value 16 counts codebook 11 only, with the escape bits
    int16_t v[4] = {16, 0, 0, 0};
    aac_core_huff_bit_count(v, 4, 16, &t);
    for (int cb = 0; cb <= 10; ++cb) EXPECT_EQ(t.bits[cb], aac_core_invalid_bits) << cb;
    const auto& b11 = aac_tables::spectrum_codebooks[11].codewords;
    // The pair (16, 0) has index 17 * 16 + 0, and the second pair is (0, 0). One sign bit and five
    // escape bits are added for the single nonzero value.
    EXPECT_EQ(t.bits[11], b11[17 * 16].length + b11[0].length + 1 + 5);
    // largest value 2 leaves out books 1 and 2
    int16_t w[4] = {2, -1, 0, 0};
    aac_core_huff_bit_count(w, 4, 2, &t);
    EXPECT_EQ(t.bits[1], aac_core_invalid_bits);
    EXPECT_EQ(t.bits[2], aac_core_invalid_bits);
    const auto& b3 = aac_tables::spectrum_codebooks[3].codewords;
    // This book is indexed by magnitudes in base 3, so 2, 1, 0, 0 gives 27 * 2 + 9 = 63, and the
    // two nonzero values add a sign bit each.
    EXPECT_EQ(t.bits[3], b3[27 * 2 + 9].length + 2);
    const int16_t z[4] = {0, 0, 0, 0};
    aac_core_huff_bit_count(z, 4, 0, &t);
    EXPECT_EQ(t.bits[0], 0);
    // a largest value below the real one is not trusted
    aac_core_huff_bit_count(w, 4, 0, &t);
    EXPECT_EQ(t.bits[1], aac_core_invalid_bits);
    EXPECT_EQ(t.bits[0], aac_core_invalid_bits);
}

TEST(SectionCoding, CheapestCodebookAndTies) {
    // for every value pattern in -1..1 of one quad the chosen codebook is a cheapest one, the lowest on ties
    tables t;
    random_channel rc;
    int32_t offsets[2] = {0, 4};
    for (int s = 0; s < 81; ++s) {
        // The four base-3 digits of s, each less one, run through all 81 patterns. For example, s
        // = 40 is all zero and s = 41 is 0, 0, 0, 1.
        int16_t q[4] = {static_cast<int16_t>(s / 27 - 1), static_cast<int16_t>(s / 9 % 3 - 1),
                        static_cast<int16_t>(s / 3 % 3 - 1), static_cast<int16_t>(s % 3 - 1)};
        int peak = 0;
        for (int i = 0; i < 4; ++i) {
            rc.quant[i] = q[i];
            peak = std::max(peak, std::abs(static_cast<int>(q[i])));
        }
        rc.max_values[0] = static_cast<uint16_t>(peak);
        aac_core_section_data sd{};
        // A single band has no neighbour to merge with, so only its own spectral bits can decide
        // the codebook.
        aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), nullptr, nullptr, nullptr, nullptr, 0, 1, 1, 1,
                               offsets, &sd, t.sl, t.ss);
        aac_core_band_bit_table bt;
        aac_core_huff_bit_count(q, 4, peak, &bt);
        int best = 0;
        // The strict comparison keeps the lowest book on a tie. It also relies on the invalid
        // marker being larger than any real count.
        for (int cb = 1; cb < 12; ++cb)
            if (bt.bits[cb] < bt.bits[best]) best = cb;
        EXPECT_EQ(sd.sections[0].codebook, best) << s;
        EXPECT_EQ(sd.spectral_bits, bt.bits[best]);
    }
}

TEST(SectionCoding, NoiseBandsAndGroups) {
    tables t;
    random_channel rc;
    int32_t offsets[50];
    for (int b = 0; b <= 49; ++b) offsets[b] = swb_44100().long_offsets[b];
    int noise[120] = {};
    // bands 3, 4 noise (one section), band 6 noise after a coded band
    noise[3] = noise[4] = noise[6] = 1;
    rc.scalefactors[3] = 100;
    rc.scalefactors[4] = 170;   // 70 above: counts the codeword of +60
    // One above the true value of band 4, not above the limited one: a reference of 160 would give
    // a difference of 11 instead of 1.
    rc.scalefactors[6] = 171;
    // Band 5 gets real content so that it separates the noise bands and is the only one with an
    // ordinary scalefactor.
    for (int i = offsets[5]; i < offsets[6]; ++i) rc.quant[i] = 1;
    rc.max_values[5] = 1;
    aac_core_section_data sd{};
    aac_core_dyn_bit_count(rc.quant.data(), rc.max_values.data(), rc.scalefactors.data(), noise, nullptr, nullptr, 0,
                           49, 8, 49, offsets, &sd, t.sl, t.ss);
    int noise_sections = 0;
    for (int i = 0; i < sd.section_count; ++i) {
        if (sd.sections[i].codebook != 13) continue;
        ++noise_sections;
        EXPECT_TRUE(sd.sections[i].start == 3 ? sd.sections[i].length == 2 : sd.sections[i].start == 6);
    }
    EXPECT_EQ(noise_sections, 2);
    const int sf60 = aac_core_scalefactor_codeword_bits(60);
    const int sf1 = aac_core_scalefactor_codeword_bits(1);
    // Noise bands are passed over here, although they come first.
    EXPECT_EQ(sd.first_scf_band, 5);
    // noise: 9 (first, whatever its value) + codeword(+60, limited) + codeword(+1); band 5: codeword(0)
    EXPECT_EQ(sd.scalefactor_bits, 9 + sf60 + sf1 + aac_core_scalefactor_codeword_bits(0));

    // three short groups: section starts continue across groups
    aac_core_section_data ssd{};
    random_channel z;
    int32_t so[43];
    // The offsets may stay at zero because only the first ten of the 14 bands in each group are in
    // use, and the last offset lies beyond them.
    for (int g = 0, k = 0; g < 3; ++g)
        for (int b = 0; b < 14; ++b) so[k++] = 0;
    so[42] = 1024;
    aac_core_dyn_bit_count(z.quant.data(), z.max_values.data(), z.scalefactors.data(), nullptr, nullptr, nullptr, 2,
                           42, 10, 14, so, &ssd, t.sl, t.ss);
    ASSERT_EQ(ssd.section_count, 3);
    // Starts count all 14 bands of a group, not just the ten in use, and a section does not run on
    // into the next group even when both are silent.
    EXPECT_EQ(ssd.sections[1].start, 14);
    EXPECT_EQ(ssd.sections[2].start, 28);
    EXPECT_EQ(ssd.side_info_bits, 3 * 10);
    EXPECT_EQ(ssd.group_count, 3);
}

TEST(SectionCoding, StaticBits) {
    aac_core_psy_out_block psy{};
    auto& a = psy.channel[0];
    auto& b = psy.channel[1];
    a.window_sequence = b.window_sequence = 0;
    EXPECT_EQ(aac_core_static_bits(&a, 0, 1), 29);
    a.window_sequence = b.window_sequence = 2;
    a.band_count = 3 * 14;
    a.bands_per_group = 14;
    a.max_band = 12;
    EXPECT_EQ(aac_core_static_bits(&a, 2, 2), 47);
    // Mask mode 1 sends one flag for each used band in each group, 3 * 12 = 36 bits more than mode
    // 2.
    EXPECT_EQ(aac_core_static_bits(&a, 1, 2), 47 + 3 * 12);
    EXPECT_EQ(aac_core_static_bits(&a, 0, 3), 0);
    b.tns.n_filt[3] = 1;   // second channel's TNS counts with its own block type
    b.tns.order[3] = 0;
    // Seven windows without a filter cost one bit each, and window 3 costs 9 even though order 0
    // brings no coefficients.
    EXPECT_EQ(aac_core_static_bits(&a, 0, 2), 47 + 7 * 1 + 9);
}

TEST(SectionCoding, ScalefactorDifferencesStayInRange) {
    // with values in 0..60 every difference that the writer sends lies in -60..60
    std::mt19937 rng(99);
    for (int i = 0; i < 300; ++i) {
        random_frame f;
        // Without tools there are no noise or intensity bands, so all scalefactors come from the
        // generator's limited walk. The fixed seed makes a failure repeatable.
        make_random_frame(f, rng, 1, -1, false);
        const auto& sd = f.qc[0].section_data;
        int p = f.ch[0].scalefactors[sd.first_scf_band];
        for (int s = 0; s < sd.section_count; ++s) {
            const auto& sec = sd.sections[s];
            if (sec.codebook < 1 || sec.codebook > 12) continue;
            for (int b = sec.start; b < sec.start + sec.length; ++b) {
                // Silent bands inside a coded section leave p alone, so the next difference is
                // taken from the last band that had content.
                if (f.ch[0].max_values[b] == 0) continue;
                const int d = p - f.ch[0].scalefactors[b];
                ASSERT_GE(d, -60);
                ASSERT_LE(d, 60);
                p = f.ch[0].scalefactors[b];
            }
        }
    }
}
