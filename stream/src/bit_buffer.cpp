/*
 * Writes bit fields, most significant bit first, into a fixed-size aligned buffer. Writers check
 * capacity before touching memory; a write that does not fit sets overflowed and changes nothing
 * else. That flag stays set until a reset, so a caller can check it once after a series of writes.
 * writePosition and bitCount advance together in the writers.
 */
#include "bit_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "os/memory.h"

StreamBitBuffer* bitBufferCreate(int32_t capacityBits) {
    if (capacityBits < 0) return nullptr;
    auto* buffer = new (std::nothrow) StreamBitBuffer;
    if (!buffer) return nullptr;
    // A multiple of the alignment, and at least one block.
    const size_t bytes = (static_cast<size_t>(capacityBits) + 7) / 8;
    // The extra block means even a capacity of 0 gets memory: 100 bits need 13 bytes and get 64.
    const size_t rounded = (bytes + 31) / 32 * 32 + 32;
    buffer->bytes = static_cast<uint8_t*>(os::aligned_allocate(32, rounded));
    if (!buffer->bytes) {
        delete buffer;
        return nullptr;
    }
    std::memset(buffer->bytes, 0, rounded);
    buffer->capacityBits = capacityBits;
    return buffer;
}

void bitBufferFree(StreamBitBuffer* buffer) {
    if (!buffer) return;
    os::aligned_free(buffer->bytes);
    delete buffer;
}

uint32_t bitBufferBitCount(const StreamBitBuffer* buffer) { return buffer->bitCount; }

void bitBufferPutBits(StreamBitBuffer* buffer, uint32_t value, int n) {
    if (n <= 0) return;
    const int32_t pos = buffer->writePosition;
    const int offset = pos % 8;
    // A single call must stay inside the current byte; longer fields go through bitBufferPutValue.
    if (n > 8 - offset || static_cast<int64_t>(pos) + n > buffer->capacityBits) {
        buffer->overflowed = true;
        return;
    }
    uint8_t& byte = buffer->bytes[pos / 8];
    // After a reset the byte may still hold old data, and the OR below would mix with it.
    if (offset == 0) byte = 0;
    // At offset 3, writing the value 5 in 3 bits shifts it left by 2 and sets 0x14.
    byte |= static_cast<uint8_t>((value & ((1u << n) - 1)) << (8 - offset - n));
    buffer->writePosition += n;
    buffer->bitCount += static_cast<uint32_t>(n);
}

int32_t bitBufferPutValue(StreamBitBuffer* buffer, uint32_t value, int n) {
    if (n <= 0) return 0;
    // Checking the whole field first prevents a partial write. The result is 0 even on failure, so
    // overflowed is the sign to test.
    if (n > 32 || static_cast<int64_t>(buffer->writePosition) + n > buffer->capacityBits) {
        buffer->overflowed = true;
        return 0;
    }
    int left = n;
    while (left > 0) {
        const int room = 8 - buffer->writePosition % 8;
        // Twelve bits at position 6 go out as pieces of 2, 8 and 2, top bits first.
        const int piece = left < room ? left : room;
        left -= piece;
        bitBufferPutBits(buffer, static_cast<uint32_t>(static_cast<uint64_t>(value) >> left), piece);
    }
    return 0;
}

// n counts bits, not bytes.
void bitBufferPutBytes(StreamBitBuffer* buffer, const uint8_t* bytes, int32_t n) {
    if (n <= 0) return;
    const int32_t pos = buffer->writePosition;
    if (static_cast<int64_t>(pos) + n > buffer->capacityBits) {
        buffer->overflowed = true;
        return;
    }
    uint8_t* out = buffer->bytes + pos / 8;
    const int shift = pos % 8;
    const int32_t whole = n / 8;
    const int rest = n % 8;
    // The bits after the last one written stay zero, as bitBufferPutBits
    // leaves them.
    const uint8_t last = rest ? static_cast<uint8_t>(bytes[whole] & (0xFF00u >> rest)) : 0;
    if (shift == 0) {
        std::memcpy(out, bytes, static_cast<size_t>(whole));
        if (rest) out[whole] = last;
    } else {
        // Keeps the bits already written in the first byte; with shift 3 the mask's low byte is
        // 0xE0.
        uint8_t carry = static_cast<uint8_t>(out[0] & (0xFF00u >> shift));
        for (int32_t i = 0; i < whole; ++i) {
            out[i] = static_cast<uint8_t>(carry | bytes[i] >> shift);
            carry = static_cast<uint8_t>(bytes[i] << (8 - shift));
        }
        out[whole] = static_cast<uint8_t>(carry | last >> shift);
        // With shift 5 and rest 6, three bits fit in out[whole] and three spill into the next
        // byte. Without a spill that byte is left alone, as it may lie beyond the capacity.
        if (rest + shift > 8) out[whole + 1] = static_cast<uint8_t>(last << (8 - shift));
    }
    buffer->writePosition += n;
    buffer->bitCount += static_cast<uint32_t>(n);
}

// The bytes are not cleared here; the writers overwrite stale data as they reach it.
void bitBufferReset(StreamBitBuffer* buffer) {
    buffer->bitCount = 0;
    buffer->writePosition = 0;
    buffer->overflowed = false;
}

// Returns the padding to the next byte boundary, 3 for a count of 13 and 0 for 16, and writes it
// as zeros if write is set.
int32_t bitBufferByteAlign(StreamBitBuffer* buffer, int write) {
    const int32_t r = static_cast<int32_t>((8 - buffer->bitCount % 8) % 8);
    if (write && r) bitBufferPutValue(buffer, 0, r);
    return r;
}
