/*
 * Checks the bit buffer as a ring over a caller's byte array: writes go in from the top bit down,
 * reads follow in the same order, and both wrap from the last byte to the first. The early tests
 * pin exact bytes and cursor fields for small cases, the middle ones cover reset and copying
 * between buffers, and the last compares many pseudo-random writes with a simple model. Each test
 * builds its own buffers, and init has to come before other calls on them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "aac_core_bit_buffer.h"

TEST(BitBuffer, WritesMostSignificantBitFirst) {
    uint8_t a[4] = {0xff, 0xff, 0xff, 0xff};
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 4);
    EXPECT_EQ(aac_core_bitbuf_write(&b, 5, 3), 3);
    // 101 followed by five zeros makes 10100000. A write that only ORed bits in would leave the
    // initial 0xff.
    EXPECT_EQ(aac_core_bitbuf_write(&b, 0, 5), 5);
    EXPECT_EQ(a[0], 0xA0);   // earlier contents are cleared where written
    EXPECT_EQ(b.bit_count, 8);
    EXPECT_EQ(b.write_pos, a + 1);
    EXPECT_EQ(b.write_bit, 7);
    EXPECT_EQ(b.capacity_bits, 32);
}

TEST(BitBuffer, IgnoresBitsAboveN) {
    uint8_t a[2] = {0, 0};
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 2);
    // Only the low four bits, 1111, are stored, in the upper half of the byte.
    aac_core_bitbuf_write(&b, 0x1FF, 4);
    EXPECT_EQ(a[0], 0xF0);
    EXPECT_EQ(aac_core_bitbuf_write(&b, 0x1234, 0), 0);
    EXPECT_EQ(b.bit_count, 4);
    EXPECT_EQ(a[0], 0xF0);
}

TEST(BitBuffer, WriteSpanningThreeBytes) {
    uint8_t a[3] = {0, 0, 0};
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 3);
    aac_core_bitbuf_write(&b, 0, 5);            // write_bit now 2
    ASSERT_EQ(b.write_bit, 2);
    aac_core_bitbuf_write(&b, 0xABC, 12);       // 101 | 01011110 | 0
    EXPECT_EQ(a[0], 0x05);
    EXPECT_EQ(a[1], 0x5E);
    EXPECT_EQ(a[2], 0x00);
    EXPECT_EQ(b.write_pos, a + 2);
    // 5 + 12 = 17 bits fill two bytes and one bit of the third, so the next free bit is 6.
    EXPECT_EQ(b.write_bit, 6);
    aac_core_bitbuf_write(&b, 1, 1);
    EXPECT_EQ(a[2], 0x40);
}

TEST(BitBuffer, RingWrapOverwritesOldest) {
    uint8_t a[2] = {0, 0};
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 2);
    aac_core_bitbuf_write(&b, 0xAA, 8);
    aac_core_bitbuf_write(&b, 0xBB, 8);
    // The third byte lands on a[0]. bit_count is not capped at the 16-bit capacity and goes on to
    // 24.
    aac_core_bitbuf_write(&b, 0xCC, 8);
    EXPECT_EQ(a[0], 0xCC);
    EXPECT_EQ(a[1], 0xBB);
    EXPECT_EQ(b.bit_count, 24);
    EXPECT_EQ(b.write_pos, a + 1);
}

TEST(BitBuffer, ReadBackInOrderAndAcrossTheEnd) {
    uint8_t a[4];
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 4);
    aac_core_bitbuf_write(&b, 0x12, 8);
    aac_core_bitbuf_write(&b, 0x3456, 16);
    aac_core_bitbuf_write(&b, 0x7, 3);
    EXPECT_EQ(aac_core_bitbuf_read(&b, 8), 0x12u);
    EXPECT_EQ(b.read_pos, a + 1);
    EXPECT_EQ(b.read_bit, 7);
    EXPECT_EQ(aac_core_bitbuf_read(&b, 16), 0x3456u);
    EXPECT_EQ(aac_core_bitbuf_read(&b, 1), 1u);
    // 27 bits were written and 25 read.
    EXPECT_EQ(b.bit_count, 2);
    // 25 bits: refused, nothing moves
    aac_core_bit_buffer before = b;
    EXPECT_EQ(aac_core_bitbuf_read(&b, 25), 0u);
    EXPECT_EQ(b.read_pos, before.read_pos);
    EXPECT_EQ(b.read_bit, before.read_bit);
    EXPECT_EQ(b.bit_count, before.bit_count);

    // a read that crosses `last` continues at `start`
    aac_core_bitbuf_reset(&b, a, 4);
    aac_core_bitbuf_write(&b, 0, 24);
    // Writing and then reading 24 bits brings both cursors to a[3], so the next write and read
    // each cross the end.
    aac_core_bitbuf_read(&b, 24);
    aac_core_bitbuf_write(&b, 0xF0F, 12);   // 8 bits in a[3], 4 in a[0]
    EXPECT_EQ(aac_core_bitbuf_read(&b, 12), 0xF0Fu);
    EXPECT_EQ(b.read_pos, a);
}

TEST(BitBuffer, ResetKeepsCapacityAndCopyIsByValue) {
    uint8_t a[8], c[4];
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, 8);
    aac_core_bitbuf_reset(&b, c, 4);
    // Capacity stays at the 64 bits given to init, although the new array has 32; last does follow
    // the new length.
    EXPECT_EQ(b.capacity_bits, 64);
    EXPECT_EQ(b.last, c + 3);

    // a copy taken after the reset overwrites the placeholder bits later
    aac_core_bit_buffer front = b;
    aac_core_bitbuf_write(&b, 0, 4);
    aac_core_bitbuf_write(&b, 0xF, 4);
    aac_core_bitbuf_write(&front, 0xA, 4);
    EXPECT_EQ(c[0], 0xAF);
    EXPECT_EQ(b.bit_count, 8);
}

TEST(BitBuffer, SwapThroughThirdBuffer) {
    uint8_t ab[4] = {1, 2, 3, 4}, bb[4] = {9, 8, 7, 6}, tb[4];
    aac_core_bit_buffer A, B, T;
    aac_core_bitbuf_init(&A, ab, 4);
    aac_core_bitbuf_init(&B, bb, 4);
    aac_core_bitbuf_init(&T, tb, 4);
    aac_core_bitbuf_write(&A, 0x55, 8);
    aac_core_bitbuf_write(&B, 0x3, 3);
    // B now holds 15 bits and A holds 8. Both write positions are one byte in, so write_bit and
    // bit_count are what tell the two states apart.
    aac_core_bitbuf_write(&B, 0x7, 12);
    const aac_core_bit_buffer a0 = A, b0 = B;
    uint8_t abytes[4], bbytes[4];
    std::memcpy(abytes, ab, 4);
    std::memcpy(bbytes, bb, 4);
    // B must be saved in T before A overwrites it. Cursors are compared as offsets from start
    // because each buffer stays on its own array.
    aac_core_bitbuf_copy(&B, &T);
    aac_core_bitbuf_copy(&A, &B);
    aac_core_bitbuf_copy(&T, &A);
    EXPECT_EQ(std::memcmp(ab, bbytes, 4), 0);
    EXPECT_EQ(std::memcmp(bb, abytes, 4), 0);
    EXPECT_EQ(A.write_pos - A.start, b0.write_pos - b0.start);
    EXPECT_EQ(A.write_bit, b0.write_bit);
    EXPECT_EQ(A.bit_count, b0.bit_count);
    EXPECT_EQ(B.write_pos - B.start, a0.write_pos - a0.start);
    EXPECT_EQ(B.bit_count, a0.bit_count);
    EXPECT_EQ(A.start, ab);   // each keeps its own array
    aac_core_bit_buffer* handle = &A;
    // Release takes the address of the handle so that it can null the caller's pointer.
    aac_core_bitbuf_release(&handle);
    EXPECT_EQ(handle, nullptr);
}

// Writes of every width at every bit position, far from and across the end of
// the ring, against a bit-by-bit model of the ring's bytes.
TEST(BitBuffer, WritesOfEveryWidthMatchABitModel) {
    constexpr int kLength = 64;
    uint8_t a[kLength];
    std::memset(a, 0xff, sizeof a);   // earlier contents must be cleared exactly where written
    uint8_t model[kLength];
    std::memset(model, 0xff, sizeof model);
    aac_core_bit_buffer b;
    aac_core_bitbuf_init(&b, a, kLength);
    // A fixed seed makes a failing write number reproducible.
    uint32_t seed = 12345;
    long position = 0;   // bits written so far
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Widths run from 0 to 32. The shift drops the low bits, which repeat quickly in this kind
        // of generator, and keeps the cast non-negative.
        const int n = static_cast<int>(seed >> 8) % 33;
        seed = seed * 1664525u + 1013904223u;
        // Bits above n are not masked off, so the buffer has to ignore them here too.
        const uint32_t value = seed ^ (seed << 7);
        ASSERT_EQ(aac_core_bitbuf_write(&b, value, static_cast<uint8_t>(n)), n);
        for (int k = n - 1; k >= 0; --k, ++position) {
            // At position 515 this gives byte 64 % 64 = 0 and bit 7 - 3 = 4, so the model wraps as
            // the ring does.
            const int byte = static_cast<int>((position / 8) % kLength), bit = 7 - static_cast<int>(position % 8);
            model[byte] = static_cast<uint8_t>((model[byte] & ~(1u << bit)) | (((value >> k) & 1u) << bit));
        }
        // Comparing the whole ring after each write also catches changes to bytes outside the
        // written range.
        ASSERT_EQ(std::memcmp(a, model, sizeof a), 0) << "after write " << i << " of " << n << " bits";
        ASSERT_EQ(b.write_pos - a, (position / 8) % kLength);
        ASSERT_EQ(b.write_bit, 7 - static_cast<int>(position % 8));
    }
}
