// MSB-first bit writer over a caller-owned byte ring, with read-back.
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
