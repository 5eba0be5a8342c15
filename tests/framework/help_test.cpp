// Help launching, the English-help notice with its stored answer, the
// help-topics dialog; screenshots of both in several languages, with a check
// that every text fits its control.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <ole2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/controls.h"
#include "framework/translate.h"
#include "window_helpers.h"

namespace {

constexpr unsigned kDictionary = 5002;
// Serves twice: as the check box's control id in the box, and as the string id from which the
// screenshot test loads the text expected on it.
constexpr int kCheckBox = 28441;
constexpr int kMarkupControl = 0xFFFF;
// A real key under the current user, so a value written here outlives the process. SetUp and
// TearDown both delete the value to keep one test's answer from hiding the box in the next.
const char kNoticeKey[] = "Software\\brenmor\\Discwright\\NeverShowMeAgain";

std::vector<std::string> shellFiles;
// Read as ShellExecute's result, where values above 32 mean success. 42 is therefore a successful
// open; a test assigns an error code of 32 or less to get a failure.
INT_PTR shellResult = 42;

// Has ShellExecute's parameters and opens nothing. It notes the file in call order, with a null
// file kept as an empty string, and returns whatever shellResult holds at that moment, so a test
// can change the outcome between two calls.
HINSTANCE recordShell(HWND, const char*, const char* file, const char*, const char*, int) {
  shellFiles.push_back(file ? file : "");
  return reinterpret_cast<HINSTANCE>(shellResult);
}

// The outside web-link service, registered in this process: it answers a
// support address per language.

std::vector<std::pair<long, std::string>> resolverCalls;

// Lives inside the global factory and is never freed by reference counting. Its calls are noted in
// resolverCalls, where tests check which number and language code were asked for.
class Resolver : public IWebLinkResolver {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kWebLinkResolverInterface)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts are enough because the object has static lifetime: Release never destroys it, and
  // QueryInterface can hand out the pointer without counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The address ends in the language code, so the resulting link shows which language was passed:
  // "DEU" gives a path ending in /support/DEU. The string is a new BSTR, which the caller has to
  // free under COM's rules for out parameters.
  HRESULT STDMETHODCALLTYPE ResolveWebLink(LONG number, BSTR code, BSTR* address) override {
    char narrow[16] = {};
    WideCharToMultiByte(CP_ACP, 0, code, -1, narrow, sizeof(narrow), nullptr, nullptr);
    resolverCalls.emplace_back(number, narrow);
    std::string url = "https://example.org/support/" + std::string(narrow);
    // Widening char by char is enough for the ASCII text of the address and the code.
    std::vector<OLECHAR> wide(url.begin(), url.end());
    // SysAllocString reads up to a terminator, which the range copied from the string does not
    // include.
    wide.push_back(0);
    *address = SysAllocString(wide.data());
    return S_OK;
  }
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Hands out the one member object instead of creating a new one; an unknown interface id fails
  // in the resolver's QueryInterface.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    return resolver.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  Resolver resolver;
};

// COM holds this pointer from SetUpTestSuite until the registration is revoked, so the object must
// outlive the whole suite.
Factory factory;

