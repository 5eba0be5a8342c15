// MSB-first bit readers: one bounded by the data (reads past the end give
// zero bits), one over the bit reservoir ring (indices wrap at its size;
// reads past the main data the ring holds give zero bits too).
#pragma once
#include <cstdint>

#include "state.h"

class bounded_bit_reader {
public:
    bounded_bit_reader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    uint32_t read(unsigned n) {  // n <= 24
        if (n == 0) return 0;
        uint32_t value = 0;
        const uint64_t byte = bit_ >> 3;
        unsigned offset = bit_ & 7;
        if (byte + 4 <= length_) {
            // Away from the end, as Layers I and II read every sample: no bounds per byte.
            const uint8_t* p = data_ + byte;
            value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        } else {
            for (unsigned i = 0; i < 4; ++i) value = (value << 8) | byte_at(byte + i);
        }
        bit_ += n;
        return (value << offset) >> (32 - n);
    }
    uint64_t position() const { return bit_; }
    void skip(unsigned n) { bit_ += n; }

private:
    uint32_t byte_at(uint64_t i) const { return i < length_ ? data_[i] : 0u; }
    const uint8_t* data_;
    uint32_t length_;
    uint64_t bit_ = 0;
};

class reservoir_reader {
public:
    // Starts `start_bit` bits after ring byte `base`; the `held` bytes from
    // `base` on are main data, the ring beyond them is left over from
    // earlier frames.
    reservoir_reader(const uint8_t* ring, uint32_t base, uint32_t start_bit, uint32_t held)
        : ring_(ring), base_(base), end_(base + held), next_(base + (start_bit >> 3)) {
        refill();
        skip(start_bit & 7);
    }
    // Peeks up to 32 bits.
    uint32_t peek(unsigned n) const { return n ? static_cast<uint32_t>(cache_ >> (64 - n)) : 0u; }
    void skip(unsigned n) {
        cache_ <<= n;
        bits_ -= static_cast<int>(n);
        if (bits_ < 32) refill();
    }
    uint32_t read(unsigned n) {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    uint32_t read_bit() { return read(1); }
    // Bits consumed since the ring byte given at construction: those loaded
    // less those still in the cache.
    uint32_t position() const { return (next_ - base_) * 8 - static_cast<uint32_t>(bits_); }

private:
    void refill() {
        // Whole bytes up to 57 or more bits: four at once away from the ring's end.
        const uint32_t at = next_ & reservoir_mask;
        if (bits_ <= 32 && at + 4 <= reservoir_size && next_ + 4 <= end_) {
            const uint8_t* p = ring_ + at;
            const uint64_t word = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
            cache_ |= word << (32 - bits_);
            next_ += 4;
            bits_ += 32;
        }
        while (bits_ <= 56) {
            const uint64_t byte = next_ < end_ ? ring_[next_ & reservoir_mask] : 0u;
            cache_ |= byte << (56 - bits_);
            ++next_;
            bits_ += 8;
        }
    }
    const uint8_t* ring_;
    uint32_t base_;
    uint32_t end_;
    uint32_t next_;
    uint64_t cache_ = 0;
    int bits_ = 0;
};
