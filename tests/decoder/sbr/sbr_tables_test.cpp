// Frequency band tables, time borders and codebooks.
#include <gtest/gtest.h>

#include <aac_tables/aac_tables.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "he_stream.h"
#include "sbr/sbr_decoder.h"
#include "sbr/sbr_internal.h"

namespace {

// A stateless functor, so the smart pointer hands the decoder to the library's own destroy
// function instead of delete. The early returns taken by ASSERT macros and by the tests themselves
// therefore still release it.
struct sbr_deleter {
    void operator()(aacdlib_sbr_decoder* s) const { aacdlib_sbr_destroy(s); }
};
using sbr_ptr = std::unique_ptr<aacdlib_sbr_decoder, sbr_deleter>;

// The callers below leave element at 0 and vary only the rate, which is the input the band tables
// depend on here.
sbr_ptr make(uint32_t rate, uint8_t element = 0) { return sbr_ptr(aacdlib_sbr_create(1024, element, rate, 0)); }

}  // namespace

TEST(SbrFrequencyTables, StartAndStopChannels) {
    EXPECT_EQ(aacdlib_sbr_start_channel(5, 1, 44100), 14);
    EXPECT_EQ(aacdlib_sbr_stop_channel(9, 44100, 14), 47);
    // Stop indices 14 and 15 follow the start channel instead of the offset table: twice and three
    // times the start, capped at the 64 QMF channels. So 2 * 33 = 66 becomes 64, 3 * 21 = 63
    // stays, and 3 * 22 = 66 becomes 64.
    EXPECT_EQ(aacdlib_sbr_stop_channel(14, 44100, 33), 64);
    EXPECT_EQ(aacdlib_sbr_stop_channel(15, 44100, 21), 63);
    EXPECT_EQ(aacdlib_sbr_stop_channel(15, 44100, 22), 64);
    // stop offsets at 44100 Hz are 0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 32, 36, 41 above stopMin 23
    const int offsets[14] = {0, 2, 4, 6, 8, 11, 14, 17, 20, 24, 28, 32, 36, 41};
    // Start channel 10 is far from any expected value, so a result derived from it (20 or 30)
    // would not pass for 23 plus an offset, except where they happen to meet. Index 9 gives 23 +
    // 24 = 47, the value also expected above.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(aacdlib_sbr_stop_channel(uint8_t(i), 44100, 10), 23 + offsets[i]) << i;
    // index 9 (12 kHz) has no offsets at all
    for (int i = 0; i < 14; ++i) EXPECT_EQ(aacdlib_sbr_stop_channel(uint8_t(i), 12000, 10), 64) << i;
}

TEST(SbrFrequencyTables, SpanLimitDependsOnRate) {
    // find a start/stop pair with k2 - k0 = 33 at 44100 and at 48000 Hz
    for (uint32_t rate : {44100u, 48000u}) {
        bool found = false;
        for (int st = 0; st < 16 && !found; ++st)
            for (int sp = 0; sp < 14 && !found; ++sp) {
                const int k0 = aacdlib_sbr_start_channel(uint8_t(st), 1, rate);
                // Only a span of exactly 33 channels tells the two rates apart: 44100 Hz must
                // accept it and 48000 Hz must reject it. Other pairs are skipped, and found ends
                // both loops after the first hit.
                if (aacdlib_sbr_stop_channel(uint8_t(sp), rate, uint8_t(k0)) - k0 != 33) continue;
                found = true;
                auto s = make(rate);
                const uint8_t r = aacdlib_sbr_calc_tables(s.get(), uint8_t(st), uint8_t(sp), 1, 0, 1, 0);
                EXPECT_EQ(r, rate == 48000 ? 1 : 0) << rate;
            }
        // Without this check the test would pass silently if no start/stop pair had the wanted
        // span.
        EXPECT_TRUE(found) << rate;
    }
}

TEST(SbrFrequencyTables, DerivedTablesOfAnOddHighBandCount) {
    // linear scale without alter_scale: N_master = (k2 - k0) rounded down to even
    auto s = make(44100);
    // Start 5 and stop 9 at 44100 Hz are channels 14 and 47 according to the first test, a span of
    // 33, so the master table has 32 bands.
    ASSERT_EQ(aacdlib_sbr_calc_tables(s.get(), 5, 9, 1, 0, 0, 0), 0);
    const int n_master = s->N_master;
    // The crossover drops bands from the bottom of the master table, so stepping it changes the
    // parity of N_high. With 32 master bands, crossover 1 leaves 31. The limit of 8 is the range
    // of the 3-bit header field.
    for (int xover = 0; xover < 8 && xover < n_master; ++xover) {
        ASSERT_EQ(aacdlib_sbr_calc_tables(s.get(), 5, 9, 1, 0, 0, uint8_t(xover)), 0);
        if (s->N_high % 2 == 0) continue;
        // The low table takes the larger half of an odd count: 31 high bands give 31 - 15 = 16 low
        // bands.
        EXPECT_EQ(s->N_low, s->N_high - s->N_high / 2);
        EXPECT_EQ(s->f_table_res[0][0], s->f_table_res[1][0]);
        // With an odd count the first low band covers a single high band and each later one covers
        // two. For 31 high bands, k = 16 reads high border 31, so both tables end on the same
        // channel.
        for (int k = 1; k <= s->N_low; ++k) EXPECT_EQ(s->f_table_res[0][k], s->f_table_res[1][2 * k - 1]);
        return;
    }
    FAIL() << "no odd N_high found";
}

