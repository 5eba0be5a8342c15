// The language table (generated order matters: see the lookups in language.cpp).
#pragma once

#include <cstdint>

struct LanguageRow {
  uint32_t langId;
  char code[4];
};

inline constexpr int kLanguageRows = 68;
extern const LanguageRow kLanguageTable[kLanguageRows];
