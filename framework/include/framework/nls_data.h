// The "NLSData" dialog-text table: numbered English texts and their
// translations in sections by three-letter language code ("[ENG]", "[DEU]").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct NlsTexts {
  std::vector<std::string> english;     // by text number
  std::vector<std::string> translated;  // by the same numbers
};

// Entry numbers above this are ignored: the number comes from the data, and
// the arrays are indexed by it.
inline constexpr unsigned kMaxNlsEntryNumber = 9999;

// Reads the English section and the section of the language code (letter
// case ignored in both headers).
NlsTexts ReadNlsData(const char* data, size_t size, const std::string& languageCode);
