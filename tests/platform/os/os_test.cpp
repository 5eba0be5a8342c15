// The system services' portable parts: the wide integer (exact values, the
// same on 32-bit and 64-bit builds), UTF-8/UTF-16 conversion, and replacing a
// file through a temporary one beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "os/files.h"
#include "os/text.h"
#include "os/uint128.h"
#include "test_support/process.h"
#include "test_support/system.h"
#include "test_support/wav.h"

namespace {

// Holds the os layer to literal expected results: tables of 128-bit products and quotients, byte
// strings for the text conversions, and real files in a temporary directory for the file
// functions. The arithmetic and text tests are independent of each other and keep no state. The
// file tests are sequences in which each step relies on what the previous one left on disk. ASSERT
// guards the steps whose failure would make the rest meaningless, such as a null FILE pointer,
// while EXPECT lets a test go on.
struct product_case {
    uint64_t a, b, hi, lo;
};

TEST(WideInteger, ProductsAreExact) {
    // The second row is (2^64 - 1)^2 = 2^128 - 2^65 + 1, the largest possible product, so hi is
    // 2^64 - 2 and lo is 1. The last row is the largest product of two 32-bit values and must
    // leave hi at zero.
    const product_case cases[] = {
        {0, 0, 0, 0},
        {~0ull, ~0ull, 0xFFFFFFFFFFFFFFFEull, 1},
        {0x100000000ull, 0x100000000ull, 1, 0},
        {0x123456789ABCDEF0ull, 10000000u, 0xAD9C7ull, 0x1C71C71C67901800ull},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 0, 0xFFFFFFFE00000001ull},
    };
    for (const auto& c : cases) {
        const os::uint128 p = os::multiply(c.a, c.b);
        EXPECT_EQ(p.hi, c.hi) << c.a << " * " << c.b;
        EXPECT_EQ(p.lo, c.lo) << c.a << " * " << c.b;
    }
}

TEST(WideInteger, QuotientsRoundDown) {
    struct quotient_case {
        os::uint128 n;
        uint64_t d;
        os::uint128 q;
    };
    // The quotient can itself need both halves: (2^128 - 1) / (2^64 - 1) is exactly 2^64 + 1, or
    // {1, 1}. The last two rows divide a product from the table above: by one factor it gives back
    // the other, and by the other factor plus one it falls just short of 10000000 and must round
    // down to 9999999.
    const quotient_case cases[] = {
        {{0, 7}, 2, {0, 3}},
        {{1, 0}, 3, {0, 0x5555555555555555ull}},
        {{~0ull, ~0ull}, 1, {~0ull, ~0ull}},
        {{~0ull, ~0ull}, ~0ull, {1, 1}},
        {{0xAD9C7ull, 0x1C71C71C67901800ull}, 10000000u, {0, 0x123456789ABCDEF0ull}},
        {{0xAD9C7ull, 0x1C71C71C67901800ull}, 0x123456789ABCDEF1ull, {0, 9999999u}},
    };
    for (const auto& c : cases) {
        const os::uint128 q = os::divide(c.n, c.d);
        EXPECT_EQ(q.hi, c.q.hi) << c.n.hi << ":" << c.n.lo << " / " << c.d;
        EXPECT_EQ(q.lo, c.q.lo) << c.n.hi << ":" << c.n.lo << " / " << c.d;
    }
}

TEST(WideInteger, ShiftsAndCarriesCrossTheHalves) {
    // C++ leaves a 64-bit shift by 64 or more undefined, so counts of 64, 127 and 128 cannot
    // simply be passed on to the halves.
    EXPECT_EQ(os::uint128(1) << 64, os::uint128(1, 0));
    EXPECT_EQ(os::uint128(1, 0) >> 1, os::uint128(0, 0x8000000000000000ull));
    // 3 has bits 0 and 1 set; shifted by 127, the upper one falls off the top and only bit 127
    // stays.
    EXPECT_EQ(os::uint128(3) << 127, os::uint128(0x8000000000000000ull, 0));
    EXPECT_EQ(os::uint128(~0ull, ~0ull) << 128, os::uint128());
    EXPECT_EQ(os::uint128(0, ~0ull) + 1, os::uint128(1, 0));
    EXPECT_EQ(os::uint128(1, 0) - 1, os::uint128(0, ~0ull));
    EXPECT_EQ((os::uint128(1) << 48) - 1, os::uint128(0, 0xFFFFFFFFFFFFull));
    EXPECT_TRUE(os::uint128(1, 0) > ~0ull);
    EXPECT_FALSE(os::uint128(0, ~0ull) > ~0ull);
    EXPECT_EQ(uint64_t(os::uint128(5, 9)), 9u);
}

