#include "window_helpers.h"

#include <cstdlib>
#include <cstring>

namespace {
thread_local NextDialog* active = nullptr;
}

NextDialog::NextDialog(std::function<void(HWND)> action, UINT delayMs) : action_(std::move(action)), delay_(delayMs) {
  active = this;
  hook_ = SetWindowsHookExA(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
}

NextDialog::~NextDialog() {
  if (hook_) UnhookWindowsHookEx(hook_);
  if (active == this) active = nullptr;
}

LRESULT CALLBACK NextDialog::Hook(int code, WPARAM wParam, LPARAM lParam) {
  NextDialog* self = active;
  HHOOK hook = self ? self->hook_ : nullptr;
  if (self && code == HCBT_ACTIVATE && !self->window_) {
    HWND window = reinterpret_cast<HWND>(wParam);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (std::strcmp(name, "#32770") == 0) {
      self->window_ = window;
      SetTimer(nullptr, 0, self->delay_, &Timer);
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

void CALLBACK NextDialog::Timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  NextDialog* self = active;
  if (!self || self->seen_) return;
  self->seen_ = true;
  RedrawWindow(self->window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  self->action_(self->window_);
}

std::string WindowText(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

std::vector<std::string> ChildTexts(HWND window) {
  std::vector<std::string> texts;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsWindowVisible(child)) texts.push_back(WindowText(child));
  }
  return texts;
}

std::vector<std::string> CutOffTexts(HWND window, const std::vector<int>& skip) {
  std::vector<std::string> cut;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    bool skipped = false;
    for (int id : skip) skipped = skipped || GetDlgCtrlID(child) == id;
    if (skipped) continue;
    std::string text = WindowText(child);
    if (text.empty()) continue;
    char name[64] = {};
    GetClassNameA(child, name, sizeof(name));
    LONG style = GetWindowLongA(child, GWL_STYLE);
    RECT client;
    GetClientRect(child, &client);
    int width = client.right, height = client.bottom;
    UINT format = DT_CALCRECT;
    if (lstrcmpiA(name, "Button") == 0) {
      int type = style & 0x0F;
      if (type == BS_GROUPBOX) continue;
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
          type == BS_3STATE || type == BS_AUTO3STATE) {
        width -= GetSystemMetrics(SM_CXMENUCHECK) + 4;
      }
      format |= DT_SINGLELINE;
    } else if (lstrcmpiA(name, "Static") == 0) {
      format |= DT_WORDBREAK;
    } else {
      continue;
    }
    HDC dc = GetDC(child);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
    // Measured as the control draws it: in UTF-16, whatever the font's charset.
    WCHAR wide[4096] = {};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 4096);
    RECT need = {0, 0, width, 0};
    DrawTextW(dc, wide, -1, &need, format);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    if (need.right > width || need.bottom > height) cut.push_back(text);
  }
  return cut;
}

bool SaveScreenshot(const std::string& path) {
  // Other tests share the display; a window closing mid-capture fails the
  // grab now and then, so a failed capture is taken again.
  std::string command = "xwd -root -silent | convert xwd:- '" + path + "'";
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (std::system(command.c_str()) == 0) return true;
    Sleep(300);
  }
  return false;
}

void PressButton(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
