// Translation of real dialogs: texts, menus, combo boxes, property sheets,
// re-translation after a language change, and translated string resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/translate.h"
#include "window_helpers.h"

namespace {

constexpr unsigned kDictionary = 5002;

// Returning true for WM_INITDIALOG lets the system set the initial focus; zero for other messages
// leaves them to the default handling.
INT_PTR CALLBACK plainDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Texts in the test's system code page (1252).
std::string ansi(const char* utf8) {
  wchar_t wide[512] = {};
  char out[512] = {};
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 512);
  WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 512, nullptr, nullptr);
  return out;
}

std::string menuText(HMENU menu, int position) {
  char text[256] = {};
  GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof(text), MF_BYPOSITION);
  return text;
}

// Reads the items back from the control itself, so the tests see what a user would see and not
// what the wrapper object believes.
std::vector<std::string> comboItems(HWND combo) {
  std::vector<std::string> items;
  int n = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    char text[256] = {};
    SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

void fill(HWND combo, std::initializer_list<const char*> items, int selection) {
  for (const char* item : items) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageA(combo, CB_SETCURSEL, selection, 0);
}

struct TestApp : CBrenmorWinApp {
  TestApp() : CBrenmorWinApp("Vela Window Test") {}
};

class WindowTranslation : public ::testing::Test {
 protected:
  // Sets up three combo boxes that differ in one respect each: 106 has a wrapper object and plain
  // items, 107 also has data attached to an item, and 108 has no wrapper object.
  void SetUp() override {
    dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, &plainDialog, 0);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(combo.SubclassDlgItem(106, &parent()));
    ASSERT_TRUE(dataCombo.SubclassDlgItem(107, &parent()));
    // The last item is selected, and it has no translation; a selection lost while items are
    // replaced would show.
    fill(combo.m_hWnd, {"Fast", "High", "Untranslated"}, 2);
    fill(dataCombo.m_hWnd, {"Fast", "High"}, 1);
    SendMessageA(dataCombo.m_hWnd, CB_SETITEMDATA, 1, 7);
    fill(GetDlgItem(dialog, 108), {"Fast"}, 0);
  }
  // The wrappers give up their handles while the windows still exist, so none is left holding the
  // handle of a destroyed window.
  void TearDown() override {
    combo.Detach();
    dataCombo.Detach();
    parent_.Detach();
    DestroyWindow(dialog);
  }
  // Attached on first use, which SetUp triggers through the first subclassing call.
  CWnd& parent() {
    if (!parent_.m_hWnd) parent_.Attach(dialog);
    return parent_;
  }
  std::string text(int id) { return WindowText(GetDlgItem(dialog, id)); }

  HWND dialog = nullptr;
  CWnd parent_;
  CComboBox combo;
  CComboBox dataCombo;
  TestApp app;
};

}  // namespace

TEST_F(WindowTranslation, NothingHappensOutsideTheDictionaryModeOrInEnglish) {
  // The application starts in mode 0, where translating a window changes nothing. The second half
  // then shows the same for English with the dictionary mode on.
  TranslateWindow(dialog);  // mode 0
  EXPECT_EQ(WindowText(dialog), "File Details");
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  ASSERT_TRUE(app.SelectLanguageFromList("ENG", kDictionary));
  TranslateWindow(dialog);
  EXPECT_EQ(WindowText(dialog), "File Details");
  EXPECT_EQ(text(103), "&Cancel");
}