TEST(Utf, ConversionsRoundTripAndReplaceWhatIsBroken) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // a, e acute, euro, a note
    const std::u16string wide = os::utf8_to_utf16(text);
    // The characters take one, two, three and four UTF-8 bytes. The last is U+1F3B5, beyond 16
    // bits: less 0x10000 it is 0xF3B5, whose top ten bits give 0xD83C and low ten bits 0xDFB5.
    EXPECT_EQ(wide, (std::u16string{u'a', u'\u00E9', u'\u20AC', char16_t(0xD83C), char16_t(0xDFB5)}));
    EXPECT_EQ(os::utf16_to_utf8(wide.c_str()), text);
    // 0xFF can never start a sequence, and 0xC3 is a lead byte cut off by the end. Each becomes
    // one U+FFFD, and the y between them survives.
    EXPECT_EQ(os::utf8_to_utf16("x\xFFy\xC3"), (std::u16string{u'x', u'\uFFFD', u'y', u'\uFFFD'}));
    const char16_t lone[] = {u'a', char16_t(0xDC00), u'b', 0};
    EXPECT_EQ(os::utf16_to_utf8(lone), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(os::utf16_to_utf8(nullptr), "");
}

// A name as a program's arguments hold it becomes the UTF-8 of the file
// functions: from the ANSI code page on Windows, unchanged elsewhere.
TEST(Utf, NarrowNamesBecomeUtf8) {
#ifdef _WIN32
    // The expected bytes hold only where 0xE9 is e acute. The skip leaves the test at once, so the
    // empty and null checks below do not run either.
    if (os::narrow_to_utf16("\xE9") != u"\u00E9") GTEST_SKIP() << "not a Western European code page";
    EXPECT_EQ(os::narrow_to_utf8("caf\xE9 na\xEFve.m4a"), "caf\xC3\xA9 na\xC3\xAFve.m4a");
#else
    EXPECT_EQ(os::narrow_to_utf8("caf\xC3\xA9 \xFF.m4a"), "caf\xC3\xA9 \xFF.m4a");
#endif
    EXPECT_EQ(os::narrow_to_utf8(""), "");
    EXPECT_EQ(os::narrow_to_utf8(nullptr), "");
}

