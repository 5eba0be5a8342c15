/*
 * Copies codeword lengths out of the shared codebooks into one static table on the first request;
 * later calls return the same object.
 */
#include "huffman_lengths.h"

#include "aac_tables/aac_tables.h"

namespace {

void pair_up(uint32_t* out, int odd, int even, int count) {
    const auto& a = aac_tables::spectrum_codebooks[odd];
    const auto& b = aac_tables::spectrum_codebooks[even];
    // Lengths 3 and 5 pack to 0x00030005. One addition then sums both codebooks, as long as the
    // low total stays below 65536.
    for (int i = 0; i < count; ++i)
        out[i] = (static_cast<uint32_t>(a.codewords[i].length) << 16) | b.codewords[i].length;
}

aac_core_huffman_lengths build() {
    aac_core_huffman_lengths t{};
    pair_up(t.pair_1_2, 1, 2, 81);
    pair_up(t.pair_3_4, 3, 4, 81);
    pair_up(t.pair_5_6, 5, 6, 81);
    pair_up(t.pair_7_8, 7, 8, 64);
    pair_up(t.pair_9_10, 9, 10, 169);
    for (int i = 0; i < 289; ++i) t.book_11[i] = aac_tables::spectrum_codebooks[11].codewords[i].length;
    return t;
}

}  // namespace

const aac_core_huffman_lengths& aac_core_huffman_length_tables() {
    static const aac_core_huffman_lengths tables = build();
    return tables;
}
