// Integrity of the generated standard tables: every codebook decodes each of
// its own codewords back to its symbol through the tree, and the band tables
// have the sizes decoders rely on.
#include <gtest/gtest.h>

#include "aac_tables/aac_tables.h"
#include "mpa_tables/mpa_tables.h"

namespace {

// Replays each codeword against the tree from its most significant bit, starting at node 0. A
// child value above zero is the next node's index; a negative one is a leaf holding -(symbol + 1),
// so -1 means symbol 0 and -61 means symbol 60. The ASSERT macros return from this helper only, so
// the calling test still goes on to its next book.
template <class Book>
void expect_tree_decodes_every_codeword(const Book& b) {
    for (unsigned s = 0; s < b.count; ++s) {
        const auto& cw = b.codewords[s];
        int node = 0;
        // Stays -1 if the bits run out on an inner node or the length is zero, which fails the
        // final comparison.
        int symbol = -1;
        for (int i = cw.length - 1; i >= 0; --i) {
            int next = b.tree[node][(cw.code >> i) & 1];
            if (next < 0) {
                // A leaf must use up the last bit; otherwise a shorter codeword would be a prefix
                // of this one.
                ASSERT_EQ(i, 0) << "leaf reached early for symbol " << s;
                symbol = -next - 1;
            } else {
                // The root is never a child, so zero is invalid here. Both bounds must hold before
                // the value indexes the tree on the next pass.
                ASSERT_GT(next, 0);
                ASSERT_LT(next, b.tree_nodes);
                node = next;
            }
        }
        EXPECT_EQ(symbol, static_cast<int>(s));
    }
}

TEST(AacTables, CodebooksDecodeTheirOwnCodewords) {
    expect_tree_decodes_every_codeword(aac_tables::scalefactor_codebook);
    EXPECT_EQ(aac_tables::scalefactor_codebook.count, 121);
    EXPECT_EQ(aac_tables::scalefactor_codebook.codewords[60].length, 1);  // difference 0
    // Starts at 1 because AAC codebook 0 marks all-zero bands and has no codewords.
    for (int b = 1; b <= 11; ++b) expect_tree_decodes_every_codeword(aac_tables::spectrum_codebooks[b]);
    // 17 * 17 pairs: each magnitude runs from 0 to 16, with 16 as the escape.
    EXPECT_EQ(aac_tables::spectrum_codebooks[11].count, 289);
    for (auto* b : {&aac_tables::sbr_huffman_t_env_1_5dB, &aac_tables::sbr_huffman_f_env_3_0dB,
                    &aac_tables::sbr_huffman_t_noise_bal_3_0dB, &aac_tables::ps_huffman_iid_fine_dt,
                    &aac_tables::ps_huffman_icc_df, &aac_tables::ps_huffman_opd_dt})
        expect_tree_decodes_every_codeword(b->book);
    EXPECT_EQ(aac_tables::sbr_huffman_t_env_1_5dB.value_offset, 60);
    EXPECT_EQ(aac_tables::ps_huffman_iid_df.value_offset, 14);
}

TEST(AacTables, ScalefactorBands) {
    struct Case { int sf; unsigned rate; int num_long; int num_short; };
    const Case cases[] = {{0, 96000, 41, 12}, {3, 48000, 49, 14}, {4, 44100, 49, 14},
                          {5, 32000, 51, 14}, {7, 22050, 47, 15}, {11, 8000, 40, 15}};
    for (const auto& c : cases) {
        const auto& t = aac_tables::swb_tables[c.sf];
        EXPECT_EQ(t.sample_rate, c.rate);
        EXPECT_EQ(t.num_swb_long, c.num_long) << c.rate;
        EXPECT_EQ(t.num_swb_short, c.num_short) << c.rate;
        // Offsets carry one entry more than there are bands: with 49 long bands, index 49 holds
        // the end of the last one.
        EXPECT_EQ(t.long_offsets[t.num_swb_long], 1024);
        EXPECT_EQ(t.short_offsets[t.num_swb_short], 128);
    }
}

TEST(AacTables, QmfWindowAndNoise) {
    EXPECT_NEAR(aac_tables::sbr_qmf_window[1], -0.0005525286, 1e-9);
    EXPECT_EQ(aac_tables::sbr_qmf_window[0], 0.0);
    // The tolerance demands double precision; rounding to float could be off by about 1e-8.
    EXPECT_NEAR(aac_tables::sbr_noise_table[0][0], -0.99948153278296, 1e-14);
    float sum = 0;
    for (unsigned i = 0; i < aac_tables::ps_map_20_to_34_rows; ++i) sum += aac_tables::ps_map_20_to_34[i].weight;
    EXPECT_FLOAT_EQ(sum, 34.0f);
}

TEST(MpaTables, HuffmanAndBands) {
    for (int t = 0; t < 32; ++t) {
        const auto& bv = mpa_tables::mp3_big_value_tables[t];
        // These table numbers have no codebook, so they must be skipped before the pointer is
        // dereferenced.
        if (t == 0 || t == 4 || t == 14) {
            EXPECT_EQ(bv.book, nullptr);
            continue;
        }
        ASSERT_NE(bv.book, nullptr) << t;
        // One codeword covers an (x, y) pair, hence the square.
        EXPECT_EQ(bv.book->count, bv.xy_size * bv.xy_size);
        expect_tree_decodes_every_codeword(*bv.book);
    }
    EXPECT_EQ(mpa_tables::mp3_big_value_tables[23].linbits, 13);
    expect_tree_decodes_every_codeword(mpa_tables::mp3_count1_table_a);
    expect_tree_decodes_every_codeword(mpa_tables::mp3_count1_table_b);
    EXPECT_EQ(mpa_tables::mp3_sfb_boundaries[0].sample_rate, 44100u);
    EXPECT_EQ(mpa_tables::mp3_sfb_boundaries[8].long_lines[22], 576);
    EXPECT_EQ(mpa_tables::mp2_allocation_tables[0].sblimit, 27);
    EXPECT_EQ(mpa_tables::mp2_allocation_tables[4].sblimit, 30);
    // Entries are integers scaled by 65536, so the comparison can be exact.
    EXPECT_EQ(mpa_tables::mpa_synthesis_window_x65536[1], -1);
}

}  // namespace
