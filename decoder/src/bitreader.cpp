/*
 * Sets up and closes the reader whose bit access is inline in the header, and adds byte alignment,
 * the position and bulk reads on top of it.
 */
#include "bitreader.h"

#include <cstring>
#include <new>

void aacdlib_bits_init(aacdlib_bitreader* r, const uint8_t* bytes, uint32_t count) {
    std::memset(r, 0, sizeof *r);
    if (count == 0 || bytes == nullptr) {
        r->overrun = 1;
        r->at_end = 1;
        return;
    }
    r->size = count;
    r->start = bytes;
    r->word_a = aacdlib_bits_load(r, 0);
    r->word_b = aacdlib_bits_load(r, 4);
    r->next_word = 8;
    r->bits_left = 32;
}

void aacdlib_bits_free(aacdlib_bitreader* r) { r->start = nullptr; }

uint8_t aacdlib_bits_byte_align(aacdlib_bitreader* r) {
    const uint8_t rem = uint8_t(r->bits_left % 8);
    if (!r->overrun && rem) aacdlib_bits_skip(r, rem);
    return rem;
}

uint32_t aacdlib_bits_processed(const aacdlib_bitreader* r) {
    // The window is loaded two words ahead: a fresh reader gives 64 - 32 - 32 = 0, and after 5
    // bits, with 27 left, 5.
    return 8 * r->next_word - 32 - r->bits_left;
}

uint8_t* aacdlib_bits_read_array(aacdlib_bitreader* r, uint32_t n) {
    uint8_t* a = new (std::nothrow) uint8_t[n / 8 + 1];
    if (!a) return nullptr;
    for (uint32_t i = 0; i < n / 8; ++i) a[i] = uint8_t(aacdlib_bits_get(r, 8));
    const uint32_t rem = n % 8;
    a[n / 8] = rem ? uint8_t(aacdlib_bits_get(r, rem) << (8 - rem)) : 0;
    return a;
}
