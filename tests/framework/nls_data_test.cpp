// The dialog-text table reader, including entry numbers that are too large.
#include <gtest/gtest.h>

#include <string>

#include "framework/nls_data.h"

namespace {

NlsTexts read(const std::string& data, const char* code) { return ReadNlsData(data.data(), data.size(), code); }

// "(none)" marks a number past the end of the vector, so a missing entry differs from one that is
// present but empty, such as "5" with no text, which reads as "".
std::string at(const std::vector<std::string>& texts, size_t n) { return n < texts.size() ? texts[n] : "(none)"; }

}  // namespace

TEST(NlsData, SectionsEntriesAndEscapes) {
  struct Case {
    std::string data;
    const char* code;
    size_t number;
    const char* english;
    const char* translated;
  };
  const Case cases[] = {
      {"[ENG]\t12 Apply\r\n[DEU]\t12 Anwenden\n", "DEU", 12, "Apply", "Anwenden"},
      {"[eng]\n1 Close\n[deu]\n1 Schliessen", "DEU", 1, "Close", "Schliessen"},
      {"[ENG]\n1 Close\n[FRA]\n1 Fermer", "DEU", 1, "Close", "(none)"},
      {"[ENG]\n3 Line\\none\\ttab\\x", "DEU", 3, "Line\none\ttab\\x", "(none)"},
      {"[ENG]\n5\n[ENU]\n5 Five", "enu", 5, "", "Five"},
      {"[ENG]\n7 a b c\t\t\t\n", "DEU", 7, "a b c", "(none)"},
      {"7 Outside\n[ENG]\n7 Inside", "DEU", 7, "Inside", "(none)"},
      // A token that is no entry ends the section.
      {"[ENG]\n1 A\njunk\n2 B\n", "DEU", 2, "(none)", "(none)"},
      {"[ENG]\n9999 Last", "DEU", 9999, "Last", "(none)"},
      {"", "DEU", 0, "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    // Each row checks both vectors at the same number, so text that lands in the wrong language's
    // vector fails as well as text that is lost.
    NlsTexts texts = read(c.data, c.code);
    EXPECT_EQ(at(texts.english, c.number), c.english) << c.data;
    EXPECT_EQ(at(texts.translated, c.number), c.translated) << c.data;
  }
}

TEST(NlsData, EntryNumbersAreBounded) {
  // 10000 is one more than the largest number the table above reads. 4294967296 is 2^32 and would
  // wrap to 0 in 32 bits; 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64 bits. The
  // last has 26 digits and overflows both.
  const char* huge[] = {"10000 x", "4294967296 x", "18446744073709551617 x", "99999999999999999999999999 x"};
  for (const char* entry : huge) {
    NlsTexts texts = read(std::string("[ENG]\n") + entry + "\n1 One", "DEU");
    // Entry 1 needs two slots, 0 and 1. A larger vector would mean that the oversized number had
    // been used as an index.
    EXPECT_LE(texts.english.size(), 2u) << entry;
    EXPECT_EQ(at(texts.english, 1), "One") << entry;
  }
}