// And back, for texts handed to a program of the code page: a character the
// code page lacks becomes its default character, not a look-alike.
TEST(Utf, Utf8BecomesNarrow) {
#ifdef _WIN32
    if (os::narrow_to_utf16("\xE9") != u"\u00E9") GTEST_SKIP() << "not a Western European code page";
    // Some literals are split because a hex escape swallows every hex digit after it: "\xAC5"
    // would be a single escape.
    const struct {
        const char *utf8, *narrow;
    } cases[] = {
        {"caf\xC3\xA9 na\xC3\xAFve", "caf\xE9 na\xEFve"},
        {"\xE2\x82\xAC" "5", "\x80" "5"},          // the euro sign
        {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "?\xF3" "d?"},  // l and z with strokes and accents: none of 1252
        {"\xD0\x96x", "?x"},                          // Cyrillic
        {"a\xFF" "b", "a?b"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::utf8_to_narrow(c.utf8), c.narrow) << c.utf8;
    EXPECT_EQ(os::narrow_to_utf8(os::utf8_to_narrow("d\xC3\xA9j\xC3\xA0 vu").c_str()), "d\xC3\xA9j\xC3\xA0 vu");
#else
    EXPECT_EQ(os::utf8_to_narrow("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \xFF");
#endif
    EXPECT_EQ(os::utf8_to_narrow("Plain text"), "Plain text");
    EXPECT_EQ(os::utf8_to_narrow(""), "");
}

TEST(ReplaceFile, ATemporaryFileBesideTakesThePlaceOfTheOldOne) {
    test_support::temp_dir dir;
    // A name beyond ASCII: the file functions take UTF-8 everywhere.
    const std::string target = dir.file("t\xC3\xA9st.bin");
    // The old content is longer than the two bytes that replace it, so a leftover would show in
    // the final read.
    std::FILE* old = os::open_file(target, "wb");
    ASSERT_NE(old, nullptr);
    std::fwrite("xyz", 1, 3, old);
    std::fclose(old);
    std::string temp;
    std::FILE* f = os::create_file_beside(target, &temp);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(temp, target);
    EXPECT_EQ(temp.rfind(target, 0), 0u) << "beside it, named after it";
    // Never a name that exists.
    std::string second;
    std::FILE* g = os::create_file_beside(target, &second);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(second, temp);
    std::fclose(g);
    EXPECT_TRUE(os::remove_file(second));
    ASSERT_EQ(std::fwrite("abcd", 1, 4, f), 4u);
    EXPECT_EQ(os::file_size(f), 0) << "still buffered";
    ASSERT_TRUE(os::sync_file(f));
    EXPECT_EQ(os::file_size(f), 4);
    ASSERT_TRUE(os::resize_file(f, 2));
    EXPECT_EQ(os::file_size(f), 2);
    // Closed before the replacement, as Windows by default refuses to rename an open file.
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_TRUE(os::replace_file(temp, target));
    std::FILE* in = os::open_file(target, "rb");
    ASSERT_NE(in, nullptr);
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, in), 2u);
    std::fclose(in);
    EXPECT_EQ(std::string(back), "ab");
    // Only the target is left.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        files += e.is_regular_file() ? 1 : 0;
        const std::u8string name = e.path().filename().u8string();
        EXPECT_EQ(std::string(name.begin(), name.end()), "t\xC3\xA9st.bin");
    }
    EXPECT_EQ(files, 1);
    // A new file only where there is none.
    const std::string fresh = test_support::native_path(dir.file("fresh.bin"));
    std::FILE* made = os::create_new_file(fresh.c_str());
    ASSERT_NE(made, nullptr);
    // A lone newline reveals text mode, which on Windows would write two bytes.
    EXPECT_EQ(std::fwrite("\n", 1, 1, made), 1u);
    std::fclose(made);
    EXPECT_EQ(os::create_new_file(fresh.c_str()), nullptr);
    EXPECT_EQ(test_support::read_file(fresh), std::vector<uint8_t>{'\n'}) << "binary";
    EXPECT_TRUE(os::remove_file(fresh));
    // A missing source replaces nothing.
    EXPECT_FALSE(os::replace_file(dir.file("none"), target));
    in = os::open_file(target, "rb");
    ASSERT_NE(in, nullptr);
    std::fclose(in);
}

// Past 2 GiB (a signed 32-bit long) and past 4 GiB, on a sparse file.
TEST(FileSize, SizesAndPositionsBeyondThirtyTwoBits) {
    test_support::temp_dir dir;
    const std::string path = dir.file("sparse.bin");
    // As a signed 32-bit value the first size turns negative; the second, cut to 32 bits, would
    // read as 10.
    for (const uint64_t size : {uint64_t(0x80000000) + 10, uint64_t(0x100000000) + 10}) {
        {
            std::FILE* f = os::open_file(path, "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        // Extends the emptied file with a hole that reads as zeros; appending four bytes then
        // reaches the exact size.
        std::filesystem::resize_file(path, size - 4);
        std::FILE* f = os::open_file(path, "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite("tail", 1, 4, f), 4u);
        ASSERT_EQ(std::fclose(f), 0);
        f = os::open_file(path, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(os::file_size(f), int64_t(size)) << size;
        char back[8] = {};
        // Six bytes before the end lie two zeros of the hole and then the tail, so a read of eight
        // returns six.
        ASSERT_TRUE(os::seek_file(f, size - 6)) << size;
        EXPECT_EQ(std::fread(back, 1, sizeof back, f), 6u) << size;
        EXPECT_EQ(std::string(back, 6), std::string("\0\0tail", 6)) << size;
        std::fclose(f);
    }
    std::filesystem::remove(path);
}

}  // namespace
