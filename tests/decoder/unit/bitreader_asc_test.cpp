// Bit reader, AudioSpecificConfig and program config element.
#include <gtest/gtest.h>

#include <vector>

#include "../bit_writer.h"
#include "decoder_internal.h"

namespace {

// A null pointer with size 0 is accepted input: initialisation itself raises both flags, and reads
// then return 0.
TEST(BitReader, EmptyInputSetsBothFlagsAndReadsZero) {
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, nullptr, 0);
    EXPECT_TRUE(r.at_end);
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(aacdlib_bits_get(&r, 8), 0u);
}

TEST(BitReader, FourBytesEndExactly) {
    const uint8_t b[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, b, 4);
    EXPECT_EQ(aacdlib_bits_get(&r, 12), 0xDEAu);
    EXPECT_EQ(aacdlib_bits_get(&r, 20), 0xDBEEFu);
    // Consuming exactly the 32 available bits sets at_end but not overrun. Callers can thus tell a
    // fully used buffer from one read too far.
    EXPECT_TRUE(r.at_end);
    EXPECT_FALSE(r.overrun);
    const uint32_t before = aacdlib_bits_processed(&r);
    EXPECT_EQ(aacdlib_bits_get(&r, 5), 0u);
    // A read at the end returns 0 and does not advance the position, so the processed count stays
    // a true measure of consumed input.
    EXPECT_EQ(aacdlib_bits_processed(&r), before);
}

TEST(BitReader, TenBytesPadWithZerosThenOverrun) {
    std::vector<uint8_t> b(10, 0xFF);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, b.data(), 10);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(aacdlib_bits_get1(&r), 1u) << i;
    // Input is taken in 32-bit words. Ten bytes fill 80 bits of three words, and the remaining 16
    // bits up to 96 read as zeros before the reader stops advancing.
    for (int i = 80; i < 96; ++i) ASSERT_EQ(aacdlib_bits_get1(&r), 0u) << i;
    EXPECT_TRUE(r.overrun);
    const uint32_t stuck = aacdlib_bits_processed(&r);
    aacdlib_bits_get(&r, 17);
    EXPECT_EQ(aacdlib_bits_processed(&r), stuck);
}

TEST(BitReader, ByteAlignAndArrays) {
    const uint8_t b[4] = {0xA5, 0xF0, 0x12, 0x34};
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, b, 4);
    EXPECT_EQ(aacdlib_bits_byte_align(&r), 0);
    aacdlib_bits_get(&r, 3);
    // The return value is the number of bits skipped: from bit 3 to bit 8 is 5. On a boundary, as
    // in the first call, nothing is skipped.
    EXPECT_EQ(aacdlib_bits_byte_align(&r), 5);
    EXPECT_EQ(aacdlib_bits_processed(&r), 8u);
    aacdlib_bitreader r2;
    aacdlib_bits_init(&r2, b, 4);
    // Thirteen bits need two bytes, the second holding only 5 valid bits at its top. The caller
    // owns the array and must release it with delete[].
    uint8_t* a = aacdlib_bits_read_array(&r2, 13);
    EXPECT_EQ(a[0], 0xA5);
    EXPECT_EQ(a[1], 0xF0);  // 5 bits 11110 left-aligned
    delete[] a;
}

TEST(BitReader, ShowSpansBothWords) {
    const uint8_t b[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, b, 8);
    aacdlib_bits_skip(&r, 20);
    // Skipping 20 bits drops five hex digits, so these 32 bits start in the first word and end in
    // the second. Showing does not consume, which is why the next read returns the same leading
    // digits.
    EXPECT_EQ(aacdlib_bits_show(&r, 32), 0x56789ABCu);
    EXPECT_EQ(aacdlib_bits_get(&r, 24), 0x56789Au);
}

// One input and its expected outcome. For results -1 and -2 only the return code is compared, for
// the other errors also object type and rate, so the remaining values in failing rows are not
// expectations.
struct asc_case {
    std::vector<uint8_t> bytes;
    int8_t result;
    uint8_t object_type;
    uint32_t rate;
    uint8_t channels;
    int8_t sbr_present;
    uint8_t downsampled, force_up;
};

