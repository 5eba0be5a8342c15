// Codeword lengths of the spectral codebooks in the paired form that the bit
// counter adds two codebooks at a time with: the odd codebook in the high
// 16 bits, the even one in the low 16 bits. Built once from the shared tables.
#pragma once
#include <cstdint>

struct aac_core_huffman_lengths {
    uint32_t pair_1_2[81];
    uint32_t pair_3_4[81];
    uint32_t pair_5_6[81];
    uint32_t pair_7_8[64];
    uint32_t pair_9_10[169];
    uint32_t book_11[289];
};

const aac_core_huffman_lengths& aac_core_huffman_length_tables();