// Stores the answer as a DWORD, or removes it when the pointer is null. Tests use it to start from
// a chosen registry state without going through a box.
void setAnswer(DWORD* answer) {
  HKEY key = nullptr;
  // Creates the key when it is absent and opens it otherwise, so the first run on a machine needs
  // no preparation.
  RegCreateKeyExA(HKEY_CURRENT_USER, kNoticeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (answer) {
    RegSetValueExA(key, "EnglishHelpFile", 0, REG_DWORD, reinterpret_cast<const BYTE*>(answer), sizeof(*answer));
  } else {
    // Deleting a value that is not there merely returns an error, which is ignored; the result is
    // the same, no stored answer.
    RegDeleteValueA(key, "EnglishHelpFile");
  }
  RegCloseKey(key);
}

// False when the key or the value is missing, when the data does not fit a DWORD, or when its type
// is another one. Callers assert on the result before they look at the number.
bool storedAnswer(DWORD& answer) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kNoticeKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof(answer);
  bool ok = RegQueryValueExA(key, "EnglishHelpFile", nullptr, &type, reinterpret_cast<BYTE*>(&answer), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD;
  RegCloseKey(key);
  return ok;
}

struct TestApp : CBrenmorWinApp {
  TestApp() : CBrenmorWinApp("Vela Help Test") {}
};

// Each test gets a fresh application object, while the COM registration is shared by the suite.
// Recorded calls and the registry answer are global state, so SetUp brings them back to a known
// start.
class Help : public ::testing::Test {
 protected:
  // Registering the class object in-process lets a normal COM creation find the factory without
  // registry entries. COM must be initialized on the thread before that, and REGCLS_MULTIPLEUSE
  // lets one registration serve repeated creations.
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    CoRegisterClassObject(kWebLinkResolverClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
  static void TearDownTestSuite() {
    // The registration has to be revoked while COM is still initialized, hence before
    // CoUninitialize.
    CoRevokeClassObject(cookie);
    CoUninitialize();
  }
  // The recorder is installed before a test can launch help, so no real program is started. The
  // fatal assertion at the end keeps the test body from running without the translation mode it
  // relies on.
  void SetUp() override {
    shellFiles.clear();
    resolverCalls.clear();
    shellResult = 42;
    SetShellOpenFunction(&recordShell);
    setAnswer(nullptr);
    ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kDictionary));
  }
  void TearDown() override {
    SetShellOpenFunction(nullptr);
    setAnswer(nullptr);
  }
  // A fatal assertion inside a helper leaves just the helper: the test goes on, with the failure
  // recorded under the language's code.
  void use(const char* language) { ASSERT_TRUE(app.SelectLanguageFromList(language, kDictionary)) << language; }
  // Takes the language code from the application, so a test must call use() first for the language
  // it wants.
  void help(const char* path) { LaunchHelp(&app, path, 0, 0, app.GetCurrentLanguage().GetCode()); }

  // Static because the suite-level functions that set and revoke it have no fixture object.
  static DWORD cookie;
  TestApp app;
};
DWORD Help::cookie = 0;

// The last column and the last row inside `r` that differ from its top-left
// pixel (the control's background); -1 where there is none.
struct Ink {
  int right = -1, bottom = -1;
};
// Results are relative to the rectangle, not the picture: with r.left = 10, a differing pixel at x
// = 14 gives right = 4. They can thus be compared directly with a control's client size.
Ink InkIn(const WindowPicture& picture, const RECT& r) {
  Ink ink;
  // An empty rectangle, or one that reaches outside the picture, returns -1 for both. The check
  // must come first, since the next line already indexes the pixel array with the top-left corner.
  if (r.left < 0 || r.top < 0 || r.right > picture.width || r.bottom > picture.height || r.left >= r.right ||
      r.top >= r.bottom)
    return ink;
  const uint32_t background = picture.pixels[size_t(r.top) * size_t(picture.width) + size_t(r.left)];
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] != background) {
        // The maximum is needed because rows end at different columns; the last row scanned need
        // not be the widest.
        ink.right = std::max(ink.right, int(x - r.left));
        ink.bottom = std::max(ink.bottom, int(y - r.top));
      }
  return ink;
}

// A markup control's text drawn again by a copy of the same width and font
// but `factor` times as tall, in a window of its own: where its ink ends is
// where the text ends when nothing cuts it off.
Ink UncutInk(HWND control, int factor) {
  RECT client;
  GetClientRect(control, &client);
  // The height grows and the width stays, so lines wrap as in the original control and only the
  // cut at the bottom goes away.
  const int height = client.bottom * factor;
  // A popup without a border has its client area at the window's corner, so the child at 0,0 lines
  // up with the rectangle measured below. The tool-window style keeps it off the taskbar.
  HWND host = CreateWindowExA(WS_EX_TOOLWINDOW, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, client.right, height,
                              nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, client.right, height, host, nullptr,
                               nullptr, nullptr);
  Ink ink;
  if (host && child) {
    // Another font would change both the wrapping and the line height, and the measured end would
    // say nothing about the original.
    SendMessageA(child, WM_SETFONT, SendMessageA(control, WM_GETFONT, 0, 0), FALSE);
    CMarkupStatic copy;
    copy.SubclassWindow(child);
    // Set through the markup object once it is attached, so the text goes through that class and
    // not the plain static control.
    copy.SetWindowText(WindowText(control).c_str());
    const RECT all = {0, 0, client.right, height};
    ink = InkIn(CaptureWindow(host), all);
    // Destroying the host takes the child with it. This happens while the copy object still
    // exists, because the child window is attached to it.
    DestroyWindow(host);
  } else if (host) {
    DestroyWindow(host);
  }
  // If a window could not be created, this is still -1 for both, which the caller's check for ink
  // reports as a failure.
  return ink;
}

}  // namespace

