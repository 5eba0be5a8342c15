// The translator over the built-in dictionary resource, with the platform's
// code pages. Run once under the default (1252) and once under a Russian
// (1251) system locale.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/lingomap.h"

namespace {

// The first call only measures, terminator included; the second fills the buffer. If measuring
// fails, n is 0 and the single zeroed element gives an empty string.
std::u16string wide(const std::string& text, UINT codePage) {
  int n = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::vector<WCHAR> out(static_cast<size_t>(n > 0 ? n : 1));
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, out.data(), n);
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()));
}

// The reverse of wide(), with the same measure-then-fill steps. No default character is passed, so
// letters the code page lacks become the system's own replacement.
std::string narrow(const std::u16string& text, UINT codePage) {
  const WCHAR* source = reinterpret_cast<const WCHAR*>(text.c_str());
  int n = WideCharToMultiByte(codePage, 0, source, -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> out(static_cast<size_t>(n > 0 ? n : 1));
  WideCharToMultiByte(codePage, 0, source, -1, out.data(), n, nullptr, nullptr);
  return std::string(out.data());
}

// The UTF-8 source table: English text -> code -> translation.
using SourceTable = std::map<std::string, std::map<std::string, std::string>>;

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An ENG line opens a record, and the lines after it add translations to that record until the
// next ENG line. The order of lines in the file therefore matters.
SourceTable readSourceTable() {
  SourceTable table;
  std::ifstream in(VELA_SOURCE_DIR "/framework/data/dictionary.txt");
  std::string line, english;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates code from text, so a text may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string code = line.substr(0, eq), text = unescape(line.substr(eq + 1));
    if (code == "ENG") {
      english = text;
      // Creates the record even if no translation follows, so that the table's size counts every
      // distinct English text.
      table[english];
    } else {
      table[english][code] = text;
    }
  }
  return table;
}

class Translator : public ::testing::Test {
 protected:
  // The dictionary is loaded once for the whole suite, since the tests only switch languages on
  // top of it.
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDictionaryResource(GetModuleHandleA(nullptr), 5002)); }
  // Selecting English empties the shared translator's map, so a test does not start with the
  // previous test's translations.
  void TearDown() override { SelectLanguage(CLanguage::English()); }
};

}  // namespace

TEST_F(Translator, MissingResourceIsReported) {
  EXPECT_FALSE(LoadDictionaryResource(GetModuleHandleA(nullptr), 5003));
}

TEST_F(Translator, EveryTranslationSurvivesItsCodePage) {
  // The build tool chose each language's code page; the platform's must agree.
  const SourceTable table = readSourceTable();
  // Without this check an unreadable source file would give an empty table, and the loops below
  // would pass without comparing anything.
  ASSERT_EQ(table.size(), 65u);
  const char* codes[] = {"CHS", "CHT", "CSY", "DAN", "DEU", "ELL", "ESL", "ESP", "FIN", "FRA", "HUN", "ITA", "JPN",
                         "KOR", "NLD", "NOR", "PLK", "PTB", "PTG", "RUS", "SKY", "SLV", "SVE", "THA", "TRK"};
  for (const char* code : codes) {
    CLanguage language = CLanguage::FromCode(code);
    ASSERT_TRUE(IsLanguageAvailable(language)) << code;
    ASSERT_TRUE(SelectLanguage(language)) << code;
    for (const auto& [english, translations] : table) {
      std::u16string got;
      // at() throws if a text has no translation for the code, so a gap in the source table fails
      // the test instead of being skipped.
      if (translations.at(code) == english) {  // equal pairs are not stored
        EXPECT_FALSE(GetTranslator().TranslateToWide(english.c_str(), got)) << code << " " << english;
        continue;
      }
      ASSERT_TRUE(GetTranslator().TranslateToWide(english.c_str(), got)) << code << " " << english;
      // The expected text goes straight from UTF-8 to UTF-16, while the translator's comes out of
      // its stored dictionary. A letter lost in the language's code page shows up as a difference.
      EXPECT_EQ(got, wide(translations.at(code), CP_UTF8)) << code << " " << english;
    }
  }
  // English counts as available although it is not among the dictionary codes above; a language
  // without a dictionary can be neither found nor selected.
  EXPECT_FALSE(IsLanguageAvailable(CLanguage::FromCode("UKR")));
  EXPECT_TRUE(IsLanguageAvailable(CLanguage::English()));
  EXPECT_FALSE(SelectLanguage(CLanguage::FromCode("HEB")));
}

