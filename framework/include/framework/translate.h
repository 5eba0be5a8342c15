// Translation of live windows, menus and string resources through the
// process-wide translator.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// The English originals of windows, so a window can be translated again
// after the language has changed.
class COriginalTextStore {
 public:
  bool HasText(HWND window) const;
  std::string GetText(HWND window) const;
  void SetText(HWND window, const std::string& text);
  bool HasItems(HWND window) const;
  bool GetItems(HWND window, std::vector<std::string>& items) const;
  void SetItems(HWND window, const std::vector<std::string>& items);

 private:
  std::map<HWND, std::string> texts_;
  std::map<HWND, std::vector<std::string>> items_;
};

// Translates the window and its descendants in place: texts, menus,
// property-sheet pages and combo-box items (only in the dictionary mode).
void TranslateWindow(HWND window, COriginalTextStore* store = nullptr);
void TranslateMenu(HMENU menu);
// LoadStringA, then the translation when there is one; the length in the buffer.
int LoadTranslatedString(HINSTANCE module, UINT id, char* buffer, int size);
