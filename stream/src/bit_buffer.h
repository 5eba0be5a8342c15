// The stream encoder's MSB-first bit writer. Bit position p is bit 7 - (p mod 8)
// of byte p / 8. The buffer never grows: a write that would pass capacityBits is
// dropped whole and sets `overflowed`, which stays set (checked once per frame).
#pragma once
#include <cstdint>

struct StreamBitBuffer {
    uint8_t* bytes = nullptr;     // ceil(capacityBits / 8) bytes, zero-filled, 32-byte aligned
    uint32_t bitCount = 0;        // bits written so far
    int32_t capacityBits = 0;
    int32_t writePosition = 0;    // always equal to bitCount
    bool overflowed = false;
};

// Null when the capacity is negative or memory runs out.
StreamBitBuffer* bitBufferCreate(int32_t capacityBits);
void bitBufferFree(StreamBitBuffer* buffer);
uint32_t bitBufferBitCount(const StreamBitBuffer* buffer);
// The low n bits of value; n must not reach past the current byte.
void bitBufferPutBits(StreamBitBuffer* buffer, uint32_t value, int n);
// n bits (0 to 32) of value, most significant first; returns 0.
int32_t bitBufferPutValue(StreamBitBuffer* buffer, uint32_t value, int n);
// The first n bits of bytes (most significant first), as bitBufferPutValue
// would put them 32 at a time; past the capacity nothing is written and the
// buffer is marked overflowed.
void bitBufferPutBytes(StreamBitBuffer* buffer, const uint8_t* bytes, int32_t n);
// Empties the buffer for the next frame.
void bitBufferReset(StreamBitBuffer* buffer);
// Bits up to the next byte boundary; writes them as zeros when write is nonzero.
int32_t bitBufferByteAlign(StreamBitBuffer* buffer, int write);

// Bytes taken by a frame of `bits` bits.
inline uint32_t bitBufferBytesFor(uint32_t bits) { return (bits + 7) / 8; }