// The first launch shows the notice, ticks its check box and accepts it; the second must open the
// file without asking. The watcher is set up before the launch because the call does not return
// until the callback has closed the box.
TEST_F(Help, NoticeUntilItsAnswerIsStored) {
  use("DEU");
  bool hadCheckBox = false, hadMarkup = false;
  std::string link;
  NextDialog watcher([&](HWND box) {
    HWND check = GetDlgItem(box, kCheckBox);
    hadCheckBox = check && IsWindowVisible(check);
    // The message text's own control is hidden; the markup control took its place.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      // Gives null for a child that has no attached object, so plain controls are passed over.
      CWnd* object = CWnd::FromHandlePermanent(child);
      if (!object || !object->IsKindOf(RUNTIME_CLASS(CMarkupStatic))) continue;
      hadMarkup = IsWindowVisible(child) && GetDlgCtrlID(child) == kMarkupControl;
      // The run-time class check above is what makes this cast valid.
      auto* control = static_cast<CMarkupStatic*>(object);
      if (!control->linkAddresses.empty()) link = control->linkAddresses[0];
    }
    // The tick has to be in place before OK closes the box; BM_CLICK acts like a user's click and
    // also notifies the dialog.
    SendMessageA(check, BM_CLICK, 0, 0);
    PressButton(box, IDOK);
  });
  help("C:\\help\\VelaHelpTest_eng.chm");
  ASSERT_TRUE(watcher.Seen());
  EXPECT_TRUE(hadCheckBox);
  EXPECT_TRUE(hadMarkup);
  // The web-link tag became a link to the service's address for the language.
  ASSERT_EQ(resolverCalls.size(), 1u);
  // The notice's tag carries number 25, and the resolver received the code of the current language
  // along with it.
  EXPECT_EQ(resolverCalls[0], (std::pair<long, std::string>(25, "DEU")));
  EXPECT_EQ(link, "https://example.org/support/DEU");
  DWORD answer = 0;
  ASSERT_TRUE(storedAnswer(answer));
  // What is stored is the button's id, IDOK, not just a yes/no mark for the check box.
  EXPECT_EQ(answer, static_cast<DWORD>(IDOK));
  EXPECT_EQ(shellFiles, (std::vector<std::string>{"C:\\help\\VelaHelpTest_eng.chm"}));

  // No box is expected, but the watcher would still close one, so a regression fails the next
  // checks instead of leaving the test waiting.
  NextDialog again([](HWND box) { PressButton(box, IDOK); });
  help("C:\\help\\VelaHelpTest_eng.chm");
  EXPECT_FALSE(again.Seen());
  // The stored answer suppresses the question, not the launch: the file has been opened a second
  // time.
  EXPECT_EQ(shellFiles.size(), 2u);
}

TEST_F(Help, NoNoticeForEnglishOrATranslatedHelpFile) {
  struct Case {
    const char* language;
    const char* path;
  };
  // Three ways to need no notice: the language is English, the file name ends in the language's
  // own code, or it has no language ending at all. Only German with an "_eng" file brings the
  // notice in the test above.
  const Case cases[] = {{"ENG", "C:\\help\\VelaHelpTest_eng.chm"}, {"DEU", "C:\\help\\VelaHelpTest_DEU.chm"},
                        {"DEU", "C:\\help\\x.chm"}};
  for (const Case& c : cases) {
    use(c.language);
    NextDialog watcher([](HWND box) { PressButton(box, IDOK); });
    help(c.path);
    EXPECT_FALSE(watcher.Seen()) << c.language << " " << c.path;
  }
  // The help file was still opened once in each case.
  EXPECT_EQ(shellFiles.size(), 3u);
}

TEST_F(Help, AnswersThatDoNotSuppressTheNotice) {
  // A stored 2 (IDCANCEL) is no answer; a Cancel is never stored.
  DWORD cancel = IDCANCEL;
  setAnswer(&cancel);
  CNeverShowAgainBox box("EnglishHelpFile", HKEY_CURRENT_USER, kNoticeKey, CNeverShowAgainBox::kCheckBox);
  // The box is ticked and then cancelled, the combination in which an answer could wrongly be
  // kept.
  NextDialog watcher([](HWND window) {
    SendMessageA(GetDlgItem(window, kCheckBox), BM_CLICK, 0, 0);
    PressButton(window, IDCANCEL);
  });
  EXPECT_EQ(box.DoModal("Proceed?", MB_OKCANCEL, 0), IDCANCEL);
  EXPECT_TRUE(watcher.Seen());
  DWORD answer = 0;
  ASSERT_TRUE(storedAnswer(answer));
  EXPECT_EQ(answer, static_cast<DWORD>(IDCANCEL));

  // A stored answer other than 0 and 2 is returned without a box.
  DWORD yes = IDYES;
  setAnswer(&yes);
  CNeverShowAgainBox stored("EnglishHelpFile", HKEY_CURRENT_USER, kNoticeKey, CNeverShowAgainBox::kCheckBox);
  NextDialog none([](HWND window) { PressButton(window, IDOK); });
  // IDYES comes straight from the registry. The watcher would have pressed OK, so a box that did
  // appear would not go unnoticed.
  EXPECT_EQ(stored.DoModal("Proceed?", MB_YESNO, 0), IDYES);
  EXPECT_FALSE(none.Seen());
}