TEST(AudioSpecificConfig, Table) {
    // The first row splits into 00010 0100 0010: object type 2, rate index 4 (44100 Hz), 2
    // channels. The second has index 7 (22050 Hz) and 1 channel, yet expects 44100 Hz, 2 channels
    // and force_up, because a low core rate without SBR signalling is prepared for implicit SBR.
    const asc_case cases[] = {
        {{0x12, 0x10}, 0, 2, 44100, 2, -1, 1, 0},
        {{0x13, 0x88}, 0, 2, 44100, 2, -1, 0, 1},
        // explicit SBR: object type 5, core index 6, extension index 3, core type 2
        {{0x2B, 0x11, 0x88, 0x00}, 0, 2, 48000, 2, 1, 0, 0},
        // sync extension: LC 24 kHz core + 0x2B7, SBR, 48 kHz
        {{0x13, 0x10, 0x56, 0xE5, 0x98}, 0, 5, 48000, 2, 1, 0, 0},
        {{0x1A, 0x10}, -1, 3, 0, 2, 0, 0, 0},           // SSR
        {{0xBA, 0x10}, -1, 23, 0, 2, 0, 0, 0},          // LD
        {{0x17, 0x90}, -2, 2, 0, 2, 0, 0, 0},           // index 15
        {{0x12, 0x40}, -3, 2, 44100, 8, 0, 0, 0},       // configuration 8
        {{0x2B, 0x11, 0x94}, -4, 5, 48000, 2, 1, 0, 0},  // core type 5
    };
    for (const auto& c : cases) {
        aacdlib_audio_specific_config asc;
        const int8_t res = aacdlib_parse_asc(c.bytes.data(), uint32_t(c.bytes.size()), &asc);
        EXPECT_EQ(res, c.result) << int(c.bytes[0]);
        if (res == -1 || res == -2) continue;
        EXPECT_EQ(asc.object_type, c.object_type) << int(c.bytes[0]);
        EXPECT_EQ(asc.sample_rate, c.rate) << int(c.bytes[0]);
        if (res == 0) {
            EXPECT_EQ(asc.channels_configuration, c.channels);
            EXPECT_EQ(asc.sbr_present, c.sbr_present);
            EXPECT_EQ(asc.downsampled_sbr, c.downsampled);
            EXPECT_EQ(asc.force_upsampling, c.force_up);
        }
    }
    // Both pointers are null here and the result is -7, so the data pointer is checked before the
    // output pointer, which has its own code -8.
    EXPECT_EQ(aacdlib_parse_asc(nullptr, 2, nullptr), -7);
    const uint8_t two[2] = {0x12, 0x10};
    EXPECT_EQ(aacdlib_parse_asc(two, 2, nullptr), -8);
}

TEST(AudioSpecificConfig, ExtensionIndexEqualToCoreMeansDownsampledSbr) {
    // object type 5, index 3, channels 2, extension index 3, core type 2
    const uint8_t b[4] = {0x29, 0x91, 0x88, 0x00};
    aacdlib_audio_specific_config asc;
    ASSERT_EQ(aacdlib_parse_asc(b, 4, &asc), 0);
    EXPECT_EQ(asc.sbr_present, 1);
    // Index 3 for both core and extension means SBR does not double the rate, so the output stays
    // at 48000 Hz. In the table above, core index 6 with extension index 3 leaves this flag at 0.
    EXPECT_EQ(asc.downsampled_sbr, 1);
    EXPECT_EQ(asc.sample_rate, 48000u);
}

using bits = decoder_test::bit_writer;

TEST(ProgramConfig, CountsChannelsAndKeepsComment) {
    bits w;
    // The counts come first: 3 front elements and none at the side, back or LFE. The next line
    // writes three zero flags, so no mixdown fields follow them.
    w.put(0, 4).put(1, 2).put(4, 4).put(3, 4).put(0, 4).put(0, 4).put(0, 2).put(0, 3).put(0, 4);
    w.put(0, 1).put(0, 1).put(0, 1);
    w.put(1, 1).put(0, 4).put(1, 1).put(1, 4).put(0, 1).put(2, 4);  // CPE, CPE, SCE
    while (w.n % 8) w.put(0, 1);
    // The comment field starts on a byte boundary, hence the padding before it. Its first byte is
    // the length, 3.
    w.put(3, 8).put('a', 8).put('b', 8).put('c', 8);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, w.b.data(), uint32_t(w.b.size()));
    aacdlib_program_config p;
    EXPECT_EQ(aacdlib_program_config_element(&p, &r), 0);
    EXPECT_EQ(p.num_front_channels, 5);
    EXPECT_EQ(p.channels, 5);
    // Channels are numbered in element order: pair 0 takes 0 and 1, pair 1 starts at 2, and the
    // single element with tag 2 gets 4. The arrays are indexed by tag, not by position.
    EXPECT_EQ(p.cpe_channel[1], 2);
    EXPECT_EQ(p.sce_channel[2], 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.comment_field_data), "abc");
}

TEST(ProgramConfig, MoreThan64ChannelsIsRejected) {
    bits w;
    w.put(0, 4).put(1, 2).put(4, 4).put(15, 4).put(15, 4).put(15, 4).put(3, 2).put(0, 3).put(0, 4);
    w.put(0, 3);
    // Front, side and back hold 15 elements each, all pairs, which makes 90 channels, and the 3
    // LFE elements bring the total to 93. The mask keeps the tag within its 4 bits.
    for (int i = 0; i < 45; ++i) w.put(1, 1).put(i & 15, 4);
    for (int i = 0; i < 3; ++i) w.put(i, 4);
    w.put(0, 16);
    aacdlib_bitreader r;
    aacdlib_bits_init(&r, w.b.data(), uint32_t(w.b.size()));
    aacdlib_program_config p;
    EXPECT_EQ(aacdlib_program_config_element(&p, &r), 22);
}

TEST(RateTables, Lookups) {
    EXPECT_EQ(aacdlib_rate_to_index(44100), 4);
    EXPECT_EQ(aacdlib_rate_to_index(22050), 7);
    // Rates outside the table map to its ends, 11 for the lowest and 0 for the highest. Index 12
    // is past the last entry, so the reverse lookup returns 0.
    EXPECT_EQ(aacdlib_rate_to_index(1), 11);
    EXPECT_EQ(aacdlib_rate_to_index(100000), 0);
    EXPECT_EQ(aacdlib_index_to_rate(12), 0u);
    EXPECT_EQ(aacdlib_max_pred_sfb(12), 0);
    EXPECT_EQ(aacdlib_tns_max_bands(4, 2, false), 42);
    EXPECT_EQ(aacdlib_tns_max_bands(4, 3, true), 6);
}

}  // namespace