TEST(SbrFrequencyTables, CrossoverLimits) {
    // a crossover at N_master, and a crossover that puts kx above 32, both fail
    // and leave the last good tables in use
    bool small_master = false, high_kx = false;
    for (int st = 0; st < 16; ++st)
        for (int sp = 0; sp < 16; ++sp)
            for (int scale = 0; scale < 4; ++scale) {
                // A fresh decoder for each header means the last good tables can only be those of
                // the crossover 0 call on the next line. Headers that fail even with crossover 0
                // are skipped.
                auto s = make(32000);
                if (aacdlib_sbr_calc_tables(s.get(), uint8_t(st), uint8_t(sp), 1, uint8_t(scale), 1, 0)) continue;
                // These are copies by value, taken before the rejected calls, so the later
                // comparisons are against the state the good call left.
                const uint8_t kx = s->kx, m = s->M;
                const int n_master = s->N_master;
                // The crossover field reaches at most 7, so a crossover equal to N_master can
                // occur only when the master table is this short.
                if (n_master <= 7) {
                    small_master = true;
                    EXPECT_EQ(aacdlib_sbr_calc_tables(s.get(), uint8_t(st), uint8_t(sp), 1, uint8_t(scale), 1,
                                                      uint8_t(n_master)), 1);
                    EXPECT_EQ(s->kx, kx);
                    EXPECT_EQ(s->M, m);
                }
                for (int x = 1; x < 8 && x < n_master; ++x)
                    if (s->f_master[x] > 32) {
                        // f_master[x] is the channel where the SBR range would begin with
                        // crossover x. Borders ascend, so the first one above 32 is enough and the
                        // loop stops there.
                        high_kx = true;
                        EXPECT_EQ(aacdlib_sbr_calc_tables(s.get(), uint8_t(st), uint8_t(sp), 1, uint8_t(scale), 1,
                                                          uint8_t(x)), 1);
                        EXPECT_EQ(s->kx, kx);
                        break;
                    }
            }
    // Both flags must be set, or the sweep never reached one of the two failure cases and proved
    // nothing about it.
    EXPECT_TRUE(small_master);
    EXPECT_TRUE(high_kx);
}

