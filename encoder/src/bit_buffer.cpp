/*
 * Keeps separate read and write positions in one byte ring, each a byte pointer plus a bit index
 * counting down from 7. Writes advance one position and raise bit_count, reads advance the other
 * and lower it. Neither compares bit_count with the capacity, so callers must keep the two in
 * balance.
 */
#include "aac_core_bit_buffer.h"

#include <cstring>

namespace {

uint8_t* next_byte(const aac_core_bit_buffer* buf, uint8_t* p) { return p == buf->last ? buf->start : p + 1; }

}  // namespace

aac_core_bit_buffer* aac_core_bitbuf_init(aac_core_bit_buffer* buf, uint8_t* array, int32_t length) {
    aac_core_bitbuf_reset(buf, array, length);
    buf->capacity_bits = length * 8;
    return buf;
}

// Empties the ring but leaves capacity_bits alone; only init sets it.
aac_core_bit_buffer* aac_core_bitbuf_reset(aac_core_bit_buffer* buf, uint8_t* array, int32_t length) {
    buf->start = array;
    buf->last = array + length - 1;
    buf->read_pos = array;
    buf->write_pos = array;
    buf->read_bit = 7;
    buf->write_bit = 7;
    buf->bit_count = 0;
    return buf;
}

// Clears the caller's pointer only; the record and its array remain the caller's to free.
void aac_core_bitbuf_release(aac_core_bit_buffer** handle) {
    if (handle) *handle = nullptr;
}

// The destination needs its own array, at least as long as the source's. Positions are carried
// over as offsets, while its last and capacity_bits stay unchanged.
void aac_core_bitbuf_copy(const aac_core_bit_buffer* source, aac_core_bit_buffer* destination) {
    std::memcpy(destination->start, source->start, static_cast<size_t>(source->last - source->start + 1));
    destination->read_pos = destination->start + (source->read_pos - source->start);
    destination->write_pos = destination->start + (source->write_pos - source->start);
    destination->read_bit = source->read_bit;
    destination->write_bit = source->write_bit;
    destination->bit_count = source->bit_count;
}

int32_t aac_core_bitbuf_bit_count(const aac_core_bit_buffer* buf) { return buf->bit_count; }

uint32_t aac_core_bitbuf_read(aac_core_bit_buffer* buf, uint8_t n) {
    // With at most 24 bits a read touches four bytes at worst, which is what acc can hold.
    if (n > 24) return 0;
    buf->bit_count -= n;
    buf->read_bit -= n;
    uint32_t acc = *buf->read_pos;
    // From read_bit 2, n = 5 gives -3, then 5 in the next byte; shifting by 6 leaves the five bits
    // wanted.
    while (buf->read_bit < 0) {
        buf->read_bit += 8;
        buf->read_pos = next_byte(buf, buf->read_pos);
        acc = (acc << 8) | *buf->read_pos;
    }
    const uint32_t mask = n >= 32 ? 0xffffffffu : ((1u << n) - 1u);
    return (acc >> (buf->read_bit + 1)) & mask;
}

uint8_t aac_core_bitbuf_write(aac_core_bit_buffer* buf, uint32_t value, uint8_t n) {
    if (n > 32) n = 32;
    buf->bit_count += n;
    if (buf->last - buf->write_pos >= 4) {
        aac_core_bitbuf_merge(buf, value, n);
        return n;
    }
    // Near the end of the ring the value goes out byte by byte, so that next_byte can wrap.
    int d = n;
    while (d > 0) {
        const int c = d < buf->write_bit + 1 ? d : buf->write_bit + 1;
        const int low = buf->write_bit - c + 1;               // lowest bit position covered in the byte
        const uint32_t field = (value >> (d - c)) & ((1u << c) - 1u);
        const uint8_t mask = static_cast<uint8_t>(((1u << c) - 1u) << low);
        *buf->write_pos = static_cast<uint8_t>((*buf->write_pos & ~mask) | (field << low));
        buf->write_bit -= c;
        if (buf->write_bit < 0) {
            buf->write_bit += 8;
            buf->write_pos = next_byte(buf, buf->write_pos);
        }
        d -= c;
    }
    return n;
}
