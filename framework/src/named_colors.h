// The colour names of the markup text control.
#pragma once

#include <cstdint>

struct NamedColor {
  const char* name;
  uint8_t red, green, blue;
};

inline constexpr int kNamedColors = 140;
extern const NamedColor kNamedColorTable[kNamedColors];
