// Segment registers of Huffman codeword reordering. The store is 128 bits wide
// so that saved bits put in front of a segment always fit.
#pragma once
#include <cstdint>

#include "os/uint128.h"

#include "bitreader.h"

struct aacdlib_ics;

struct aacdlib_segment {
    os::uint128 bits;  // valid bits are the low `count`; the next bit is bit count - 1
    uint8_t count;
};

void aacdlib_segment_reverse(aacdlib_segment* s);
void aacdlib_segment_prepend(aacdlib_segment* s, const aacdlib_segment* saved);
void aacdlib_segment_fill(aacdlib_segment* s, unsigned n, aacdlib_bitreader* r);
// Decodes one codeword with its sign and escape bits; bits left, or -1 when it does not fit.
int aacdlib_huffman_segment_codeword(uint8_t book, aacdlib_segment* s, int16_t* values, int* n_values);
bool aacdlib_hcr_in_class(uint8_t cls, uint8_t book);
// Visits the codewords of a channel in priority order with the first spectral line of each.
void aacdlib_hcr_enumerate(const aacdlib_ics* ics, bool virtual_books, uint16_t frame_length,
                           void (*visit)(void* ctx, uint8_t book, uint16_t position, uint8_t step), void* ctx);
