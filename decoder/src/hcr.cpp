// Huffman codeword reordering (error-resilient spectral data).
#include "decoder_internal.h"

uint8_t aacdlib_hcr_decode(aacdlib_decoder*, aacdlib_ics*, aacdlib_bitreader*, int16_t*) { return 10; }
