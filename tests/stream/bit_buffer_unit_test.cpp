/*
 * Checks a bit writer of fixed capacity that packs values most significant bit first. The tests
 * put values and byte blocks, then compare the bit count and a hex dump of the bytes with results
 * worked out by hand or built by a slower route. The buffer carries its write position and an
 * overflow flag from call to call, so the order of the puts matters within a test. A put that does
 * not fit leaves the position alone and sets the flag, which stays set until a reset. Every buffer
 * created here is freed by the test that made it.
 */
#include <gtest/gtest.h>

#include "bit_buffer.h"
#include "stream_test_support.h"

using stream_test::hex;

TEST(StreamBitBuffer, PutValueFillsBytesMostSignificantFirst) {
    StreamBitBuffer* b = bitBufferCreate(64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bitBufferPutValue(b, 0xFFF, 12), 0);
    EXPECT_EQ(hex(b->bytes, 16), "FF F0");
    EXPECT_EQ(bitBufferBitCount(b), 12u);
    bitBufferPutValue(b, 0x5, 3);        // 101 after the 12 ones
    bitBufferPutValue(b, 0xABCDEF12, 32);  // crosses five bytes
    // 12 + 3 + 32 = 47, so the last bit of the sixth byte has not been written; the dump of 48
    // bits expects it to be 0.
    EXPECT_EQ(b->writePosition, 47);
    // 1111 1111 1111 101|1 0101 0111 1001 1011 1101 1110 0010 010
    EXPECT_EQ(hex(b->bytes, 48), "FF FB 57 9B DE 24");
    bitBufferFree(b);
}

TEST(StreamBitBuffer, ByteAlignCountsAndWritesZeros) {
    StreamBitBuffer* b = bitBufferCreate(32);
    EXPECT_EQ(bitBufferByteAlign(b, 1), 0);
    EXPECT_EQ(bitBufferBitCount(b), 0u);
    bitBufferPutValue(b, 7, 3);
    // With 0 as second argument the call only reports the 8 - 3 = 5 bits missing to the byte
    // boundary and leaves the position at 3. With 1 it also writes them, which turns 111 into E0.
    EXPECT_EQ(bitBufferByteAlign(b, 0), 5);
    EXPECT_EQ(bitBufferBitCount(b), 3u);
    EXPECT_EQ(bitBufferByteAlign(b, 1), 5);
    EXPECT_EQ(bitBufferBitCount(b), 8u);
    EXPECT_EQ(hex(b->bytes, 8), "E0");
    bitBufferFree(b);
}

TEST(StreamBitBuffer, WritesPastTheCapacityAreDroppedAndFlagged) {
    StreamBitBuffer* b = bitBufferCreate(20);
    bitBufferPutValue(b, 0xFFFF, 16);
    EXPECT_FALSE(b->overflowed);
    // The value is dropped whole, not cut to the 4 bits still free, so the count stays at 16.
    bitBufferPutValue(b, 0x1F, 5);  // would end at bit 21
    EXPECT_TRUE(b->overflowed);
    EXPECT_EQ(bitBufferBitCount(b), 16u);
    bitBufferPutValue(b, 0xF, 4);   // still fits: the flag stays set
    EXPECT_EQ(bitBufferBitCount(b), 20u);
    EXPECT_TRUE(b->overflowed);
    bitBufferPutValue(b, 1, 33);
    EXPECT_EQ(bitBufferBitCount(b), 20u);
    bitBufferFree(b);
    EXPECT_EQ(bitBufferCreate(-1), nullptr);
}

// A block of bytes put at every bit offset gives the bits that putting it 32
// bits, then one bit at a time gives.
TEST(StreamBitBuffer, PutBytesEqualsPuttingValues) {
    uint8_t source[23];
    for (int i = 0; i < 23; ++i) source[i] = static_cast<uint8_t>(0x9D * (i + 1) ^ 0x5A);
    // Sixteen offsets take the block through each bit position of a byte twice. The lengths lie on
    // and around byte and word limits and stay within the 184 bits of the source.
    for (int offset = 0; offset < 16; ++offset)
        for (int n : {1, 7, 8, 9, 31, 32, 33, 64, 100, 183}) {
            StreamBitBuffer* want = bitBufferCreate(400);
            StreamBitBuffer* got = bitBufferCreate(400);
            bitBufferPutValue(want, 0x2B5u, offset);
            bitBufferPutValue(got, 0x2B5u, offset);
            int pos = 0;
            for (; pos + 32 <= n; pos += 32)
                bitBufferPutValue(want, uint32_t(source[pos / 8]) << 24 | uint32_t(source[pos / 8 + 1]) << 16 |
                                            uint32_t(source[pos / 8 + 2]) << 8 | source[pos / 8 + 3], 32);
            // Writes the tail, top bit first: for n = 100 three words cover 96 bits and this loop
            // adds the upper four bits of source[12].
            for (; pos < n; ++pos) bitBufferPutValue(want, (source[pos / 8] >> (7 - pos % 8)) & 1u, 1);
            bitBufferPutBytes(got, source, n);
            ASSERT_EQ(bitBufferBitCount(got), bitBufferBitCount(want)) << offset << " " << n;
            EXPECT_EQ(hex(got->bytes, 400), hex(want->bytes, 400)) << offset << " " << n;
            // At least one bit is already in the buffer, so 400 more cannot fit. The source holds
            // only 23 bytes, so the put has to be refused before any of them is read.
            bitBufferPutBytes(got, source, 400);
            EXPECT_TRUE(got->overflowed);
            bitBufferReset(got);
            EXPECT_FALSE(got->overflowed);
            EXPECT_EQ(bitBufferBitCount(got), 0u);
            bitBufferFree(want);
            bitBufferFree(got);
        }
}