TEST_F(Translator, CodePagesOfTheLanguages) {
  struct Case {
    const char* code;
    unsigned codePage;
  };
  const Case cases[] = {{"RUS", 1251}, {"ELL", 1253}, {"CHS", 936}, {"JPN", 932}, {"PLK", 1250},
                        {"CSY", 1250}, {"TRK", 1254}, {"THA", 874}, {"DEU", 1252}, {"KOR", 949}};
  for (const Case& c : cases) EXPECT_EQ(CLanguage::FromCode(c.code).GetAnsiCodePage(), c.codePage) << c.code;
  // A language object built without a code reports code page 0.
  EXPECT_EQ(CLanguage().GetAnsiCodePage(), 0u);
}

TEST_F(Translator, HitsComeBackInTheSystemCodePage) {
  const unsigned system = GetTranslator().SystemCodePage();
  ASSERT_EQ(system, GetACP());
  struct Case {
    const char* code;
    const char* english;
    const char* utf8;
  };
  const Case cases[] = {
      {"RUS", "&Apply", "&Применить"}, {"ELL", "Close", "Κλείσιμο"},     {"CHS", "Cancel", "取消"},
      {"PLK", "Path:", "Ścieżka:"},    {"DEU", "Close", "Schließen"},   {"JPN", "Fast", "高速"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SelectLanguage(CLanguage::FromCode(c.code)));
    std::string out;
    ASSERT_TRUE(GetTranslator().Translate(c.english, out)) << c.code;
    // What the system code page makes of the text (unrepresentable letters
    // become its default character).
    EXPECT_EQ(out, narrow(wide(c.utf8, CP_UTF8), system)) << c.code;
  }
  // The rows above compute their expected value with the same conversion functions. Under 1251 the
  // exact bytes are known, so they are compared directly as an independent check.
  if (system == 1251) {
    ASSERT_TRUE(SelectLanguage(CLanguage::FromCode("RUS")));
    std::string out;
    ASSERT_TRUE(GetTranslator().Translate("&Apply", out));
    EXPECT_EQ(out, "&\xcf\xf0\xe8\xec\xe5\xed\xe8\xf2\xfc");
  }
}

TEST_F(Translator, AccessKeyRuleAndEnglish) {
  ASSERT_TRUE(SelectLanguage(CLanguage::FromCode("DEU")));
  std::string out;
  EXPECT_TRUE(GetTranslator().Translate("&Apply", out));
  EXPECT_EQ(out, narrow(wide("&Übernehmen", CP_UTF8), GetACP()));
  // The text is tried as given first, then without its '&'. "&Apply" is found with its key, while
  // "&Cancel" falls back to "Cancel" and so loses the access key.
  EXPECT_TRUE(GetTranslator().Translate("&Cancel", out));  // only "Cancel" is present
  EXPECT_EQ(out, "Abbrechen");
  EXPECT_FALSE(GetTranslator().Translate("Apply", out));  // '&' is only ever removed
  EXPECT_FALSE(GetTranslator().Translate("Nothing like it", out));
  // English empties the map; the target language stays.
  EXPECT_TRUE(SelectLanguage(CLanguage::FromCode("enu")));
  EXPECT_TRUE(GetTranslator().IsEmpty());
  EXPECT_FALSE(GetTranslator().Translate("Close", out));
  EXPECT_EQ(GetTranslator().GetLanguage(), CLanguage::FromCode("DEU"));
}

TEST(TextTranslator, TargetLanguageOnlyWhileEmpty) {
  // A translator of its own, so that adding entries does not disturb the one the other tests
  // share.
  CTextTranslator translator;
  EXPECT_TRUE(translator.SetTargetLanguage(CLanguage::FromCode("RUS")));
  EXPECT_EQ(translator.DictionaryCodePage(), 1251u);
  translator.AddTranslation("Apply", "\xcf\xf0\xe8\xec\xe5\xed\xe8\xf2\xfc");
  // A pair whose two sides are equal is dropped, which is why the size below is 1 and the later
  // lookup of "Same" fails.
  translator.AddTranslation("Same", "Same");
  EXPECT_EQ(translator.Size(), 1u);
  // The stored bytes are in the code page of the language they were added under. Changing to DEU
  // now would have 1251 bytes read as 1252, so the change is refused and RUS stays.
  EXPECT_FALSE(translator.SetTargetLanguage(CLanguage::FromCode("DEU")));
  EXPECT_EQ(translator.GetLanguage(), CLanguage::FromCode("RUS"));
  std::u16string out;
  EXPECT_TRUE(translator.TranslateToWide("Ap&ply", out));
  EXPECT_EQ(out, wide("Применить", CP_UTF8));
  // Every '&' is removed for the second lookup, not just the first one: "&Ap&ply" becomes "Apply".
  EXPECT_TRUE(translator.TranslateToWide("&Ap&ply", out));
  EXPECT_FALSE(translator.TranslateToWide("Same", out));
}
