/*
 * Puts dictionary translations into live windows, menus and loaded string resources by looking
 * their texts up in the shared translator. A window is handled as a tree: its own text, then its
 * children, its menu and finally the contents particular to property sheets and combo boxes. An
 * optional store keeps the texts first seen for each window, so that a later pass starts from
 * those and not from an earlier translation. Where the lookup finds nothing, the untranslated text
 * is used.
 */
#include "framework/translate.h"

#include <cstring>

#include "framework/app.h"

// A stored empty text counts as absent, so a window that was blank at first is captured again on a
// later pass.
bool COriginalTextStore::HasText(HWND window) const {
  auto it = texts_.find(window);
  return it != texts_.end() && !it->second.empty();
}
std::string COriginalTextStore::GetText(HWND window) const {
  auto it = texts_.find(window);
  return it == texts_.end() ? std::string() : it->second;
}
void COriginalTextStore::SetText(HWND window, const std::string& text) {
  if (window) texts_[window] = text;
}
bool COriginalTextStore::HasItems(HWND window) const { return items_.count(window) != 0; }
// Leaves the caller's list as it was when nothing is stored for the window.
bool COriginalTextStore::GetItems(HWND window, std::vector<std::string>& items) const {
  auto it = items_.find(window);
  if (it == items_.end()) return false;
  items = it->second;
  return true;
}
void COriginalTextStore::SetItems(HWND window, const std::vector<std::string>& items) {
  if (window) items_[window] = items;
}

namespace {

std::string windowText(HWND window) {
  int n = GetWindowTextLengthA(window);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(window, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// Rebuilds the list with translated items. All items are read before the reset, so a return on one
// that carries data leaves the control unchanged.
void translateComboBox(HWND combo, COriginalTextStore* store) {
  int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  if (count < 0) return;
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    // Items that carry data belong to their owner's logic: leave them.
    if (SendMessageA(combo, CB_GETITEMDATA, i, 0) != 0) return;
    int n = static_cast<int>(SendMessageA(combo, CB_GETLBTEXTLEN, i, 0));
    // One byte more than the reported length, for the terminator that CB_GETLBTEXT writes; the
    // resize below drops it again.
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::strlen(text.c_str()));
    items.push_back(text);
  }
  // Must be read before the reset, which clears the selection. With nothing selected it is -1, and
  // setting that again selects nothing.
  LRESULT selection = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  if (store) {
    std::vector<std::string> originals;
    if (store->GetItems(combo, originals) && !originals.empty()) {
      items = originals;
    } else {
      store->SetItems(combo, items);
    }
  }
  for (const std::string& item : items) {
    std::string translated;
    const char* text = GetTranslator().Translate(item.c_str(), translated) ? translated.c_str() : item.c_str();
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

void translateWindowTree(HWND window, COriginalTextStore* store) {
  CWnd* object = CWnd::FromHandlePermanent(window);
  // A property page keeps its own caption, but its children are still visited. Windows without a
  // permanent framework object have their text translated too.
  if (!object || !object->IsKindOf(RUNTIME_CLASS(CPropertyPage))) {
    std::string current = windowText(window);
    std::string used = current;
    if (store) {
      if (store->HasText(window)) {
        used = store->GetText(window);
      } else {
        store->SetText(window, current);
      }
    }
    std::string translated;
    if (GetTranslator().Translate(used.c_str(), translated)) {
      SetWindowTextA(window, translated.c_str());
    } else if (used != current) {
      // Brings the stored text back when it has no translation: with "Open" stored, a different
      // caption showing and no entry for "Open", the window reads "Open" again.
      SetWindowTextA(window, used.c_str());
    }
  }
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    translateWindowTree(child, store);
  HMENU menu = GetMenu(window);
  // GetMenu gives an undefined result for child windows, so the handle is checked before use.
  if (menu && IsMenu(menu)) TranslateMenu(menu);
  if (object && object->IsKindOf(RUNTIME_CLASS(CPropertySheet))) {
    auto* sheet = static_cast<CPropertySheet*>(object);
    // Remembered before the loop, which activates every page in turn, so that the user's page can
    // be shown again.
    int active = sheet->GetActiveIndex();
    for (int i = 0; i < sheet->GetPageCount(); ++i) sheet->SetActivePage(i);
    sheet->SetActivePage(active);
  } else if (object && object->IsKindOf(RUNTIME_CLASS(CComboBox))) {
    translateComboBox(window, store);
  }
}

}  // namespace

void TranslateWindow(HWND window, COriginalTextStore* store) {
  CBrenmorWinApp* app = GetBrenmorWinApp();
  if (!app || app->GetTranslationMode() != CBrenmorWinApp::kDictionary) return;
  // English needs no lookup, but with a store the walk still runs, because it may have to restore
  // original texts.
  if (!store && app->GetCurrentLanguage() == CLanguage::English()) return;
  if (!window) return;
  translateWindowTree(window, store);
}

void TranslateMenu(HMENU menu) {
  for (int position = 0; position < GetMenuItemCount(menu); ++position) {
    char text[1025] = {};
    // Items without text, such as separators, are left with an empty string and skipped, though a
    // submenu is still followed.
    if (GetMenuStringA(menu, static_cast<UINT>(position), text, 1024, MF_BYPOSITION) <= 0) text[0] = 0;
    std::string translated;
    if (text[0] && GetTranslator().Translate(text, translated)) {
      // Only the text changes: ModifyMenu by position would need the item's
      // identifier, which a submenu item does not have.
      MENUITEMINFOA info = {};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_STRING;
      info.dwTypeData = translated.data();
      SetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &info);
    }
    if (HMENU sub = GetSubMenu(menu, position)) TranslateMenu(sub);
  }
}

// Returns the bytes copied without the terminator. A string that cannot be loaded gives an empty
// buffer and 0.
int LoadTranslatedString(HINSTANCE module, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // The English text is looked up whole, even when the caller's buffer is
  // shorter than it: a cut text would never be found.
  char english[4096] = {};
  int length = LoadStringA(module, id, english, sizeof(english));
  std::string translated;
  const bool hit = length > 0 && GetTranslator().Translate(english, translated);
  // The conditional yields a temporary string in both cases; binding it to a const reference keeps
  // it alive to the end of the function.
  const std::string& text = hit ? translated : std::string(english, length > 0 ? static_cast<size_t>(length) : 0);
  // Cut on a character boundary of the system code page, never inside a
  // double-byte character.
  size_t limit = static_cast<size_t>(size - 1), cut = 0;
  // cut only moves past whole characters: with size 6 the limit is 5, so three double-byte
  // characters are cut to two, 4 bytes.
  for (size_t i = 0; i < text.size();) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (i + step > limit) break;
    i += step;
    cut = i;
  }
  std::memcpy(buffer, text.data(), cut);
  buffer[cut] = 0;
  buffer[size - 1] = 0;
  return static_cast<int>(std::strlen(buffer));
}
