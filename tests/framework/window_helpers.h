// Helpers for tests that show real windows under Xvfb.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Runs the action on the next dialog-class window this thread shows, once it
// has been shown and painted (from a timer of the dialog's own message loop).
class NextDialog {
 public:
  explicit NextDialog(std::function<void(HWND)> action, UINT delayMs = 300);
  ~NextDialog();
  NextDialog(const NextDialog&) = delete;
  NextDialog& operator=(const NextDialog&) = delete;
  bool Seen() const { return seen_; }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  static void CALLBACK Timer(HWND, UINT, UINT_PTR id, DWORD);
  std::function<void(HWND)> action_;
  UINT delay_;
  HHOOK hook_ = nullptr;
  HWND window_ = nullptr;
  bool seen_ = false;
};

std::string WindowText(HWND window);
// Texts of the visible child windows, in sibling order.
std::vector<std::string> ChildTexts(HWND window);
// The visible controls whose text does not fit their rectangle in their font.
std::vector<std::string> CutOffTexts(HWND window);
// A PNG of the whole (virtual) screen, through xwd and ImageMagick.
bool SaveScreenshot(const std::string& path);
// Closes a dialog or message box with the button of this identifier.
void PressButton(HWND dialog, int id);
