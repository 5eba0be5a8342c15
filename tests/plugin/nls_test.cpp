// The NLS text table: sections, entries, escapes and the language codes.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support/system.h"
#include "velaplug/details_text.h"
#include "velaplug/nls_table.h"

using namespace velaplug;

TEST(NlsTable, LanguageCodes) {
    // Windows language identifiers keep the primary language in the low ten bits and the
    // sublanguage above them. 1031 is 1 * 1024 + 7, so it shares DEU with the bare 7, while 3082
    // (3 * 1024 + 10) and 2058 (2 * 1024 + 10) are both Spanish but have separate codes.
    struct Case {
        uint16_t id;
        const char* code;
    } cases[] = {{1033, "ENU"}, {1031, "DEU"}, {7, "DEU"}, {1049, "RUS"}, {1041, "JPN"}, {3082, "ESP"},
                 {2058, "ESL"}, {1037, "HEB"}, {1, "ENG"},   {0, "ENG"},   {1058, "UKR"}, {2052, "CHS"}};
    for (const auto& c : cases) EXPECT_EQ(NlsLanguageCode(c.id), c.code) << c.id;
}

TEST(NlsTable, SectionsEntriesAndEscapes) {
    const char data[] =
        "junk\t[ENG]\r\n12 Apply\n13 Close\t14 Line\\none\\q\n7\n[deu]\n12 Anwenden\n14 Zeile\\neins\n"
        "[FRA]\n12 Appliquer\nnot-an-entry 99 x\n";
    // Section names match in either letter case: [deu] serves the code DEU.
    NlsTable t(data, std::strlen(data), "DEU");
    // The entry number is the index, so the highest one, 14, gives 15 elements. A tab ends entry
    // 13 just as a line break would.
    ASSERT_EQ(t.English().size(), 15u);
    EXPECT_EQ(t.English()[12], "Apply");
    EXPECT_EQ(t.English()[14], "Line\none\\q");
    EXPECT_EQ(t.English()[7], "");
    EXPECT_EQ(t.Translate("&Apply"), "Anwenden");
    EXPECT_EQ(t.Translate("&Close"), "Close");  // no translation: the text without '&'
    EXPECT_EQ(t.Translate("Line\none\\q"), "Zeile\neins");
    EXPECT_EQ(t.Translate("apply"), "apply");  // letter case counts
    NlsTable enu("[ENG]\n1 Close\n[ENU]\n1 Shut", 26, "ENU");
    EXPECT_EQ(enu.Translate("Close"), "Shut");
    NlsTable empty;
    // Both ampersands of the pair go, which leaves two spaces.
    EXPECT_EQ(empty.Translate("&File && more"), "File  more");
    // Entry numbers are bounded: a huge one does not grow the table.
    NlsTable big("[ENG]\n99999999999 x\n3 y", 23, "DEU");
    EXPECT_EQ(big.English().size(), 4u);
}

TEST(DetailsText, SizesDatesAndFormat) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1.000"}, {1234567, "1.234.567"}, {100000, "100.000"}};
    for (const auto& c : cases) EXPECT_EQ(GroupedFileSize(c.bytes), c.text);
    test_support::set_env("TZ", "UTC");
    tzset();
    // 1970 had 365 days, so this is the first midnight of 1971, provided local time is UTC.
    EXPECT_EQ(LocalDateText(86400 * 365), "01.01.1971  00:00");
    EXPECT_EQ(DataFormatText(44100, 2, 16, 128000),
              "Format:\tMPEG-4 AAC\r\nSamplerate:\t44100\r\nChannels:\t2\r\nBitsPerSample:\t16\r\nBitrate:\t128000");
}