// Every header at every SBR rate either fails, leaving the previous tables
// untouched, or yields tables that keep all indices inside the fixed arrays.
TEST(SbrFrequencyTables, ExhaustiveHeaderSweep) {
    int good = 0, bad = 0;
    for (uint32_t rate : {16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 64000u, 96000u}) {
        // The decoder is shared by all headers of one rate, so a failing header usually follows a
        // good one and has real tables to preserve.
        auto s = make(rate);
        for (int st = 0; st < 16; ++st)
            for (int sp = 0; sp < 16; ++sp)
                for (int scale = 0; scale < 4; ++scale)
                    for (int alter = 0; alter < 2; ++alter)
                        for (int xover = 0; xover < 8; xover += 3)
                            for (int nb = 0; nb < 4; nb += 3) {
                                s->bs_noise_bands = uint8_t(nb);
                                // The snapshot is taken after bs_noise_bands is set and serves
                                // only for comparison. It is never passed to aacdlib_sbr_destroy;
                                // s remains the owner.
                                aacdlib_sbr_decoder before = *s;
                                if (aacdlib_sbr_calc_tables(s.get(), uint8_t(st), uint8_t(sp), 1, uint8_t(scale),
                                                            uint8_t(alter), uint8_t(xover))) {
                                    ++bad;
                                    ASSERT_EQ(s->kx, before.kx);
                                    ASSERT_EQ(s->M, before.M);
                                    ASSERT_EQ(s->N_master, before.N_master);
                                    ASSERT_EQ(0, std::memcmp(s->f_table_res, before.f_table_res, sizeof s->f_table_res));
                                    continue;
                                }
                                ++good;
                                ASSERT_LE(s->kx, 32);
                                ASSERT_LE(s->kx + s->M, 64);
                                ASSERT_LE(s->M, 49);
                                ASSERT_GE(s->N_Q, 1);
                                ASSERT_LE(s->N_Q, 5);
                                for (int i = 0; i < s->N_master; ++i) ASSERT_LT(s->f_master[i], s->f_master[i + 1]);
                                for (int i = 0; i < s->N_low; ++i) ASSERT_LT(s->f_table_res[0][i], s->f_table_res[0][i + 1]);
                                // The top border of the low table must be the end of the SBR
                                // range, whatever the parity of the high band count.
                                ASSERT_EQ(s->f_table_res[0][s->N_low], s->kx + s->M);
                                // Noise borders may repeat, unlike the master and low tables
                                // above, which must rise strictly.
                                for (int i = 0; i < s->N_Q; ++i)
                                    ASSERT_LE(s->f_table_noise[i], s->f_table_noise[i + 1]);
                                // The lookup is indexed by absolute QMF channel, not by an offset
                                // from kx, and must name an existing noise band.
                                for (int k = s->kx; k < s->kx + s->M; ++k) ASSERT_LT(s->noise_band_of_k[k], s->N_Q);
                                s->reset = 1;
                                // A header can give good band tables and still have no valid patch
                                // layout. The patch and limiter checks apply only when this call
                                // succeeds, since the limiter tables are built after the patches.
                                if (aacdlib_sbr_patches(s.get()) == 0) {
                                    ASSERT_LE(s->num_patches, 5);
                                    int total = 0;
                                    for (int p = 0; p < s->num_patches; ++p) {
                                        // Patches copy from the channels below kx, so a source
                                        // range must end there at the latest.
                                        ASSERT_LE(s->patch_start_subband[p] + s->patch_num_subbands[p], s->kx);
                                        total += s->patch_num_subbands[p];
                                    }
                                    ASSERT_LE(total, s->M);
                                    aacdlib_sbr_limiter_tables(s.get());
                                    for (int l = 0; l < 4; ++l) {
                                        // Limiter borders count from kx, so the bound is M and not
                                        // kx + M. N_L[l] is a number of bands, which makes it the
                                        // index of the last border.
                                        ASSERT_LE(s->f_table_lim[l][s->N_L[l]], s->M);
                                        for (int i = 0; i < s->N_L[l]; ++i)
                                            ASSERT_LE(s->f_table_lim[l][i], s->f_table_lim[l][i + 1]);
                                    }
                                }
                            }
    }
    // The loops visit 8 * 16 * 16 * 4 * 2 * 3 * 2 = 98304 headers. Both outcomes must be frequent,
    // so that neither branch goes nearly untested.
    EXPECT_GT(good, 1000);
    EXPECT_GT(bad, 1000);
}

TEST(SbrTimeBorders, FrameClassesAndRollback) {
    auto s = make(44100);
    s->L_E[0] = 4;
    s->frame_class[0] = SBR_FIXFIX;
    s->abs_bord_lead[0] = 0;
    s->abs_bord_trail[0] = 16;
    ASSERT_EQ(aacdlib_sbr_envelope_borders(s.get(), 0), 0);
    // Four equal envelopes over 16 time slots are 4 slots each. t_E counts in half slots, so the
    // borders are 0, 8, 16, 24, 32.
    const uint8_t fixfix4[5] = {0, 8, 16, 24, 32};
    EXPECT_EQ(0, std::memcmp(s->t_E[0], fixfix4, 5));
    // FIXVAR borders whose relative borders exceed the trailing border fail and keep t_E
    s->frame_class[0] = SBR_FIXVAR;
    s->L_E[0] = 3;
    s->abs_bord_trail[0] = 17;
    s->rel_bord[0][0] = 8;
    // Relative borders are subtracted from the trailing border, the first one nearest the end: 17
    // - 8 = 9, then 9 - 10 = -1, which lies before the frame and must fail.
    s->rel_bord[0][1] = 10;
    EXPECT_EQ(aacdlib_sbr_envelope_borders(s.get(), 0), 1);
    EXPECT_EQ(0, std::memcmp(s->t_E[0], fixfix4, 5));
    s->rel_bord[0][1] = 4;
    ASSERT_EQ(aacdlib_sbr_envelope_borders(s.get(), 0), 0);
    // With 4 in place of 10 the slots are 0, 5, 9, 17, and doubling gives these values.
    const uint8_t fixvar[4] = {0, 10, 18, 34};
    EXPECT_EQ(0, std::memcmp(s->t_E[0], fixvar, 4));
    // VARVAR whose leading and trailing parts cross is a grid error
    s->frame_class[0] = SBR_VARVAR;
    s->L_E[0] = 3;
    s->abs_bord_lead[0] = 2;
    s->abs_bord_trail[0] = 16;
    s->num_rel_0[0] = 1;
    s->num_rel_1[0] = 1;
    // The leading part runs forward, 2 + 8 = 10, and the trailing part backward, 16 - 8 = 8. Since
    // 10 lies after 8 the borders are out of order. With a trailing step of 4 the slots become 2,
    // 10, 12, 16.
    s->rel_bord_0[0][0] = 8;
    s->rel_bord_1[0][0] = 8;
    EXPECT_EQ(aacdlib_sbr_envelope_borders(s.get(), 0), 1);
    EXPECT_EQ(0, std::memcmp(s->t_E[0], fixvar, 4));
    s->rel_bord_1[0][0] = 4;
    ASSERT_EQ(aacdlib_sbr_envelope_borders(s.get(), 0), 0);
    const uint8_t varvar[4] = {4, 20, 24, 32};
    EXPECT_EQ(0, std::memcmp(s->t_E[0], varvar, 4));
}