// The box's own creation hook passes the creation on: a hook of the thread
// set before it (a host's, or a watcher that waits for the box) sees it too.
HWND createdDialog = nullptr;
HHOOK recorderHook = nullptr;
// For HCBT_CREATEWND, wParam is the handle of the window being created. "#32770" is the system's
// dialog class, and the test on createdDialog keeps the first such window, so later dialogs do not
// replace it.
LRESULT CALLBACK recordCreation(int code, WPARAM wParam, LPARAM lParam) {
  char name[16] = {};
  if (code == HCBT_CREATEWND && GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof(name)) &&
      std::strcmp(name, "#32770") == 0 && !createdDialog)
    createdDialog = reinterpret_cast<HWND>(wParam);
  // Other hooks on the thread, set earlier, depend on this call to see the creation too.
  return CallNextHookEx(recorderHook, code, wParam, lParam);
}

TEST_F(Help, TheBoxCreationReachesTheThreadsOtherHooks) {
  createdDialog = nullptr;
  // Hooks run newest first. This one is set before the box sets its own, so it hears of the
  // creation only if the box's hook calls the next one.
  recorderHook = SetWindowsHookExA(WH_CBT, &recordCreation, nullptr, GetCurrentThreadId());
  ASSERT_NE(recorderHook, nullptr);
  HWND shown = nullptr;
  NextDialog watcher([&](HWND window) {
    shown = window;
    PressButton(window, IDOK);
  });
  CNeverShowAgainBox box("Unused", HKEY_CURRENT_USER, kNoticeKey, CNeverShowAgainBox::kCheckBox);
  EXPECT_EQ(box.DoModal("Proceed?", MB_OK, 0), IDOK);
  // Removed before the fatal assertion, which could otherwise leave the test with the hook still
  // installed.
  UnhookWindowsHookEx(recorderHook);
  ASSERT_TRUE(watcher.Seen());
  EXPECT_NE(createdDialog, nullptr);
  // Both saw the same window, so the recorder did not pick up some other dialog.
  EXPECT_EQ(createdDialog, shown);
}

TEST_F(Help, WebLinkTagsBecomeLinks) {
  use("RUS");
  struct Case {
    const char* text;
    const char* result;
  };
  // All-lowercase and all-uppercase opening tags are replaced, several in one text, and the
  // closing tags stay as written. Number 0, a tag without its closing bracket and mixed case leave
  // the text untouched.
  const Case cases[] = {
      {"<a weblinkid=12>help</a>", "<a href=https://example.org/support/RUS>help</a>"},
      {"x <A WEBLINKID=3>y</A> <a weblinkid=4>z</a>",
       "x <a href=https://example.org/support/RUS>y</A> <a href=https://example.org/support/RUS>z</a>"},
      {"<a weblinkid=0>none</a>", "<a weblinkid=0>none</a>"},
      {"<a weblinkid=12 no end", "<a weblinkid=12 no end"},
      {"<A weblinkid=12>mixed</a>", "<A weblinkid=12>mixed</a>"},
  };
  // A hidden window is enough, as it is used just to receive the text and give it back.
  HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    resolverCalls.clear();
    ResolveWebLinks(window, c.text);
    EXPECT_EQ(WindowText(window), c.result) << c.text;
  }
  DestroyWindow(window);
}

TEST_F(Help, MarkupTextAndPlainText) {
  CNeverShowAgainBox box("Unused", HKEY_CURRENT_USER, kNoticeKey, CNeverShowAgainBox::kMarkup);
  NextDialog watcher([](HWND window) { PressButton(window, IDOK); });
  // The line break becomes "<br> " in the markup and a line feed plus a blank in the plain text.
  // Plain text loses the tags but keeps the lone "<" in "5 < 6", and it ends with a line feed.
  box.DoModal("One <b>two</b>\nthree <a weblinkid=0>four</a> 5 < 6", MB_OK, 0);
  EXPECT_EQ(box.MarkupText(), "One <b>two</b><br> three <a weblinkid=0>four</a> 5 < 6");
  EXPECT_EQ(box.PlainText(), "One two\n three four 5 < 6\n");
}

