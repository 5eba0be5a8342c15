// The NLS translator on a real dialog: its caption, its controls' texts and
// the items of a combo box and a list box filled from the string table, as
// the dialog's controls show them afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "mfc/mfc.h"
#include "nls_translator.h"
#include "object_base.h"

namespace velaplug {
IUnknown* g_host = nullptr;  // the plug-in's; no host here
}

namespace {

constexpr int kCombo = 301, kSortedCombo = 302, kList = 303, kLabel = 304;

struct Item {
  std::string text;
  LRESULT data;
  bool operator==(const Item&) const = default;
};

INT_PTR CALLBACK quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

std::string text(HWND window) {
  char buffer[256] = {};
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

std::string resourceString(UINT id) {
  char buffer[256] = {};
  LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  return buffer;
}

// Fills the box with the strings of the ids, each with 1000 + its id as data.
void fill(HWND box, bool combo, std::initializer_list<UINT> ids) {
  for (UINT id : ids) {
    std::string s = resourceString(id);
    LRESULT at = SendMessageA(box, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    SendMessageA(box, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(at), LPARAM(1000 + id));
  }
}

std::vector<Item> items(HWND box, bool combo) {
  std::vector<Item> out;
  LRESULT n = SendMessageA(box, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char buffer[256] = {};
    SendMessageA(box, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer));
    out.push_back({buffer, SendMessageA(box, combo ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(i), 0)});
  }
  return out;
}

// What the dialog shows after the translator of the language has been applied.
struct Shown {
  std::string caption, label, button;
  std::vector<Item> combo, sorted, list;
  LRESULT comboSelection = -1, listSelection = -1;
};

Shown translated(LANGID language) {
  Shown shown;
  AfxSetResourceHandle(GetModuleHandleA(nullptr));
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), nullptr, &quiet, 0);
  auto translator = velaplug::CreateNlsDialogTranslator(5003, language);
  if (!dialog || !translator) {
    if (dialog) DestroyWindow(dialog);
    return shown;
  }
  HWND combo = GetDlgItem(dialog, kCombo), sorted = GetDlgItem(dialog, kSortedCombo), list = GetDlgItem(dialog, kList);
  fill(combo, true, {100, 101, 102});
  fill(sorted, true, {120, 121});
  fill(list, false, {110, 111, 112, 113});
  SendMessageA(combo, CB_SETCURSEL, 2, 0);
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  translator->Apply(dialog);
  shown = {text(dialog),        text(GetDlgItem(dialog, kLabel)), text(GetDlgItem(dialog, IDCANCEL)),
           items(combo, true),  items(sorted, true),              items(list, false),
           SendMessageA(combo, CB_GETCURSEL, 0, 0), SendMessageA(list, LB_GETCURSEL, 0, 0)};
  DestroyWindow(dialog);
  return shown;
}

}  // namespace

// Each item keeps its place, its data and the selection; a sorted combo box
// keeps its items as they are (translated, they would change places); a text
// without a translation only loses its '&'.
TEST(NlsDialog, CaptionTextsAndItemsInTheHostsLanguage) {
  struct Case {
    LANGID language;
    Shown shown;
  } cases[] = {
      {1031,
       {"Qualitaet", "Anwenden", "Close",
        {{"Niedrig", 1100}, {"Mittel", 1101}, {"Hoch", 1102}},
        {{"Low", 1121}, {"Mono", 1120}},
        {{"Linker Kanal", 1110}, {"Rechter Kanal", 1111}, {"Beide Kanaele", 1112}, {"Untranslated", 1113}},
        2, 1}},
      // 1033 is "ENU", which the table has no section for.
      {1033,
       {"Quality", "Apply", "Close",
        {{"Low", 1100}, {"Medium", 1101}, {"High", 1102}},
        {{"Low", 1121}, {"Mono", 1120}},
        {{"Left channel", 1110}, {"Right channel", 1111}, {"Both channels", 1112}, {"Untranslated", 1113}},
        2, 1}},
  };
  for (const Case& c : cases) {
    const Shown shown = translated(c.language);
    EXPECT_EQ(shown.caption, c.shown.caption) << c.language;
    EXPECT_EQ(shown.label, c.shown.label) << c.language;
    EXPECT_EQ(shown.button, c.shown.button) << c.language;
    EXPECT_EQ(shown.combo, c.shown.combo) << c.language;
    EXPECT_EQ(shown.sorted, c.shown.sorted) << c.language;
    EXPECT_EQ(shown.list, c.shown.list) << c.language;
    EXPECT_EQ(shown.comboSelection, c.shown.comboSelection) << c.language;
    EXPECT_EQ(shown.listSelection, c.shown.listSelection) << c.language;
  }
}