TEST(SbrTimeBorders, MiddleBorderStaysInsideTheGrid) {
    auto s = make(44100);
    // FIXFIX takes half the envelope count. VARFIX takes 1 for pointer 0, the last inner border
    // for pointer 1 and pointer - 1 above that, so pointer 7 would give 6 and is held at L_E = 4.
    // FIXVAR and VARVAR use L_E + 1 - pointer above 1, so 3 + 1 - 7 = -3 is held at 0.
    struct row {
        uint8_t cls, le, pointer;
        int middle;
    } rows[] = {{SBR_FIXFIX, 4, 0, 2}, {SBR_VARFIX, 3, 0, 1}, {SBR_VARFIX, 3, 1, 2}, {SBR_VARFIX, 3, 3, 2},
                {SBR_VARFIX, 4, 7, 4}, {SBR_FIXVAR, 3, 0, 2}, {SBR_FIXVAR, 3, 2, 2}, {SBR_VARVAR, 3, 7, 0}};
    for (const auto& r : rows) {
        s->frame_class[0] = r.cls;
        s->L_E[0] = r.le;
        s->pointer[0] = r.pointer;
        EXPECT_EQ(aacdlib_sbr_middle_border(s.get(), 0), r.middle) << int(r.cls) << " " << int(r.pointer);
    }
}

// Every codeword of every SBR and PS codebook decodes to its own value, and
// the codes are complete prefix codes.
TEST(SbrCodebooks, EveryCodewordDecodes) {
    using namespace aac_tables;
    const sbr_codebook* books[] = {
        &sbr_huffman_t_env_1_5dB, &sbr_huffman_f_env_1_5dB, &sbr_huffman_t_env_bal_1_5dB, &sbr_huffman_f_env_bal_1_5dB,
        &sbr_huffman_t_env_3_0dB, &sbr_huffman_f_env_3_0dB, &sbr_huffman_t_env_bal_3_0dB, &sbr_huffman_f_env_bal_3_0dB,
        &sbr_huffman_t_noise_3_0dB, &sbr_huffman_t_noise_bal_3_0dB, &ps_huffman_iid_df, &ps_huffman_iid_dt,
        &ps_huffman_iid_fine_df, &ps_huffman_iid_fine_dt, &ps_huffman_icc_df, &ps_huffman_icc_dt, &ps_huffman_ipd_df,
        &ps_huffman_ipd_dt, &ps_huffman_opd_df, &ps_huffman_opd_dt};
    // Entries pair with books by position, so a change to one list needs the same change in the
    // other.
    const int counts[] = {121, 121, 49, 49, 63, 63, 25, 25, 63, 25, 29, 29, 61, 61, 15, 15, 8, 8, 8, 8};
    for (size_t b = 0; b < std::size(books); ++b) {
        const sbr_codebook& book = *books[b];
        EXPECT_EQ(book.book.count, counts[b]) << b;
        he_test::bit_writer w;
        double kraft = 0;
        for (int sym = 0; sym < book.book.count; ++sym) {
            // Table positions start at 0, and subtracting value_offset turns them into the signed
            // values that the decoder returns.
            w.put_symbol(book, sym - book.value_offset);
            // This is the Kraft sum. A complete prefix code reaches exactly 1, for example lengths
            // 1, 2, 2 give 0.5 + 0.25 + 0.25. A smaller sum would leave bit patterns that decode
            // to nothing.
            kraft += std::ldexp(1.0, -book.book.codewords[sym].length);
        }
        EXPECT_NEAR(kraft, 1.0, 1e-12) << b;
        aacdlib_bitreader r;
        aacdlib_bits_init(&r, w.bytes().data(), uint32_t(w.bytes().size()));
        for (int sym = 0; sym < book.book.count; ++sym)
            ASSERT_EQ(aacdlib_sbr_huff_decode(&r, book), sym - book.value_offset) << b;
        // Equal bit counts show that the decoder consumed each codeword in full and took nothing
        // beyond the last one.
        EXPECT_EQ(aacdlib_bits_processed(&r), w.bit_count());
        aacdlib_bits_free(&r);
    }
}