TEST_F(Help, ResultsOfOpeningTheHelpFile) {
  use("ENG");
  // No program for the file type: the help-topics dialog with its link.
  shellResult = SE_ERR_NOASSOC;
  std::string caption, linkText;
  bool isLink = false;
  NextDialog topics([&](HWND dialog) {
    caption = WindowText(dialog);
    HWND link = GetDlgItem(dialog, 28433);
    linkText = WindowText(link);
    CWnd* object = CWnd::FromHandlePermanent(link);
    isLink = object && object->IsKindOf(RUNTIME_CLASS(CHyperLink));
    // Its link opens the download page.
    shellResult = 42;
    // The same message a static control sends its dialog when clicked, with the id in the low word
    // and the notification in the high one. shellResult is already back at success here, so
    // opening the link does not fail as the help file did.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(28433, STN_CLICKED), reinterpret_cast<LPARAM>(link));
    PressButton(dialog, IDOK);
  });
  help("C:\\help\\VelaHelpTest_eng.chm");
  ASSERT_TRUE(topics.Seen());
  EXPECT_EQ(caption, "Help Topics");
  EXPECT_TRUE(isLink);
  // rfind with start position 0 can match at the beginning alone, so this tests for a prefix.
  EXPECT_EQ(linkText.rfind("https://", 0), 0u);
  // Two opens in this order: the help file that failed, then the address shown in the dialog.
  EXPECT_EQ(shellFiles, (std::vector<std::string>{"C:\\help\\VelaHelpTest_eng.chm", linkText}));

  // Any other failure: the system's text in the help message.
  shellResult = ERROR_FILE_NOT_FOUND;
  std::vector<std::string> texts;
  NextDialog failure([&](HWND box) {
    texts = ChildTexts(box);
    PressButton(box, IDOK);
  });
  help("C:\\help\\VelaHelpTest_eng.chm");
  ASSERT_TRUE(failure.Seen());
  char reason[256] = {};
  // The expected reason comes from the system itself, so the test holds on a Windows of any
  // language. System messages end in a line break, which is stripped before comparing.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, LANG_USER_DEFAULT, reason, 255, nullptr);
  std::string expected = std::string("The help file cannot be opened: ") + reason;
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << reason;

  // ".hlp" files go to the platform's help engine, and only with a main window.
  shellFiles.clear();
  // The extension is in capitals, so the check for it must ignore case. This application has no
  // main window, and the recorder must see nothing.
  help("C:\\help\\VelaHelpTest_eng.HLP");
  EXPECT_TRUE(shellFiles.empty());

  // The application's help request opens its help file.
  shellResult = 42;
  CWinApp::ReplaceText(app.m_pszHelpFilePath, "C:\\help\\VelaHelpTest_ENG.chm");
  // Uses the path just placed in the application object and goes through the same open function as
  // a direct launch.
  app.WinHelp(0, HELP_CONTENTS);
  EXPECT_EQ(shellFiles, (std::vector<std::string>{"C:\\help\\VelaHelpTest_ENG.chm"}));
}

