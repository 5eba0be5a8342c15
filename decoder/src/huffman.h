// Codeword decoding from a left-aligned bit window, shared with the reordered
// spectral data decoder.
#pragma once
#include <cstdint>

// Decodes one codeword of a spectrum book (1..11) from the top bits of the
// window; values receives 4 or 2 magnitudes or signed values (no sign bits or
// escapes applied). Returns the codeword length, or -1.
int aacdlib_huffman_decode_symbol(uint8_t book, uint32_t left_aligned_bits, int16_t* values, int* n_values);
bool aacdlib_huffman_unsigned(uint8_t book);
