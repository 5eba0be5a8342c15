// Help files: finding the one for the current language, opening it, the
// notice when only English help exists, and the help-topics dialog.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <strings.h>

#include "framework/app.h"
#include "framework/controls.h"
#include "framework/translate.h"
#include "ansi_text.h"

MFC_IMPLEMENT_RUNTIME(CHelpTopicsDialog, CDialog)
MFC_IMPLEMENT_RUNTIME(CNeverShowAgainBox, CDialog)

namespace {

constexpr UINT kCannotOpenHelp = 28416;
constexpr UINT kNeverShowText = 28441;
constexpr UINT kEnglishHelpNotice = 28442;
constexpr UINT kLinkControl = 28433;
constexpr int kSupportPagesLink = 25;

// Replaces ShellExecuteA for ShellOpen while it is set; null restores the system call.
ShellOpenFunction shellOpenFunction = nullptr;

// filesOnly matters for names without an extension, which could just as well belong to a folder.
bool fileExists(const std::string& path, bool filesOnly = false) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return !filesOnly || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool firstMatch(const std::string& folder, const std::string& pattern, std::string& out) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // The search yields a bare file name, so the folder is put back in front.
  out = folder + "\\" + found.cFileName;
  return true;
}

// The framework's texts are shown in the user-interface language too.
std::string loadString(UINT id) {
  char buffer[2048] = {};
  LoadTranslatedString(AfxGetResourceHandle(), id, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

void SetShellOpenFunction(ShellOpenFunction function) { shellOpenFunction = function; }

HINSTANCE ShellOpen(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                    int show) {
  if (shellOpenFunction) return shellOpenFunction(owner, verb, file, parameters, folder, show);
  return ShellExecuteA(owner, verb, file, parameters, folder, show);
}

bool IsOpenableWebAddress(const char* address) {
  if (!address) return false;
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (strncasecmp(address, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

INT_PTR OpenWebAddress(const char* address, int show) {
  // Addresses come from texts: anything but a web or mail address (a local
  // program, a file, another protocol handler) is not started.
  if (!IsOpenableWebAddress(address)) return SE_ERR_ACCESSDENIED;
  return reinterpret_cast<INT_PTR>(ShellOpen(nullptr, "open", address, nullptr, nullptr, show));
}

// Goes from the best match to the loosest: the language's .chm, its primary language's .chm, the
// .hlp files, the plain name, English, and last whatever fits the prefix. With folder C:\App,
// prefix "MyApp_" and code DEU, the first try is C:\App\MyApp_DEU.chm. When nothing is found, out
// is not touched.
bool FindHelpFile(std::string& out, const char* folderText, const char* chmPrefix, const char* hlpPrefix,
                  const CLanguage& language, const char* plainName) {
  std::string folder = folderText ? folderText : "";
  // Removed here and added again below, so the folder may come with or without its backslash.
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string base = folder + "\\";
  const std::string chm = chmPrefix ? chmPrefix : "", hlp = hlpPrefix ? hlpPrefix : "";
  const std::string code = language.GetCode();
  CLanguage primary = language.GetPrimaryLanguageRow();
  std::vector<std::string> candidates = {base + chm + code + ".chm"};
  if (!primary.IsNone()) candidates.push_back(base + chm + primary.GetCode() + ".chm");
  candidates.push_back(base + chm + code + ".hlp");
  candidates.push_back(base + hlp + code + ".hlp");
  for (const std::string& name : candidates) {
    if (fileExists(name)) {
      out = name;
      return true;
    }
  }
  if (plainName && *plainName && fileExists(base + plainName, true)) {
    out = base + plainName;
    return true;
  }
  for (const std::string& name : {base + chm + "eng.chm", base + hlp + "eng.hlp"}) {
    if (fileExists(name)) {
      out = name;
      return true;
    }
  }
  return firstMatch(folder, chm + "*.chm", out) || firstMatch(folder, hlp + "*.hlp", out);
}

void LaunchHelp(CWinApp* app, const char* helpFile, DWORD_PTR data, UINT command, const char* languageCode) {
  std::string path = helpFile ? helpFile : "";
  if (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".hlp") == 0) {
    // The qualified call is needed: CBrenmorWinApp::WinHelp itself calls LaunchHelp, and a virtual
    // call would come back here without end.
    if (app && app->m_hMainWnd) app->CWinApp::WinHelp(data, command);
    return;
  }
  if (path.size() > 6) {
    // Takes the three characters before a four-character extension: in "MyApp_eng.chm", of length
    // 13, they start at 6 and give "eng". The length test above keeps the subtraction from
    // wrapping around.
    std::string helpCode = path.substr(path.size() - 7, 3);
    // The notice is for a user of another language who is about to get the English file.
    if (strcasecmp(helpCode.c_str(), languageCode ? languageCode : "") != 0 &&
        strcasecmp(helpCode.c_str(), "eng") == 0) {
      CNeverShowAgainBox box("EnglishHelpFile", HKEY_CURRENT_USER, "Software\\brenmor\\Discwright\\NeverShowMeAgain",
                             CNeverShowAgainBox::kCheckBox | CNeverShowAgainBox::kMarkup);
      std::string format = loadString(kEnglishHelpNotice);
      char text[2048] = {};
      // The loaded text is the format string, so each translation of it must take exactly one
      // integer.
      snprintf(text, sizeof(text), format.c_str(), kSupportPagesLink);
      box.DoModal(text, MB_ICONINFORMATION, 0);
    }
  }
  INT_PTR result = reinterpret_cast<INT_PTR>(ShellOpen(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW));
  // ShellExecute reports success by a value above 32; smaller ones are error codes.
  if (result > 32) return;
  if (result == SE_ERR_NOASSOC) {
    CHelpTopicsDialog dialog;
    dialog.DoModal();
    return;
  }
  char reason[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(result), LANG_USER_DEFAULT, reason, 255,
                 nullptr);
  // The message's one insert, "%1!s!", takes the system's text.
  std::string message = loadString(kCannotOpenHelp);
  // System messages end in a line break, which would split the sentence they are inserted into.
  std::string reasonText = reason;
  while (!reasonText.empty() && (reasonText.back() == '\n' || reasonText.back() == '\r')) reasonText.pop_back();
  size_t insert = message.find("%1!s!");
  if (insert != std::string::npos) message.replace(insert, 5, reasonText);
  AfxMessageBox(message.c_str(), MB_OK);
}

// ---------------------------------------------------------------- help topics

BOOL CHelpTopicsDialog::OnInitDialog() {
  TranslateWindow(m_hWnd);
  link.SubclassDlgItem(kLinkControl, this);
  return TRUE;
}

// ---------------------------------------------------------------- notice box

namespace {
// The hook procedure receives no pointer of ours, so the box is handed over here. It is kept per
// thread because the hook too is set for one thread.
thread_local CNeverShowAgainBox* hookedBox = nullptr;
thread_local HHOOK creationHook = nullptr;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so replacing "\n" by "\n " does not meet its own
  // result again. The text to replace must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

CNeverShowAgainBox::CNeverShowAgainBox(const char* valueName, HKEY root, const char* keyPath, int flags)
    : valueName_(valueName ? valueName : "") {
  // Without the key the box still works, but no answer is remembered.
  if (RegCreateKeyExA(root, keyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
    key_ = nullptr;
  if (key_) {
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExA(key_, valueName_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value))
      answer_ = value;
  }
  // A stored answer stands in for the box unless it is Cancel; 0 means that nothing usable was
  // stored.
  neverShow_ = answer_ != 0 && answer_ != IDCANCEL;
  checkBox_ = (flags & kCheckBox) != 0;
  markupFlag_ = (flags & kMarkup) != 0;
}

CNeverShowAgainBox::~CNeverShowAgainBox() {
  if (key_) RegCloseKey(key_);
}

INT_PTR CNeverShowAgainBox::DoModal(const char* text, UINT type, UINT helpId) {
  if (neverShow_) return answer_;
  std::string shown = text ? text : "";
  // Prepares two forms of the text: plain_ for the message box, which sizes itself by it, and
  // markup_ for the control that replaces it. "See <b>this</b>\nBye" gives "See this\n Bye\n" and
  // "See <b>this</b><br> Bye". OnInit finds the text control by comparing with plain_, so the box
  // must show exactly that string.
  if (markupFlag_) {
    plain_ = shown;
    replaceAll(plain_, "\n", "\n ");
    markup_ = plain_;
    replaceAll(markup_, "\n", "<br>");
    replaceAll(plain_, "<br>", "\n");
    plain_ += "\n";
    // Tags go; a '<' without its '>' is kept as text.
    std::string stripped;
    for (size_t i = 0; i < plain_.size(); ++i) {
      size_t close = plain_[i] == '<' ? plain_.find('>', i) : std::string::npos;
      if (close != std::string::npos) {
        i = close;
      } else {
        stripped += plain_[i];
      }
    }
    plain_ = stripped;
    shown = plain_;
  }
  hookedBox = this;
  // Must be in place before AfxMessageBox, which returns only after the box has closed; the hook
  // is the way to reach its window in between.
  creationHook = SetWindowsHookExA(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId());
  int answer = AfxMessageBox(shown.c_str(), type, helpId);
  // Still set only if the hook did not meet a dialog window and so did not remove itself.
  if (creationHook) UnhookWindowsHookEx(creationHook);
  creationHook = nullptr;
  hookedBox = nullptr;
  answer_ = static_cast<DWORD>(answer);
  // By now WM_DESTROY has copied the check box into neverShow_. Cancel is not saved, so a
  // cancelled box appears again next time.
  if (neverShow_ && answer != IDCANCEL && key_) {
    RegSetValueExA(key_, valueName_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&answer_), sizeof(answer_));
  }
  return answer;
}

LRESULT CALLBACK CNeverShowAgainBox::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  HHOOK hook = creationHook;
  if (code == HCBT_CREATEWND && hookedBox) {
    // The message box is the first dialog-class window of this thread.
    char name[16] = {};
    GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof(name));
    if (strcmp(name, "#32770") == 0) {
      CNeverShowAgainBox* box = hookedBox;
      // Cleared before subclassing, so that a further dialog window created on this thread is not
      // taken for the box.
      hookedBox = nullptr;
      // Subclassing during creation lets WindowProc see WM_INITDIALOG, which is sent later.
      box->SubclassWindow(reinterpret_cast<HWND>(wParam));
      // The thread's other hooks see the creation too: a host's, or a
      // watcher that waits for the box.
      LRESULT result = CallNextHookEx(hook, code, wParam, lParam);
      UnhookWindowsHookEx(creationHook);
      creationHook = nullptr;
      return result;
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CNeverShowAgainBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The box must finish its own set-up first, because OnInit reads the controls' texts and
    // positions.
    LRESULT result = Default(message, wParam, lParam);
    OnInit();
    return result;
  }
  // The child windows still exist during WM_DESTROY; after the box has closed the check mark could
  // no longer be read.
  if (message == WM_DESTROY && check_.m_hWnd) neverShow_ = check_.GetCheck() == BST_CHECKED;
  return CWnd::WindowProc(message, wParam, lParam);
}

void CNeverShowAgainBox::OnInit() {
  HFONT font = GetFont();
  if (markupFlag_) {
    for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char text[2048] = {};
      ::GetWindowTextA(child, text, sizeof(text));
      if (plain_ != text) continue;
      RECT rect;
      GetWindowRect(child, &rect);
      // The rectangle is in screen coordinates, while a child window is placed in those of its
      // parent.
      MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
      // The original text control is hidden, not destroyed; the new one takes its exact place.
      ShowWindow(child, SW_HIDE);
      HWND control = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                                     rect.right - rect.left, rect.bottom - rect.top, m_hWnd,
                                     reinterpret_cast<HMENU>(0xFFFF), AfxGetInstanceHandle(), nullptr);
      if (control) {
        ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        markupControl_.SubclassWindow(control);
        ResolveWebLinks(control, markup_);
      }
      break;
    }
  }
  if (!checkBox_) return;
  const std::string caption = loadString(kNeverShowText);
  HDC dc = GetDC(m_hWnd);
  // The extent depends on the selected font, so the one the check box will use is put in first.
  // The old font goes back before the device context is released.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE extent = AnsiTextExtent(dc, caption);
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  // Four separate measures, not a rectangle. MapDialogRect scales left and right by the horizontal
  // unit and top and bottom by the vertical one, so widths must stay in the first pair and heights
  // in the second.
  RECT units = {7, 14, 12, 21};  // margin, check-box height, check-mark room, added height
  MapDialogRect(m_hWnd, &units);
  const int margin = units.left, height = units.top, room = units.right, grow = units.bottom;
  RECT client, window;
  GetClientRect(m_hWnd, &client);
  GetWindowRect(m_hWnd, &window);
  int width = extent.cx + room;
  // The box grows only when the caption does not fit: with width 230, margin 10 and a client width
  // of 200 it widens by 50, and the buttons move right by 25 to stay centred.
  int widen = width + 2 * margin > client.right ? width + 2 * margin - client.right : 0;
  int topmost = client.bottom;
  // The button ids of a message box lie between these two; those that are absent are skipped.
  for (int id = IDOK; id <= IDHELP; ++id) {
    HWND button = GetDlgItem(m_hWnd, id);
    if (!button) continue;
    RECT r;
    GetWindowRect(button, &r);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    // Taken from the position before the move, as the check box goes into the row the buttons
    // leave.
    if (r.top < topmost) topmost = r.top;
    SetWindowPos(button, nullptr, r.left + widen / 2, r.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left + widen, window.bottom - window.top + grow,
               SWP_NOMOVE | SWP_NOZORDER);
  // The check box is 14 units high and the buttons moved down by 21, which leaves a gap of 7 units
  // between them.
  RECT place = {margin, topmost, margin + width, topmost + height};
  if (check_.Create(caption.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, place, m_hWnd,
                    kNeverShowText)) {
    // A new control starts with the system font, so it is given the one its width was measured
    // with.
    check_.SetFont(font);
  }
}