// For each language, both dialogs are shown, pictured and measured inside the watcher's callback,
// while their windows exist. The results are kept in local variables and checked after the dialogs
// have closed.
TEST_F(Help, ScreenshotsAndTextsFit) {
  // Languages whose texts the system code page can show (see the ctest variants).
  const char* list = std::getenv("VELA_SCREENSHOT_LANGUAGES");
  std::string languages = list ? list : "ENG,DEU";
  // Fails without effect if the directory is already there; if it cannot be created, the saved
  // checks below fail.
  CreateDirectoryA("screenshots", nullptr);
  size_t start = 0;
  while (start < languages.size()) {
    // "ENG,DEU" gives ENG from 0 to 3, then DEU from 4 to the end at 7. The start then becomes 8,
    // past the end, and the loop stops.
    size_t comma = languages.find(',', start);
    if (comma == std::string::npos) comma = languages.size();
    const std::string code = languages.substr(start, comma - start);
    start = comma + 1;
    use(code.c_str());
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    char checkText[256] = {};
    // Loaded after the language was chosen, as the text depends on it.
    LoadTranslatedString(GetModuleHandleA(nullptr), kCheckBox, checkText, sizeof(checkText));

    // The notice, as the help call shows it.
    struct Shot {
      bool seen = false, saved = false;
      std::vector<std::string> cut, texts, missing;
    } notice, topics;
    // The notice's own text (the markup control): its ink in the picture,
    // the control's size, and where the text ends when nothing cuts it.
    Ink markupInk, uncutInk;
    SIZE markupSize = {0, 0};
    {
      char format[2048] = {}, text[2048] = {};
      LoadTranslatedString(GetModuleHandleA(nullptr), 28442, format, sizeof(format));
      // The format takes the web-link number, here the same 25 that the first test sees the notice
      // ask for.
      snprintf(text, sizeof(text), format, 25);
      CNeverShowAgainBox box("Unused", HKEY_CURRENT_USER, kNoticeKey, 3);
      NextDialog watcher([&](HWND window) {
        // One capture serves both the saved file and the ink measurement, so the picture on disk
        // shows exactly what was measured.
        const WindowPicture picture = CaptureWindow(window);
        notice.saved = SavePicture(picture, "screenshots/notice_" + lower + ".png");
        if (HWND markup = GetDlgItem(window, kMarkupControl)) {
          RECT client;
          GetClientRect(markup, &client);
          markupSize = {client.right, client.bottom};
          markupInk = InkIn(picture, ControlRect(markup));
          // Three times the height: a control 40 pixels tall is compared with a copy of 120, which
          // leaves room for lines the original would cut.
          uncutInk = UncutInk(markup, 3);
        }
        notice.missing = MissingGlyphTexts(window);
        notice.cut = CutOffTexts(window, {kMarkupControl});
        notice.texts = ChildTexts(window);
        PressButton(window, IDOK);
      });
      box.DoModal(text, MB_ICONINFORMATION, 0);
      notice.seen = watcher.Seen();
    }
    // The help-topics dialog, when no program opens the help file.
    {
      DWORD ok = IDOK;
      // With IDOK stored, no notice comes first; the watcher would otherwise take the notice for
      // the topics dialog. The value remains for the next language, where the notice part is not
      // affected because its box uses another value name.
      setAnswer(&ok);
      shellResult = SE_ERR_NOASSOC;
      NextDialog watcher([&](HWND window) {
        topics.saved = SaveScreenshot(window, "screenshots/help_topics_" + lower + ".png");
        topics.missing = MissingGlyphTexts(window);
        topics.cut = CutOffTexts(window);
        topics.texts = ChildTexts(window);
        // The caption belongs to the dialog itself and not to a child, so it is added for the
        // comparison below.
        topics.texts.push_back(WindowText(window));
        PressButton(window, IDOK);
      });
      help("C:\\help\\VelaHelpTest_eng.chm");
      topics.seen = watcher.Seen();
    }
    // Non-fatal checks, so that one language that does not fit still lets the remaining ones be
    // tested.
    for (const Shot* shot : {&notice, &topics}) {
      EXPECT_TRUE(shot->seen) << code;
      EXPECT_TRUE(shot->saved) << code;
      EXPECT_TRUE(shot->cut.empty()) << code << ": " << (shot->cut.empty() ? "" : shot->cut[0]);
      EXPECT_TRUE(shot->missing.empty()) << code << ": " << (shot->missing.empty() ? "" : shot->missing[0]);
    }
    // The notice's text is all there: no line runs into the control's last
    // column, and the control is tall enough for the last line.
    EXPECT_GE(markupInk.bottom, 0) << code;
    // Columns count from 0: in a control 200 wide, the last is 199 and ink may reach 198 at most.
    // Ink in the last column would suggest a line cut at the edge.
    EXPECT_LT(markupInk.right, markupSize.cx - 1) << code;
    EXPECT_GE(uncutInk.bottom, 0) << code;
    // The copy's last inked row must lie inside the real control: with a height of 40, row 39
    // still fits and row 40 does not.
    EXPECT_LT(uncutInk.bottom, markupSize.cy) << code;
    EXPECT_NE(std::find(notice.texts.begin(), notice.texts.end(), std::string(checkText)), notice.texts.end()) << code;
    std::string translated;
    // A language without a translation for the caption is expected to show the English text.
    EXPECT_NE(std::find(topics.texts.begin(), topics.texts.end(),
                        GetTranslator().Translate("Help Topics", translated) ? translated : std::string("Help Topics")),
              topics.texts.end())
        << code;
  }
}
