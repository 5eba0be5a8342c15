// Byte streams, big-endian readers, box headers, the child walk and the box
// buffer.
#include <gtest/gtest.h>

#include "test_files.h"

using namespace boxkit;
using namespace boxkit_test;

// Feeds short byte arrays through memory_file and file_stream into the readers and compares
// values, positions and error texts. A box header is read first, then an atom_stream limits
// further reads to the box's payload, and walk_children hands each child to a callback in that
// form. The streams made on one memory_file share its position, which is why several tests look at
// f.pos after a read. On the writing side, box_buffer collects bytes and append_box puts a header
// in front of them.
TEST(BoxHeader, EndsQuietlyAtTopLevelButThrowsInsideContainers) {
    struct row { bytes data; bool found; uint32_t header; uint64_t payload; const char* error; };
    // A size field of 1 means that a 64-bit size follows the type. The header is then 16 bytes, so
    // 16 is the smallest valid size and 15 is refused. A 32-bit size of 12 leaves 12 - 8 = 4 bytes
    // of payload, while 0 and 7 are refused.
    const row rows[] = {
        {{0, 0, 0, 8, 'f', 'r'}, false, 0, 0, ""},                       // fewer than 8 bytes
        {{0, 0, 0, 8, 'f', 0x1F, 'e', 'e'}, false, 0, 0, ""},            // control byte in the type
        {{0, 0, 0, 12, 'f', 'r', 'e', 'e'}, true, 8, 4, ""},
        {{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 16}, true, 16, 0, ""},
        {{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 15}, false, 0, 0, "invalid box/atom header"},
        {{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, false, 0, 0, "invalid box/atom header"},
        {{0, 0, 0, 7, 'f', 'r', 'e', 'e'}, false, 0, 0, "invalid box/atom header"},
    };
    for (const row& r : rows) {
        memory_file f(r.data);
        file_stream s(f);
        box_header h;
        bool found = false;
        EXPECT_EQ(error_of([&] { found = read_box_header(s, h); }), r.error);
        EXPECT_EQ(found, r.found);
        if (found) {
            EXPECT_EQ(h.header_size, r.header);
            EXPECT_EQ(h.payload_size, r.payload);
            EXPECT_EQ(h.type, make_fourcc("free"));
        }
    }
    // Inside a container the same short bytes are an error.
    memory_file f(bytes{0, 0, 0, 8, 'f', 0x01, 'e', 'e'});
    file_stream s(f);
    box_header h;
    EXPECT_EQ(error_of([&] { read_child_header(s, 8, h); }), "invalid box/atom header");
}

TEST(WalkChildren, ChildEndingAtParentEndIsReadOnePastThrows) {
    bytes exact = box("abcd", {bytes(4, 1)});
    for (int past : {0, 1}) {
        bytes data = exact;
        // Raises the child's size from 12 to 13, while the walk is still told that the parent
        // holds 12 bytes.
        data[3] += past;
        // The file grows by the same byte, so the child fits the file and the error has to come
        // from the parent's limit.
        data.resize(data.size() + past);
        memory_file f(data);
        file_stream s(f);
        std::vector<fourcc> seen;
        std::string e = error_of([&] {
            walk_children(s, exact.size(), [&](atom_stream& c, fourcc t, uint64_t size) {
                seen.push_back(t);
                EXPECT_EQ(size, 4u);
            });
        });
        EXPECT_EQ(e, past ? "atom size bigger than expected" : "");
        // The size is checked before the callback runs, so a child that is too long is not seen at
        // all.
        EXPECT_EQ(seen.size(), past ? 0u : 1u);
    }
}

TEST(Readers, DescriptorLengths) {
    struct row { bytes data; uint32_t value; uint64_t consumed; };
    // Each byte gives 7 bits, and a set high bit means that another byte follows: 0x81 0x01 is 1 *
    // 128 + 1 = 129. Reading stops after four bytes, so the fifth 0xFF stays unread and the result
    // has 28 one bits.
    const row rows[] = {
        {{0x80, 0x80, 0x80, 0x22}, 34, 4},
        {{0x81, 0x01}, 129, 2},
        {{0x05, 0xFF}, 5, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0FFFFFFF, 4},
    };
    for (const row& r : rows) {
        memory_file f(r.data);
        file_stream s(f);
        EXPECT_EQ(read_descriptor_length(s), r.value);
        EXPECT_EQ(f.pos, r.consumed);
    }
}

TEST(Readers, BigEndianNumbersAndWidenedArrays) {
    // The reads below take 1 + 2 + 3 + 4 + 8 = 18 bytes, exactly the array, so one more byte is
    // past the end.
    bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    memory_file f(data);
    file_stream s(f);
    EXPECT_EQ(read_u8(s), 0x01u);
    EXPECT_EQ(read_u16(s), 0x0203u);
    EXPECT_EQ(read_u24(s), 0x040506u);
    EXPECT_EQ(read_u32(s), 0x0708090Au);
    EXPECT_EQ(read_u64(s), 0x0B0C0D0E0F101112ull);
    EXPECT_EQ(error_of([&] { read_u8(s); }), "attempting to read past end of file");

    bytes values;
    // The values start with the high bit set and wrap to 0 at i = 256, so sign extension during
    // widening would show. 300 elements also exceed a block of 256.
    for (uint32_t i = 0; i < 300; ++i) put_u32(values, 0xFFFFFF00u + i);
    memory_file g(values);
    file_stream gs(g);
    std::vector<uint64_t> out(300);
    read_u32_array_as_u64(gs, 300, out.data());
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(out[i], uint64_t(uint32_t(0xFFFFFF00u + i)));
}

TEST(AtomStream, ReadExactRefusesWithoutReadingWhileReadClamps) {
    memory_file f(bytes{1, 2, 3, 4, 5});
    file_stream s(f);
    // The atom ends after 3 bytes while the file has 5, so the limit that is met is the atom's.
    // The refused read_exact leaves the position at 0 for the read that follows.
    atom_stream a(s, 3);
    uint8_t b[4];
    EXPECT_EQ(error_of([&] { a.read_exact(b, 4); }), "attempting to read past end of atom");
    EXPECT_EQ(f.pos, 0u);
    EXPECT_EQ(a.read(b, 4), 3u);
    EXPECT_EQ(a.remaining(), 0u);
    // Claims 10 bytes with 2 left in the file. Skipping 11 breaks the atom's limit, while skipping
    // 10 keeps to it and fails at the end of the file.
    atom_stream c(s, 10);
    EXPECT_EQ(error_of([&] { c.skip_exact(11); }), "attempting to skip past end of atom");
    EXPECT_EQ(error_of([&] { c.skip_exact(10); }), "attempting to skip past end of file");
}

TEST(BoxBuffer, CapacityIsThePowerOfTwoAtOrAboveTheSize) {
    box_buffer b;
    EXPECT_EQ(b.capacity(), 0u);
    b.append_bytes("abcde", 5);
    EXPECT_EQ(b.capacity(), 8u);
    // 5 + 4 = 9 bytes no longer fit in 8, so the capacity goes to 16. The next two values make 19
    // and take it to 32.
    b.append_u32(0x01020304);
    EXPECT_EQ(b.capacity(), 16u);
    EXPECT_EQ(b.size(), 9u);
    b.append_u64(0x1122334455667788ull);
    b.append_u16(0xA1B2);
    EXPECT_EQ(b.capacity(), 32u);
    const uint8_t expect[] = {'a', 'b', 'c', 'd', 'e', 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44,
                              0x55, 0x66, 0x77, 0x88, 0xA1, 0xB2};
    ASSERT_EQ(b.size(), sizeof expect);
    EXPECT_EQ(std::memcmp(b.data(), expect, sizeof expect), 0);

    box_buffer outer;
    append_box(b, outer, make_fourcc("test"));
    EXPECT_EQ(outer.size(), b.size() + 8);
    // 19 bytes and the 8-byte header make 27, or 0x1b. The hex escape ends there because 't' is
    // not a hex digit.
    EXPECT_EQ(std::memcmp(outer.data(), "\0\0\0\x1btest", 8), 0);
}

TEST(BoxBuffer, CopiesBoxesFromStreamsAndRefusesHugeOnes) {
    memory_file f(bytes{9, 8, 7});
    file_stream s(f);
    box_buffer out;
    append_box_from_stream(s, 3, make_fourcc("abcd"), out);
    const uint8_t expect[] = {0, 0, 0, 11, 'a', 'b', 'c', 'd', 9, 8, 7};
    ASSERT_EQ(out.size(), sizeof expect);
    EXPECT_EQ(std::memcmp(out.data(), expect, sizeof expect), 0);
    // The stream is already used up, yet the error is about memory, so the size is refused before
    // anything is read.
    EXPECT_EQ(error_of([&] { append_box_from_stream(s, 0x80000000u, make_fourcc("abcd"), out); }),
              "not enough memory");
}
