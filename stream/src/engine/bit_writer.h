// MSB-first bit writer with a counting mode; every write is bounded and a
// write past the end sets one sticky flag instead of touching memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace stream_engine {

class BitWriter {
public:
    BitWriter() = default;  // counting only
    BitWriter(uint8_t* data, size_t bytes) : data_(data), capacityBits_(bytes * 8) {}
    void put(uint32_t value, int bits) {
        if (bits <= 0) return;
        if (!data_) {
            pos_ += bits;
            return;
        }
        if (pos_ + bits > capacityBits_) {
            overflow_ = true;
            pos_ += bits;
            return;
        }
        // Whole bytes at a time: the bits that fit the current byte, then
        // full bytes, then the rest.
        if (bits < 32) value &= (1u << bits) - 1u;
        while (bits > 0) {
            const size_t byte = pos_ >> 3;
            const int used = static_cast<int>(pos_ & 7);
            const int room = 8 - used;
            const int take = bits < room ? bits : room;
            const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1u);
            if (used == 0) data_[byte] = 0;
            data_[byte] |= static_cast<uint8_t>(chunk << (room - take));
            pos_ += take;
            bits -= take;
        }
    }
    void alignZero() {
        while (pos_ & 7) put(0, 1);
    }
    size_t bits() const { return pos_; }
    bool counting() const { return data_ == nullptr; }
    bool overflow() const { return overflow_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacityBits_ = 0;
    size_t pos_ = 0;
    bool overflow_ = false;
};

}  // namespace stream_engine
