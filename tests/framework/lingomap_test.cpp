// Language table and dictionary formats (plain C++, no platform needed).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/lingomap.h"

namespace {

// Lowest byte first, whatever the machine's own byte order: u32(2) gives the bytes 02 00 00 00.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
// The length counts bytes, not characters, so a letter encoded in two bytes adds two to it.
std::string str(const std::string& text) { return u32(static_cast<uint32_t>(text.size())) + text; }

// A file that cannot be opened gives an empty string; the callers assert on the size so that this
// does not pass as a valid dictionary.
std::string builtInDictionary() {
  std::ifstream in(VELA_DICTIONARY_BIN, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

}  // namespace

TEST(LanguageTable, Lookups) {
  struct Case {
    uint32_t langId;
    int row;
    const char* code;
  };
  // First row of the LANGID; else the first row of its primary language.
  const Case cases[] = {
      {0x0409, 0, "ENG"}, {0x0809, 1, "ENG"}, {0x1009, 3, "ENU"}, {0x0407, 7, "DEU"}, {0x0807, 7, "DEU"},
      {0x0C0A, 32, "ESP"}, {0x340A, 30, "ESL"}, {0x0419, 6, "RUS"}, {0x040D, 67, "HEB"}, {0x0427, -1, ""},
  };
  // The low ten bits of a LANGID are its primary language: 0x0807 and 0x0407 both give 7, so the
  // first, with no row of its own, ends at row 7. 0x0427 has no row by either rule and yields -1
  // with an empty code, not a null pointer.
  for (const Case& c : cases) {
    CLanguage language = CLanguage::FromLangId(c.langId);
    EXPECT_EQ(language.Row(), c.row) << std::hex << c.langId;
    EXPECT_STREQ(language.GetCode(), c.code);
  }
  EXPECT_EQ(CLanguage::RowCount(), 68);
  // Equality goes by row, so another English variant differs from English(). Code that asks
  // whether a language is English needs IsEnglish, as the checks further down show.
  EXPECT_NE(CLanguage::FromLangId(0x0809), CLanguage::English());
  EXPECT_EQ(CLanguage::FromLangId(0x0409), CLanguage::English());
  // Codes match without regard to case and give the first row that has them, but surrounding
  // blanks are not trimmed.
  EXPECT_EQ(CLanguage::FromCode("deu").Row(), 7);
  EXPECT_EQ(CLanguage::FromCode("Enu").Row(), 2);
  EXPECT_TRUE(CLanguage::FromCode(" DEU").IsNone());
  EXPECT_TRUE(CLanguage::FromCode("XYZ").IsNone());
  EXPECT_TRUE(CLanguage::FromCode("").IsNone());
  EXPECT_EQ(CLanguage::FromCode("ESL").GetPrimaryLanguageRow().Row(), 8);
  // A default-constructed language is none: it has LANGID 0, no primary row, and does not count as
  // English.
  EXPECT_TRUE(CLanguage().GetPrimaryLanguageRow().IsNone());
  EXPECT_EQ(CLanguage().GetLangId(), 0u);
  EXPECT_TRUE(CLanguage::FromCode("enu").IsEnglish());
  EXPECT_TRUE(CLanguage::FromLangId(0x0809).IsEnglish());
  EXPECT_FALSE(CLanguage::FromCode("DEU").IsEnglish());
  EXPECT_FALSE(CLanguage().IsEnglish());
}

TEST(LanguageDictionary, WritesExactBytesAndReadsThemBack) {
  CLanguageDictionary dictionary;
  dictionary.SetLanguage(CLanguage::FromCode("DEU"));
  dictionary.AddTranslation("Close", "Schließen");
  dictionary.AddTranslation("&Apply", "&Übernehmen");
  dictionary.AddTranslation("Close", "Zu");  // the first translation stays
  dictionary.AddTranslation("OK", "OK");     // equal texts are not stored
  CMemoryArchive out;
  dictionary.Serialize(out);
  // Entries are written in sorted order, "&Apply" before "Close" although it was added later, so
  // equal content gives equal bytes. The count is 2 because the repeated key and the identical
  // pair were dropped. The language code has a fixed three bytes and no length in front.
  const std::string expected = str("Lingomap dictionary file 1.0.0.1") + "DEU" + u32(2) + str("&Apply") +
                               str("&Übernehmen") + str("Close") + str("Schließen");
  EXPECT_EQ(out.Data(), expected);

  CLanguageDictionary back;
  CResourceArchive in(out.Data().data(), out.Data().size());
  back.Serialize(in);
  EXPECT_EQ(back.GetLanguage(), CLanguage::FromCode("DEU"));
  ASSERT_NE(back.Find("Close"), nullptr);
  EXPECT_EQ(*back.Find("Close"), "Schließen");
  // Writing the dictionary that was read must give the same bytes again, which also covers the
  // entries not looked up above.
  CMemoryArchive again;
  back.Serialize(again);
  EXPECT_EQ(again.Data(), expected);
}

TEST(LanguageDictionary, HeadersAndLanguageBytes) {
  // The older header has no language bytes; no language is written as zeros.
  const std::string old = str("Lingomap dictionary file 1.0.0.0") + u32(1) + str("Yes") + str("Ja");
  CLanguageDictionary dictionary;
  // Set beforehand so the test can tell that reading the older header resets the language instead
  // of leaving the former one.
  dictionary.SetLanguage(CLanguage::FromCode("FRA"));
  CResourceArchive in(old.data(), old.size());
  dictionary.Serialize(in);
  EXPECT_TRUE(dictionary.GetLanguage().IsNone());
  ASSERT_NE(dictionary.Find("Yes"), nullptr);
  EXPECT_EQ(*dictionary.Find("Yes"), "Ja");
  CMemoryArchive out;
  dictionary.Serialize(out);
  EXPECT_EQ(out.Data(), str("Lingomap dictionary file 1.0.0.1") + std::string(3, '\0') + u32(1) + str("Yes") +
                            str("Ja"));

  // A later version number, the header of the other dictionary format and an empty header are all
  // refused with the same code, though the bytes after them would be readable.
  for (const std::string header : {"Lingomap dictionary file 1.0.0.2", "Lingomap merged dictionary file", ""}) {
    const std::string data = str(header) + "DEU" + u32(0);
    CResourceArchive bad(data.data(), data.size());
    try {
      dictionary.Serialize(bad);
      ADD_FAILURE() << header;
    } catch (const IArchive::EXCEPTION& e) {
      EXPECT_EQ(e.code, IArchive::kBadHeader) << header;
    }
  }
}

TEST(MergedDictionary, BuiltInResourceRoundTripsByteForByte) {
  const std::string data = builtInDictionary();
  ASSERT_GT(data.size(), 1000u);
  CMergedDictionary merged;
  CResourceArchive in(data.data(), data.size());
  merged.Serialize(in);
  // No bytes may be left over; otherwise the comparison at the end would be the first to show that
  // something was skipped.
  EXPECT_EQ(in.Remaining(), 0u);
  ASSERT_EQ(merged.Entries().size(), 66u);
  // The first entry is empty and lists the languages.
  const auto& [first, listing] = *merged.Entries().begin();
  EXPECT_EQ(first, "");
  ASSERT_EQ(listing.size(), 25u);
  std::string codes;
  for (const auto& [language, text] : listing) {
    codes += language.GetCode();
    EXPECT_EQ(text, "");
  }
  // Iteration follows the order of the languages, here alphabetical by code: 25 codes of three
  // letters in one string.
  EXPECT_EQ(codes, "CHSCHTCSYDANDEUELLESLESPFINFRAHUNITAJPNKORNLDNORPLKPTBPTGRUSSKYSLVSVETHATRK");
  for (const auto& [english, entry] : merged.Entries()) EXPECT_EQ(entry.size(), 25u) << english;
  EXPECT_TRUE(merged.HasLanguage(CLanguage::FromCode("THA")));
  // English is reported as present although it is not among the 25 listed codes: the keys
  // themselves are the English texts.
  EXPECT_TRUE(merged.HasLanguage(CLanguage::English()));
  EXPECT_FALSE(merged.HasLanguage(CLanguage::FromCode("UKR")));

  CMemoryArchive out;
  merged.Serialize(out);
  EXPECT_EQ(out.Data(), data);
}

TEST(MergedDictionary, EveryTruncationIsAnErrorAndChangesNothing) {
  const std::string data = builtInDictionary();
  // With no data the loop below would not run once, and the test would pass without checking
  // anything.
  ASSERT_FALSE(data.empty());
  // Every cut inside the header, the counts, a length or a text.
  for (size_t cut = 0; cut < data.size(); cut += (cut < 400 ? 1 : 97)) {
    // A new dictionary for each cut, so the check for emptiness concerns this read alone. Cuts go
    // byte by byte below 400, where the header and first counts lie, and then in steps of 97 to
    // keep the run short.
    CMergedDictionary merged;
    CResourceArchive in(data.data(), cut);
    try {
      merged.Serialize(in);
      ADD_FAILURE() << "cut at " << cut;
    } catch (const IArchive::EXCEPTION& e) {
      EXPECT_TRUE(e.code == IArchive::kTruncated || e.code == IArchive::kBadHeader) << cut;
    }
    // Even a cut near the end, after many complete entries, leaves none behind: a failed read has
    // no partial result.
    EXPECT_TRUE(merged.Entries().empty());
  }
}

TEST(MergedDictionary, LengthsAndCountsBeyondTheData) {
  const std::string head = str("Lingomap merged dictionary file") + u32(0x01000000);
  // Each case claims more than the bytes that remain, at a different field. The reader must
  // compare with what is left and not add first: 0xFFFFFFFF + 1 is 0 in 32 bits and would look
  // like a small size.
  const std::string cases[] = {
      u32(0xFFFFFFFF),                                         // n + 1 would wrap
      head + u32(0xFFFFFFFF),                                  // entry count
      head + u32(1) + u32(0xFFFFFFFF),                         // English text length
      head + u32(1) + str("A") + u32(0x7FFFFFFF),              // language count
      head + u32(1) + str("A") + u32(1) + "DEU" + u32(0xFFFFFFF0),  // translation length
      head + u32(1) + str("A") + u32(1) + "DE",                // language code cut
  };
  for (const std::string& data : cases) {
    CMergedDictionary merged;
    CResourceArchive in(data.data(), data.size());
    try {
      merged.Serialize(in);
      ADD_FAILURE();
    } catch (const IArchive::EXCEPTION& e) {
      EXPECT_EQ(e.code, IArchive::kTruncated);
    }
    EXPECT_TRUE(merged.Entries().empty());
  }
}

TEST(MergedDictionary, FirstEntryOfAnEnglishTextStays) {
  const std::string head = str("Lingomap merged dictionary file") + u32(0x01000000);
  // "deu" names the same language as "DEU", so "Ja" stays and "Jawohl" is dropped. The second
  // "Yes" is read through but not merged into the first, which is why its French text does not
  // appear.
  const std::string data = head + u32(2) + str("Yes") + u32(2) + "DEU" + str("Ja") + "deu" + str("Jawohl") +
                           str("Yes") + u32(1) + "FRA" + str("Oui");
  CMergedDictionary merged;
  CResourceArchive in(data.data(), data.size());
  merged.Serialize(in);
  ASSERT_EQ(merged.Entries().size(), 1u);
  const MergedDictionaryEntry& entry = merged.Entries().at("Yes");
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry.at(CLanguage::FromCode("DEU")), "Ja");
  // French occurred just in the dropped entry, so it must not count as a language of the
  // dictionary.
  EXPECT_FALSE(merged.HasLanguage(CLanguage::FromCode("FRA")));
}
