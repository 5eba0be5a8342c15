// Helpers for tests that show real windows under Xvfb.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs the action on the next top-level dialog-class window this thread
// makes, once it has been shown and painted (from a timer of the dialog's own
// message loop).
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
  static BOOL CALLBACK Listed(HWND window, LPARAM list);
  std::function<void(HWND)> action_;
  UINT delay_;
  HHOOK hook_ = nullptr;
  HWND window_ = nullptr;
  bool seen_ = false;
  // The thread's dialogs when this one was awaited: activating one of them
  // later (the X server's focus can come late under load) is not the next dialog.
  std::vector<HWND> before_;
};

std::string WindowText(HWND window);
// Texts of the visible child windows, in sibling order.
std::vector<std::string> ChildTexts(HWND window);
// The visible controls whose text does not fit their rectangle in their font
// (controls with the skipped identifiers aside).
std::vector<std::string> CutOffTexts(HWND window, const std::vector<int>& skip = {});
// The visible controls whose text shows a character as the font's
// missing-glyph box (drawn through the same font fallback as the control).
std::vector<std::string> MissingGlyphTexts(HWND window);

// A window's own pixels, its children's included, as it has painted them:
// read from its device context once every pending paint is done, so that
// other windows on the display never appear in it. 0x00RRGGBB, top row first.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // Whether any pixel inside `r` (window coordinates) differs from `other`'s.
  bool Differs(const WindowPicture& other, const RECT& r) const;
};
WindowPicture CaptureWindow(HWND window);
// A control's rectangle in the coordinates of its top-level window's picture.
RECT ControlRect(HWND control);
bool SavePicture(const WindowPicture& picture, const std::string& path);  // PNG
// CaptureWindow, then SavePicture.
bool SaveScreenshot(HWND window, const std::string& path);
// Closes a dialog or message box with the button of this identifier.
void PressButton(HWND dialog, int id);
