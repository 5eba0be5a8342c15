// The framework's controls and dialogs: a web link, a static text drawn from
// a small markup language, the help-topics dialog and the notice box with its
// "never show again" check box.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "mfc/mfc.h"

class CHyperLink : public CStatic {
  MFC_DECLARE_RUNTIME()
 public:
  CHyperLink();
  ~CHyperLink() override;

  void PreSubclassWindow() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  virtual void FollowLink();

  void SetVisited(bool visited);
  void PositionWindow();
  void SetDefaultCursor();
  void ShowOpenError(INT_PTR code);
  static std::string OpenErrorText(INT_PTR code);

  std::string address;
  WORD commandId = 0;
  COLORREF linkColour = RGB(0, 0, 238);
  COLORREF visitedColour = RGB(85, 26, 139);
  COLORREF hoverColour;
  bool pointerOver = false;
  bool visited = false;
  bool underline = true;
  bool fitToText = true;
  HCURSOR handCursor = nullptr;
  CToolTipCtrl tooltip;

 private:
  CFont font_;
  bool ownCursor_ = false;
};

// The start result of opening an address (> 32 on success); web addresses
// other than http, https and mailto are refused.
INT_PTR OpenUrlWithShellCommand(const char* address, int show, bool useShell);
INT_PTR OpenHyperlink(const char* address);

// One piece of the markup text: a tag or a segment of text to draw.
struct MarkupToken {
  enum Kind { kText, kBreak, kBold, kEndBold, kItalic, kEndItalic, kUnderline, kEndUnderline, kStrike, kEndStrike,
              kFont, kEndFont, kLink, kEndLink };
  Kind kind;
  std::string text;  // the segment; the attributes of a font tag; a link's address
};
// Splits the next token off the text. Always consumes at least one character,
// so a tag without its closing '>' becomes text instead of stopping the loop.
MarkupToken NextMarkupToken(std::string& text);
COLORREF ParseColorValue(const std::string& text);

// Font attributes of a "<font" tag applied to a LOGFONT and colours.
void ApplyFontAttributes(const std::string& attributes, LOGFONTA& font, COLORREF& textColour,
                         COLORREF& backgroundColour);

class CMarkupStatic : public CStatic {
  MFC_DECLARE_RUNTIME()
 public:
  CMarkupStatic();
  ~CMarkupStatic() override;
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  virtual COLORREF SetBackgroundColor(COLORREF colour);
  virtual COLORREF SetTextColor(COLORREF colour);
  virtual INT_PTR OpenLink(const char* address, int show);

  // Link areas drawn so far (client coordinates) and their addresses.
  std::vector<RECT> linkRects;
  std::vector<std::string> linkAddresses;
  bool timerRunning = false;

 private:
  void Paint(HDC dc);
  int DrawSegment(HDC dc, const std::string& segment, RECT& rect, int x);
  void OnTimer();
  void OnClick();
  COLORREF background_;
  COLORREF text_;
  int underline_ = 0, bold_ = 0, italic_ = 0, strike_ = 0;
  bool inLink_ = false;
  CFont font_;
  bool pointerOverLink_ = false;
  HCURSOR handCursor_ = nullptr;
  HCURSOR savedCursor_ = nullptr;
};

// Replaces numbered web-link tags by link tags with the address that the
// outside resolver gives, and sets the text as the window text.
void ResolveWebLinks(HWND window, std::string text);

class CHelpTopicsDialog : public CDialog {
  MFC_DECLARE_RUNTIME()
 public:
  static constexpr UINT kTemplate = 28434;
  explicit CHelpTopicsDialog(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
  BOOL OnInitDialog() override;
  CHyperLink link;
};

// A message box with an optional "never show again" check box whose answer
// is kept as a REG_DWORD under the given key.
class CNeverShowAgainBox : public CDialog {
  MFC_DECLARE_RUNTIME()
 public:
  static constexpr int kCheckBox = 1;
  static constexpr int kMarkup = 2;
  CNeverShowAgainBox(const char* valueName, HKEY root, const char* keyPath, int flags);
  ~CNeverShowAgainBox() override;
  INT_PTR DoModal(const char* text, UINT type, UINT helpId);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  const std::string& PlainText() const { return plain_; }
  const std::string& MarkupText() const { return markup_; }

 private:
  static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
  void OnInit();
  HKEY key_ = nullptr;
  DWORD answer_ = 0;
  bool neverShow_ = false;
  bool checkBox_ = false;
  bool markupFlag_ = false;
  std::string valueName_;
  std::string markup_;
  std::string plain_;
  CMarkupStatic markupControl_;
  CButton check_;
};
