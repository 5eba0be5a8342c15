// MSB-first bit writer of the encoder core over a caller-owned byte ring, with
// read-back; the SBR writer appends its payloads through it too.
// A copy of the record by value shares the array and keeps its own positions.
#pragma once
#include <cstdint>

struct aac_core_bit_buffer {
    uint8_t* start;
    uint8_t* last;        // inclusive
    uint8_t* read_pos;
    uint8_t* write_pos;
    int32_t read_bit;     // 7 = most significant bit of read_pos
    int32_t write_bit;
    int32_t bit_count;    // bits written minus bits read
    int32_t capacity_bits;
};

aac_core_bit_buffer* aac_core_bitbuf_init(aac_core_bit_buffer* buf, uint8_t* array, int32_t length);
aac_core_bit_buffer* aac_core_bitbuf_reset(aac_core_bit_buffer* buf, uint8_t* array, int32_t length);
void aac_core_bitbuf_release(aac_core_bit_buffer** handle);
void aac_core_bitbuf_copy(const aac_core_bit_buffer* source, aac_core_bit_buffer* destination);
int32_t aac_core_bitbuf_bit_count(const aac_core_bit_buffer* buf);
uint32_t aac_core_bitbuf_read(aac_core_bit_buffer* buf, uint8_t n);
uint8_t aac_core_bitbuf_write(aac_core_bit_buffer* buf, uint32_t value, uint8_t n);

// n <= 32 bits into the (at most five) bytes from write_pos, merged in one
// 40-bit window; those bytes must lie before the end of the ring.
inline void aac_core_bitbuf_merge(aac_core_bit_buffer* buf, uint32_t value, int n) {
    uint8_t* p = buf->write_pos;
    const int total = 7 - buf->write_bit + n;   // bits from the top of the current byte
    const uint64_t mask = ((uint64_t{1} << n) - 1) << (40 - total);
    uint64_t w = 0;
    for (int k = 0; k < 5; ++k) w = (w << 8) | p[k];
    w = (w & ~mask) | ((static_cast<uint64_t>(value) << (40 - total)) & mask);
    for (int k = 0; k < 5; ++k) p[k] = static_cast<uint8_t>(w >> (32 - 8 * k));
    buf->write_pos = p + total / 8;
    buf->write_bit = 7 - total % 8;
}

// aac_core_bitbuf_write with its common case, away from the ring's end, inline.
inline uint8_t aac_core_bitbuf_put(aac_core_bit_buffer* buf, uint32_t value, uint8_t n) {
    if (n <= 32 && buf->last - buf->write_pos >= 4) {
        buf->bit_count += n;
        aac_core_bitbuf_merge(buf, value, n);
        return n;
    }
    return aac_core_bitbuf_write(buf, value, n);
}
