/*
 * Represents a language as a row index into the language table, negative for none, and converts
 * between rows, LANGIDs and three-letter codes. The lookups scan from the first row, so table
 * order decides which of several matches is returned.
 */
#include "framework/lingomap.h"
#include "language_table.h"

#include <cctype>

namespace {

int compareCodes(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

constexpr uint32_t kPrimaryMask = 0x3FF;

}  // namespace

int CLanguage::RowCount() { return kLanguageRows; }

CLanguage CLanguage::FromRow(int row) { return CLanguage(row >= 0 && row < kLanguageRows ? row : -1); }

CLanguage CLanguage::FromLangId(uint32_t langId) {
  for (int i = 0; i < kLanguageRows; ++i) {
    if (kLanguageTable[i].langId == langId) return CLanguage(i);
  }
  // With no exact match the low ten bits, the primary language, decide: 0x0C07 is not listed,
  // shares 0x007 with 0x0407 and yields the DEU row.
  for (int i = 0; i < kLanguageRows; ++i) {
    if ((kLanguageTable[i].langId & kPrimaryMask) == (langId & kPrimaryMask)) return CLanguage(i);
  }
  return CLanguage();
}

CLanguage CLanguage::FromCode(const char* code) {
  if (!code) return CLanguage();
  for (int i = 0; i < kLanguageRows; ++i) {
    if (compareCodes(kLanguageTable[i].code, code) == 0) return CLanguage(i);
  }
  return CLanguage();
}

const char* CLanguage::GetCode() const { return row_ < 0 ? "" : kLanguageTable[row_].code; }

uint32_t CLanguage::GetLangId() const { return row_ < 0 ? 0 : kLanguageTable[row_].langId; }

CLanguage CLanguage::GetPrimaryLanguageRow() const {
  if (row_ < 0) return CLanguage();
  uint32_t primary = kLanguageTable[row_].langId & kPrimaryMask;
  for (int i = 0; i < kLanguageRows; ++i) {
    if ((kLanguageTable[i].langId & kPrimaryMask) == primary) return CLanguage(i);
  }
  return CLanguage();
}

bool CLanguage::IsEnglish() const {
  return compareCodes(GetCode(), "ENG") == 0 || compareCodes(GetCode(), "ENU") == 0;
}

// Rows sharing a code, such as 0x0409 and 0x0809 with "ENG", count as equal keys here.
bool CLanguageCodeLess::operator()(const CLanguage& a, const CLanguage& b) const {
  return compareCodes(a.GetCode(), b.GetCode()) < 0;
}