TEST_F(WindowTranslation, TextsMenusAndComboBoxes) {
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  ASSERT_TRUE(app.SelectLanguageFromList("DEU", kDictionary));
  TranslateWindow(dialog);
  EXPECT_EQ(WindowText(dialog), "Dateidetails");
  EXPECT_EQ(text(101), "Voreinstellung:");
  EXPECT_EQ(text(102), "Pfad:");
  EXPECT_EQ(text(103), "Abbrechen");  // found through "Cancel"; the translation has no key
  EXPECT_EQ(text(104), ansi("Schließen"));
  EXPECT_EQ(text(105), "No such text");

  HMENU menu = GetMenu(dialog);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuText(menu, 0), ansi("&Übernehmen"));
  // Replacing a menu text must keep the command identifier, or the item would no longer trigger
  // its command.
  EXPECT_EQ(GetMenuItemID(menu, 0), 1001u);
  EXPECT_EQ(menuText(menu, 1), "Rechner");
  HMENU sub = GetSubMenu(menu, 1);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(menuText(sub, 0), "Schnell");
  EXPECT_EQ(GetMenuItemID(sub, 0), 1002u);
  EXPECT_EQ(menuText(sub, 1), "Untranslated");

  EXPECT_EQ(comboItems(combo.m_hWnd), (std::vector<std::string>{"Schnell", "Hoch", "Untranslated"}));
  // The items were replaced, yet the selection is still at index 2.
  EXPECT_EQ(SendMessageA(combo.m_hWnd, CB_GETCURSEL, 0, 0), 2);
  // Items with attached data are left alone, so the 7 set in SetUp stays with its item.
  EXPECT_EQ(comboItems(dataCombo.m_hWnd), (std::vector<std::string>{"Fast", "High"}));  // items carry data
  EXPECT_EQ(comboItems(GetDlgItem(dialog, 108)), (std::vector<std::string>{"Fast"}));   // no combo-box object
}

TEST_F(WindowTranslation, StoreBringsBackTheOriginalsAfterALanguageChange) {
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  // Dictionary keys are English. Without the store the second step would look up "Dateidetails"
  // and find nothing; with it, each step starts from the English text again.
  COriginalTextStore store;
  struct Step {
    const char* language;
    const char* caption;
    const char* cancel;
    const char* firstItem;
  };
  // German comes first and drops the access key of "&Cancel". The later ENG step shows that the
  // exact original returns, '&' included, and not merely the English word.
  const Step steps[] = {
      {"DEU", "Dateidetails", "Abbrechen", "Schnell"},
      {"FRA", "Détails du fichier", "Annuler", "Rapide"},
      {"ENG", "File Details", "&Cancel", "Fast"},
      {"ITA", "Dettagli file", "Annulla", "Veloce"},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(app.SelectLanguageFromList(s.language, kDictionary)) << s.language;
    TranslateWindow(dialog, &store);
    EXPECT_EQ(WindowText(dialog), ansi(s.caption)) << s.language;
    EXPECT_EQ(text(103), s.cancel) << s.language;
    EXPECT_EQ(comboItems(combo.m_hWnd)[0], ansi(s.firstItem)) << s.language;
    EXPECT_EQ(SendMessageA(combo.m_hWnd, CB_GETCURSEL, 0, 0), 2);
  }
  // The window shows Italian by now, but the store still holds the text from before the first
  // translation.
  EXPECT_EQ(store.GetText(dialog), "File Details");
  EXPECT_FALSE(store.HasText(nullptr));
}

namespace {

// Page numbers in the order in which the pages were activated, filled by Page and read by the test
// below.
std::vector<int> activations;

class Page : public CPropertyPage {
 public:
  // All pages use the same dialog template, so the index is what tells them apart in the list.
  explicit Page(int index) : CPropertyPage(110), index_(index) {}
  BOOL OnInitDialog() override {
    // A page translates its own controls as soon as it is created.
    TranslateWindow(m_hWnd);
    return TRUE;
  }
  bool OnDialogMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result) override {
    // A sheet sends PSN_SETACTIVE to a page that is about to become active. The handler records it
    // and returns false, as it does for other messages.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) {
      activations.push_back(index_);
      *result = 0;
      return false;
    }
    return false;
  }

 private:
  int index_;
};

}  // namespace

