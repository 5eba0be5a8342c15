// Measuring and drawing texts of the system code page. The wide functions
// are used so the letters come out right whatever character set the
// control's font was made with (a dialog font often says ANSI, which would
// measure and draw Cyrillic or Greek bytes as Western letters).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline std::vector<WCHAR> AnsiToWide(const std::string& text) {
  int n = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::vector<WCHAR> wide(static_cast<size_t>(n > 0 ? n : 0) + 1, 0);
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  return wide;
}

inline SIZE AnsiTextExtent(HDC dc, const std::string& text) {
  std::vector<WCHAR> wide = AnsiToWide(text);
  SIZE size = {0, 0};
  if (wide.empty()) {
    GetTextExtentPoint32W(dc, L"", 0, &size);
  } else {
    GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
  }
  return size;
}

inline void AnsiTextOut(HDC dc, int x, int y, const std::string& text) {
  std::vector<WCHAR> wide = AnsiToWide(text);
  if (!wide.empty()) TextOutW(dc, x, y, wide.data(), static_cast<int>(wide.size()));
}
