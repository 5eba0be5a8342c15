// MSB-first bit writer with a counting mode; every write is bounded and a
// write past the end sets one sticky flag instead of touching memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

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
        if (bits < 32) value &= (1u << bits) - 1u;
        const size_t byte = pos_ >> 3;
        const int used = static_cast<int>(pos_ & 7);
        if (byte + 8 <= capacityBits_ / 8) {
            // One big-endian store of the current byte's written bits and the
            // new ones (at most 7 + 32): the bytes after them are cleared, as
            // a write starting on them would clear them anyway.
            const uint64_t kept = static_cast<uint64_t>(data_[byte] >> (8 - used) << (8 - used)) << 56;
            const uint64_t word = __builtin_bswap64(kept | static_cast<uint64_t>(value) << (64 - used - bits));
            std::memcpy(data_ + byte, &word, 8);
            pos_ += bits;
            return;
        }
        // Near the end: the bits that fit the current byte, then full bytes,
        // then the rest.
        while (bits > 0) {
            const size_t at = pos_ >> 3;
            const int filled = static_cast<int>(pos_ & 7);
            const int room = 8 - filled;
            const int take = bits < room ? bits : room;
            const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1u);
            if (filled == 0) data_[at] = 0;
            data_[at] |= static_cast<uint8_t>(chunk << (room - take));
            pos_ += take;
            bits -= take;
        }
    }
    // n writes in a row (each of 0 to 32 bits), as put makes them one by
    // one; the bits gather in a register and go out 32 at a time.
    void putSequence(const uint32_t* values, const int32_t* lengths, int n) {
        // Counting, or past the end already (where put only counts too).
        if (!data_ || overflow_) {
            for (int i = 0; i < n; ++i)
                if (lengths[i] > 0) pos_ += static_cast<size_t>(lengths[i]);
            return;
        }
        size_t byte = pos_ >> 3;
        int fill = static_cast<int>(pos_ & 7);
        uint64_t acc = fill ? static_cast<uint64_t>(data_[byte] >> (8 - fill) << (8 - fill)) << 56 : 0;
        int i = 0;
        for (; i < n; ++i) {
            const int bits = lengths[i];
            if (bits <= 0) continue;
            if (pos_ + bits > capacityBits_) break;
            const uint32_t value = bits < 32 ? values[i] & ((1u << bits) - 1u) : values[i];
            acc |= static_cast<uint64_t>(value) << (64 - fill - bits);
            fill += bits;
            pos_ += bits;
            if (fill >= 32) {
                const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc >> 32));
                std::memcpy(data_ + byte, &word, 4);
                byte += 4;
                acc <<= 32;
                fill -= 32;
            }
        }
        for (int k = 0; k < fill; k += 8, acc <<= 8) data_[byte++] = static_cast<uint8_t>(acc >> 56);
        // Past the end: what put does with each of the rest.
        for (; i < n; ++i) put(values[i], lengths[i]);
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