TEST_F(WindowTranslation, PropertySheetPagesAreActivatedInTurn) {
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  ASSERT_TRUE(app.SelectLanguageFromList("DEU", kDictionary));
  Page pages[3] = {Page(0), Page(1), Page(2)};
  CPropertySheet sheet("Album:");
  for (Page& p : pages) sheet.AddPage(&p);
  ASSERT_TRUE(sheet.Create(nullptr));
  // Page 1 is neither the first nor the last page, so returning to it is distinct from stopping at
  // either end of the walk.
  ASSERT_TRUE(sheet.SetActivePage(1));
  // Creating the sheet and choosing page 1 may already have recorded activations; only those
  // caused by TranslateWindow are wanted.
  activations.clear();
  TranslateWindow(sheet.m_hWnd);
  // The pages are visited in order, 0, 1, 2, and then the page that was active before is chosen
  // again.
  EXPECT_EQ(activations, (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(sheet.GetActiveIndex(), 1);
  for (Page& p : pages) {
    // A property sheet creates a page's window when the page is first shown, so the walk is also
    // what makes sure that every page exists to be checked.
    ASSERT_NE(p.m_hWnd, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(p.m_hWnd, 111)), "Titel:");
  }
  // Detach gives up the handle first, so the sheet object does not keep one to a destroyed window.
  DestroyWindow(sheet.Detach());
}

TEST(LoadTranslatedString, CutToTheBuffer) {
  TestApp app;
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  ASSERT_TRUE(app.SelectLanguageFromList("DEU", kDictionary));
  struct Case {
    UINT id;
    int size;
    const char* text;
  };
  // The size includes the terminator: 16 leaves room for the 15 characters of "Das geänderte I",
  // and 4 leaves "Sch". Identifier 3 has no translation and comes back as it is; 99 does not exist
  // and gives an empty text.
  const Case cases[] = {
      {1, 16, "Das geänderte I"}, {1, 256, "Das geänderte ID3-Tag kann nicht gespeichert werden"},
      {2, 64, "Schnell"},          {2, 4, "Sch"},
      {3, 64, "Nothing to translate"}, {99, 64, ""},
  };
  for (const Case& c : cases) {
    char buffer[256];
    // Filled with a nonzero byte, so that a terminator the function fails to write is noticed.
    std::memset(buffer, 'x', sizeof(buffer));
    int n = LoadTranslatedString(GetModuleHandleA(nullptr), c.id, buffer, c.size);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), ansi(c.text)) << c.id << " " << c.size;
    if (n) {
      EXPECT_EQ(buffer[n], 0);
    }
    EXPECT_LT(n, c.size);
  }
}

// The test helper that drives modal dialogs: a dialog that was already open
// and is activated only after the helper waits (the X server's focus comes
// late under load) is not the dialog it waits for.
TEST(NextDialogHelper, AnOlderDialogActivatedLateIsNotTheNextOne) {
  HWND older = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, &plainDialog, 0);
  HWND other = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, &plainDialog, 0);
  ASSERT_NE(older, nullptr);
  ASSERT_NE(other, nullptr);
  // The other dialog is made active first, so that activating the older one below is a real change
  // and reaches the hook.
  SetActiveWindow(other);
  HWND seen = nullptr, newer = nullptr;
  {
    // The block ends the helper's life, and with it the hook, before the dialogs are destroyed.
    NextDialog next([&](HWND d) { seen = d; });
    SetActiveWindow(older);
    newer = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), nullptr, &plainDialog, 0);
    ASSERT_NE(newer, nullptr);
    // Waits at most five seconds. The unsigned subtraction stays right even if the tick count
    // wraps around to 0 in between. Messages have to be dispatched here because the helper's timer
    // fires through this loop.
    for (DWORD start = GetTickCount(); !next.Seen() && GetTickCount() - start < 5000;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    }
  }
  // If the helper had taken the late activation for the next dialog, this would be the older
  // window.
  EXPECT_EQ(seen, newer);
  for (HWND w : {older, other, newer}) DestroyWindow(w);
}
