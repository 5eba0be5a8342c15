// MSB-first bit reader with a two-word window. Reads past the input return
// zero padding (up to 12 bytes beyond it), then zeros; the flags report it.
#pragma once
#include <cstdint>
#include <cstring>

struct aacdlib_bitreader {
    uint32_t word_a;
    uint32_t word_b;
    uint32_t bits_left;
    uint32_t size;
    uint32_t bytes_used;
    uint8_t at_end;
    uint8_t overrun;
    // Byte offset of the next word to load into word_b. The caller's bytes are
    // read in place (no copy), so the cost does not grow with the input size.
    uint32_t next_word;
    const uint8_t* start;
};

void aacdlib_bits_init(aacdlib_bitreader* r, const uint8_t* bytes, uint32_t count);
void aacdlib_bits_free(aacdlib_bitreader* r);
uint8_t aacdlib_bits_byte_align(aacdlib_bitreader* r);
uint32_t aacdlib_bits_processed(const aacdlib_bitreader* r);
// New array of n/8 + 1 bytes (caller frees with delete[]); the last n%8 bits left-aligned.
uint8_t* aacdlib_bits_read_array(aacdlib_bitreader* r, uint32_t n);

// Big-endian word at byte offset `at`, with zeros beyond the input.
inline uint32_t aacdlib_bits_load(const aacdlib_bitreader* r, uint32_t at) {
    if (at + 4 <= r->size) {
        const uint8_t* p = r->start + at;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        w <<= 8;
        if (at + i < r->size) w |= r->start[at + i];
    }
    return w;
}

// Moves the window on by one word once n >= bits_left bits are consumed.
inline void aacdlib_bits_next_word(aacdlib_bitreader* r, uint32_t n) {
    r->word_a = r->word_b;
    if (r->at_end) {
        r->word_b = 0;
    } else {
        r->word_b = aacdlib_bits_load(r, r->next_word);
        r->next_word += 4;
    }
    r->bits_left += 32 - n;
    r->bytes_used += 4;
    if (r->bytes_used == r->size)
        r->at_end = 1;
    else if (r->bytes_used > r->size)
        r->overrun = 1;
}

inline uint32_t aacdlib_bits_show(const aacdlib_bitreader* r, uint32_t n) {
    if (r->bits_left >= n) {
        const uint32_t low = r->bits_left == 32 ? r->word_a : (r->word_a & ((1u << r->bits_left) - 1));
        return n == 32 ? low : (low >> (r->bits_left - n));
    }
    const uint32_t rest = n - r->bits_left;
    const uint32_t low = r->word_a & ((1u << r->bits_left) - 1);
    return (low << rest) | (r->word_b >> (32 - rest));
}

// The next 32 bits, left-aligned; the window always holds 1 to 32 unread bits of word_a.
inline uint32_t aacdlib_bits_show32(const aacdlib_bitreader* r) {
    const uint64_t both = (uint64_t(r->word_a) << 32) | r->word_b;
    return uint32_t((both << (32 - r->bits_left)) >> 32);
}

inline void aacdlib_bits_skip(aacdlib_bitreader* r, uint32_t n) {
    if (r->overrun) return;
    if (n < r->bits_left)
        r->bits_left -= n;
    else
        aacdlib_bits_next_word(r, n);
}

inline uint32_t aacdlib_bits_get(aacdlib_bitreader* r, uint32_t n) {
    if (n == 0 || r->at_end) return 0;
    const uint32_t v = aacdlib_bits_show(r, n);
    if (!r->overrun) aacdlib_bits_skip(r, n);
    return v;
}

inline uint32_t aacdlib_bits_get1(aacdlib_bitreader* r) { return aacdlib_bits_get(r, 1); }

// Reading by bit position, for loops that keep only a position in a register
// and load the input afresh for each step. aacdlib_bits_at: the 64 bits from
// position pos, where pos / 8 + 8 <= size. aacdlib_bits_room: whether no end
// flag is set and every load up to `bits` past pos lies inside the input.
// aacdlib_bits_seek: the reader set to pos, the state its own steps would
// leave there (room holds from an earlier position over the bits read since).
inline uint64_t aacdlib_bits_at(const aacdlib_bitreader* r, uint32_t pos) {
    uint64_t v;
    std::memcpy(&v, r->start + (pos >> 3), 8);
    return __builtin_bswap64(v) << (pos & 7);
}
inline bool aacdlib_bits_room(const aacdlib_bitreader* r, uint32_t pos, uint32_t bits) {
    return !r->at_end && !r->overrun && uint64_t(pos >> 3) + (bits >> 3) + 9 <= r->size;
}
// The positions where aacdlib_bits_room(r, pos, bits) holds are those below
// this one, for loops that test it at each step.
inline uint64_t aacdlib_bits_room_below(const aacdlib_bitreader* r, uint32_t bits) {
    const uint64_t need = uint64_t(bits >> 3) + 9;
    if (r->at_end || r->overrun || r->size < need) return 0;
    return (r->size - need + 1) * 8;
}
inline void aacdlib_bits_seek(aacdlib_bitreader* r, uint32_t pos) {
    const uint32_t q = pos >> 5;
    r->bits_left = 32 - (pos & 31);
    r->bytes_used = 4 * q;
    r->next_word = 4 * q + 8;
    r->word_a = aacdlib_bits_load(r, 4 * q);
    r->word_b = aacdlib_bits_load(r, 4 * q + 4);
}

// True once the reader has run past its input (every further read is padding or zero).
inline bool aacdlib_bits_exhausted(const aacdlib_bitreader* r) { return r->at_end || r->overrun; }
