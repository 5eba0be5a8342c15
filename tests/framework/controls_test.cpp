// The hyperlink and markup text controls on real dialogs.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/controls.h"
#include "window_helpers.h"

namespace {

struct ShellCall {
  std::string verb, file;
  bool parameters;
  int show;
};
std::vector<ShellCall> shellCalls;
INT_PTR shellResult = 42;

HINSTANCE recordShell(HWND, const char* verb, const char* file, const char* parameters, const char*, int show) {
  shellCalls.push_back({verb ? verb : "", file ? file : "", parameters != nullptr, show});
  return reinterpret_cast<HINSTANCE>(shellResult);
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    shellCalls.clear();
    shellResult = 42;
    SetShellOpenFunction(&recordShell);
  }
  void TearDown() override { SetShellOpenFunction(nullptr); }
};

RECT windowRect(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return r;
}

int textWidth(HWND window, const std::string& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

void click(CDialog& dialog, int id) {
  SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(id, STN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog.m_hWnd, id)));
}

}  // namespace

TEST_F(Controls, HyperLinkSizesToTextAndOpensItsAddress) {
  CDialog dialog(400);
  ASSERT_TRUE(dialog.Create());
  CHyperLink link, centred, empty, command;
  empty.address = "https://example.org/empty";
  command.commandId = 4711;
  ASSERT_TRUE(link.SubclassDlgItem(401, &dialog));
  ASSERT_TRUE(centred.SubclassDlgItem(402, &dialog));
  ASSERT_TRUE(empty.SubclassDlgItem(403, &dialog));
  ASSERT_TRUE(command.SubclassDlgItem(404, &dialog));

  // Addresses and texts stand in for each other.
  EXPECT_EQ(link.address, "https://example.org/a/rather/long/address");
  EXPECT_EQ(WindowText(empty.m_hWnd), "https://example.org/empty");
  EXPECT_TRUE(link.GetStyle() & SS_NOTIFY);
  // A narrow left-aligned control grows to its text; a centred one shrinks
  // around it, keeping its middle.
  const RECT grown = windowRect(link.m_hWnd);
  EXPECT_EQ(grown.right - grown.left, textWidth(link.m_hWnd, link.address));
  const RECT shrunk = windowRect(centred.m_hWnd);
  EXPECT_EQ(shrunk.right - shrunk.left, textWidth(centred.m_hWnd, centred.address));
  RECT original = {10, 30, 290, 50};
  MapDialogRect(dialog.m_hWnd, &original);
  MapWindowPoints(dialog.m_hWnd, nullptr, reinterpret_cast<POINT*>(&original), 2);
  EXPECT_NEAR((shrunk.left + shrunk.right) / 2.0, (original.left + original.right) / 2.0, 1.0);
  EXPECT_NEAR((shrunk.top + shrunk.bottom) / 2.0, (original.top + original.bottom) / 2.0, 1.0);
  EXPECT_LT(shrunk.bottom - shrunk.top, original.bottom - original.top);
  LOGFONTA font = {};
  GetObjectA(link.GetFont(), sizeof(font), &font);
  EXPECT_EQ(font.lfUnderline, 1);

  // Hand cursor and tooltip.
  ASSERT_NE(link.handCursor, nullptr);
  EXPECT_EQ(SendMessageA(link.m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(link.m_hWnd), HTCLIENT), TRUE);
  EXPECT_EQ(GetCursor(), link.handCursor);
  EXPECT_EQ(link.tooltip.GetToolText(&link, 1), link.address);

  // Drawn in the link colour, then in the visited colour once followed.
  RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
  auto inked = [&](COLORREF colour) {
    HDC dc = GetDC(link.m_hWnd);
    RECT client;
    GetClientRect(link.m_hWnd, &client);
    int n = 0;
    for (int y = 0; y < client.bottom; ++y)
      for (int x = 0; x < client.right; ++x) n += GetPixel(dc, x, y) == colour ? 1 : 0;
    ReleaseDC(link.m_hWnd, dc);
    return n;
  };
  EXPECT_GT(inked(RGB(0, 0, 238)), 20);

  // The pointer over the link: captured and drawn in the hover colour; off it: released.
  SendMessageA(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_TRUE(link.pointerOver);
  EXPECT_EQ(GetCapture(), link.m_hWnd);
  EXPECT_GT(inked(link.hoverColour), 20);
  SendMessageA(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(2, 3));
  EXPECT_TRUE(link.pointerOver);
  SendMessageA(link.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-5), static_cast<WORD>(-5)));
  EXPECT_FALSE(link.pointerOver);
  EXPECT_NE(GetCapture(), link.m_hWnd);
  EXPECT_GT(inked(RGB(0, 0, 238)), 20);

  // A click opens the address as the one argument of the shell's open.
  EXPECT_FALSE(link.visited);
  click(dialog, 401);
  ASSERT_EQ(shellCalls.size(), 1u);
  EXPECT_EQ(shellCalls[0].verb, "open");
  EXPECT_EQ(shellCalls[0].file, link.address);
  EXPECT_FALSE(shellCalls[0].parameters);
  EXPECT_TRUE(link.visited);
  RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
  EXPECT_GT(inked(RGB(85, 26, 139)), 20);
  EXPECT_EQ(inked(RGB(0, 0, 238)), 0);

  // A link with a command posts it to the dialog instead.
  click(dialog, 404);
  EXPECT_EQ(shellCalls.size(), 1u);
  EXPECT_TRUE(command.visited);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, dialog.m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(msg.wParam), 4711);
  DestroyWindow(dialog.m_hWnd);
}

TEST_F(Controls, OnlyWebAndMailAddressesAreOpened) {
  struct Case {
    const char* address;
    bool opened;
    const char* passed;
  };
  const Case cases[] = {
      {"https://example.org/?q=1&r=2", true, "https://example.org/?q=1&r=2"},
      {"HTTP://EXAMPLE.ORG", true, "HTTP://EXAMPLE.ORG"},
      {"mailto:someone@example.org", true, "mailto:someone@example.org"},
      {"http://x\" & calc.exe & \"", true, "http://x\" & calc.exe & \""},  // one argument, never a command line
      {"file:///c:/windows/notepad.exe", false, nullptr},
      {"c:\\windows\\notepad.exe", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"\"http://example.org\"", false, nullptr},
      {" http://example.org", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    shellCalls.clear();
    INT_PTR result = OpenUrlWithShellCommand(c.address, SW_SHOW, false);
    EXPECT_EQ(result > 32, c.opened) << c.address;
    ASSERT_EQ(shellCalls.size(), c.opened ? 1u : 0u) << c.address;
    if (c.opened) {
      EXPECT_EQ(shellCalls[0].file, c.passed);
    } else {
      EXPECT_EQ(result, SE_ERR_ACCESSDENIED);
    }
  }
  // The shell form adds "mailto:" to a bare mail address.
  shellCalls.clear();
  EXPECT_GT(OpenHyperlink("someone@example.org"), 32);
  ASSERT_EQ(shellCalls.size(), 1u);
  EXPECT_EQ(shellCalls[0].file, "mailto:someone@example.org");
}

TEST_F(Controls, FailedOpenIsReportedInAMessageBox) {
  const struct {
    INT_PTR code;
    const char* text;
  } cases[] = {
      {26, "Unable to open hyperlink:\n\nA sharing violation occurred. "},
      {1234, "Unable to open hyperlink:\n\nUnknown Error (1234) occurred."},
      {0, "Unable to open hyperlink:\n\nThe operating system is out\nof memory or resources."},
      {31, "Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension."},
  };
  for (const auto& c : cases) EXPECT_EQ(CHyperLink::OpenErrorText(c.code), c.text);

  CDialog dialog(400);
  ASSERT_TRUE(dialog.Create());
  CHyperLink link;
  link.address = "ftp://example.org/file";
  ASSERT_TRUE(link.SubclassDlgItem(403, &dialog));
  std::vector<std::string> texts;
  NextDialog watcher([&](HWND box) {
    texts = ChildTexts(box);
    PressButton(box, IDOK);
  });
  click(dialog, 403);
  EXPECT_TRUE(watcher.Seen());
  EXPECT_TRUE(shellCalls.empty());
  EXPECT_FALSE(link.visited);
  EXPECT_NE(std::find(texts.begin(), texts.end(), CHyperLink::OpenErrorText(SE_ERR_ACCESSDENIED)), texts.end());
  DestroyWindow(dialog.m_hWnd);
}

TEST(Markup, Tokens) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;  // kind letter and text
  };
  auto describe = [](std::string text) {
    std::vector<std::string> out;
    for (int guard = 0; !text.empty() && guard < 1000; ++guard) {
      MarkupToken t = NextMarkupToken(text);
      out.push_back(std::to_string(t.kind) + ":" + t.text);
    }
    return out;
  };
  const Case cases[] = {
      {"<b>bold</b> <I>it</I>", {"2:", "0:bold", "3:", "0: ", "4:", "0:it", "5:"}},
      {"<Strike>x</Strike>", {"0:<", "0:Strike>x", "0:<", "0:/Strike>"}},
      {"one<br>two", {"0:one", "1:\r\n ", "0:two"}},
      {"<font color=\"red\">x</FONT>", {"10:" " color=\"red\"", "0:x", "11:"}},
      {"<a href=\"http://x\">go</a>", {"12:\"http://x\"", "0:go", "13:"}},
      // Unclosed tags are text: the loop always moves on.
      {"<font color=red", {"0:<", "0:font color=red"}},
      {"<a href=http://x", {"0:<", "0:a href=http://x"}},
      {"a<", {"0:a", "0:<"}},
      {"<<b>", {"0:<", "2:"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.text), c.tokens) << c.text;
  // Every tail of a markup text splits in at most as many tokens as it has characters.
  const std::string sample = "<b>x<font face=\"A\" size=\"2\">y</font><a href=\"z\">w</a><br><u>v</u><i";
  for (size_t i = 0; i < sample.size(); ++i) {
    for (size_t n = 1; i + n <= sample.size(); ++n) {
      std::string text = sample.substr(i, n);
      size_t steps = 0;
      while (!text.empty() && steps <= n) {
        NextMarkupToken(text);
        ++steps;
      }
      EXPECT_TRUE(text.empty()) << sample.substr(i, n);
    }
  }
}

TEST(Markup, ColoursAndFontAttributes) {
  struct Case {
    const char* text;
    COLORREF colour;
  };
  const Case cases[] = {
      {"255,0,0", RGB(255, 0, 0)}, {"#00FF00", RGB(0, 255, 0)}, {"navy", RGB(0, 0, 128)}, {"NAVY", RGB(0, 0, 128)},
      {"#0F0", 0},                 {"1,2", RGB(1, 2, 0)},       {"Gray", RGB(127, 127, 127)},
      {"YellowGreen", RGB(139, 205, 50)}, {"BlanchedAlmond", RGB(255, 255, 205)}, {"AliceBlue", RGB(240, 248, 255)},
      {"no such colour", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColorValue(c.text), c.colour) << c.text;

  LOGFONTA font = {};
  font.lfHeight = -11;
  COLORREF text = 0, back = 0;
  ApplyFontAttributes(" color=\"#FF0000\" bgcolor=\"0,0,255\" face=\"An Extremely Long Face Name Beyond The Limit\" "
                      "size=\"3\" weight=\"9\"",
                      font, text, back);
  EXPECT_EQ(text, RGB(255, 0, 0));
  EXPECT_EQ(back, RGB(0, 0, 255));
  EXPECT_EQ(std::string(font.lfFaceName), std::string("An Extremely Long Face Name Beyond The Limit").substr(0, 31));
  EXPECT_EQ(font.lfHeight, -14);
}

namespace {

// Pixels of a window's client area as drawn on the screen.
struct Pixels {
  explicit Pixels(HWND window) : window_(window) {
    GetClientRect(window, &rect);
    dc_ = GetDC(window);
  }
  ~Pixels() { ReleaseDC(window_, dc_); }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
  int count(const RECT& r, bool (*match)(COLORREF)) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += match(at(x, y)) ? 1 : 0;
    return n;
  }
  RECT rect;

 private:
  HWND window_;
  HDC dc_;
};

bool isBlue(COLORREF c) { return c == RGB(0, 0, 255); }
bool isDark(COLORREF c) { return GetRValue(c) < 96 && GetGValue(c) < 96 && GetBValue(c) < 96; }

}  // namespace

TEST_F(Controls, MarkupDrawsBoldUnderlineLinksAndWraps) {
  CDialog dialog(500);
  ASSERT_TRUE(dialog.Create());
  CMarkupStatic bold, plain, wrapped, mixed;
  ASSERT_TRUE(bold.SubclassDlgItem(501, &dialog));
  ASSERT_TRUE(plain.SubclassDlgItem(502, &dialog));
  ASSERT_TRUE(wrapped.SubclassDlgItem(503, &dialog));
  ASSERT_TRUE(mixed.SubclassDlgItem(504, &dialog));
  bold.SetWindowText("<b>Bold text here</b>");
  plain.SetWindowText("Bold text here");
  wrapped.SetWindowText("many short words wrap inside a narrow control<br>after the break");
  mixed.SetWindowText("<u>under</u> <a href=\"http://example.org\">link</a> <font color=\"255,0,0\">red</font>");
  UpdateWindow(dialog.m_hWnd);
  RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  CreateDirectoryA("screenshots", nullptr);
  EXPECT_TRUE(SaveScreenshot(dialog.m_hWnd, "screenshots/markup.png"));

  // Bold letters carry more ink than the same text drawn plain.
  Pixels boldPixels(bold.m_hWnd), plainPixels(plain.m_hWnd);
  EXPECT_GT(boldPixels.count(boldPixels.rect, &isDark), plainPixels.count(plainPixels.rect, &isDark) * 11 / 10);

  // The link is blue, underlined, remembered with its address (quotes
  // included) and starts the link timer.
  ASSERT_FALSE(mixed.linkRects.empty());
  EXPECT_EQ(mixed.linkAddresses[0], "\"http://example.org\"");
  EXPECT_TRUE(mixed.timerRunning);
  Pixels mixedPixels(mixed.m_hWnd);
  const RECT link = mixed.linkRects[0];
  EXPECT_GT(mixedPixels.count(link, &isBlue), 10);
  // Underline: one row near the bottom of the segment that is blue almost all along.
  int bestRow = 0;
  for (int y = link.top; y < link.bottom; ++y) {
    RECT row = {link.left, y, link.right, y + 1};
    bestRow = std::max(bestRow, mixedPixels.count(row, &isBlue));
  }
  EXPECT_GE(bestRow, (link.right - link.left) * 8 / 10);
  // Red text after the font tag.
  RECT rest = {link.right, link.top, mixedPixels.rect.right, link.bottom};
  EXPECT_GT(mixedPixels.count(rest, [](COLORREF c) { return c == RGB(255, 0, 0); }), 5);
  // The underlined word before the link has a dark row almost as wide as itself.
  RECT before = {0, link.top, link.left, link.bottom};
  int darkRow = 0;
  for (int y = before.top; y < before.bottom; ++y) {
    RECT row = {before.left, y, before.right, y + 1};
    darkRow = std::max(darkRow, mixedPixels.count(row, &isDark));
  }
  EXPECT_GE(darkRow, (link.left) * 6 / 10);

  // Wrapped text fills several lines, and the text after the break is drawn.
  Pixels wrappedPixels(wrapped.m_hWnd);
  TEXTMETRICA metrics = {};
  {
    HDC dc = GetDC(wrapped.m_hWnd);
    HGDIOBJ old = SelectObject(dc, wrapped.GetFont());
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(wrapped.m_hWnd, dc);
  }
  int linesWithInk = 0;
  for (int line = 0; (line + 1) * metrics.tmHeight <= wrappedPixels.rect.bottom; ++line) {
    RECT band = {0, line * metrics.tmHeight, wrappedPixels.rect.right, (line + 1) * metrics.tmHeight};
    if (wrappedPixels.count(band, &isDark) > 0) ++linesWithInk;
  }
  EXPECT_GE(linesWithInk, 4);
  // Nothing is drawn past the right edge: the last column stays background.
  RECT edge = {wrappedPixels.rect.right - 1, 0, wrappedPixels.rect.right, wrappedPixels.rect.bottom};
  EXPECT_EQ(wrappedPixels.count(edge, &isDark), 0);

  // The timer turns the pointer into a hand over the link, and back beside it.
  POINT centre = {(link.left + link.right) / 2, (link.top + link.bottom) / 2};
  ClientToScreen(mixed.m_hWnd, &centre);
  SetCursorPos(centre.x, centre.y);
  HCURSOR arrow = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  SetCursor(arrow);
  SendMessageA(mixed.m_hWnd, WM_TIMER, 1, 0);
  EXPECT_NE(GetCursor(), arrow);
  EXPECT_EQ(SendMessageA(mixed.m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(mixed.m_hWnd), HTCLIENT), TRUE);
  POINT away = {mixedPixels.rect.right - 2, mixedPixels.rect.bottom - 2};
  ClientToScreen(mixed.m_hWnd, &away);
  SetCursorPos(away.x, away.y);
  SendMessageA(mixed.m_hWnd, WM_TIMER, 1, 0);
  EXPECT_EQ(GetCursor(), arrow);

  // A click on the link opens its address.
  SetCursorPos(centre.x, centre.y);
  click(dialog, 504);
  ASSERT_EQ(shellCalls.size(), 1u);
  EXPECT_EQ(shellCalls[0].file, "http://example.org");  // the quotes are markup
  // A click beside the link opens nothing.
  POINT beside = {mixedPixels.rect.right - 2, mixedPixels.rect.bottom - 2};
  ClientToScreen(mixed.m_hWnd, &beside);
  SetCursorPos(beside.x, beside.y);
  click(dialog, 504);
  EXPECT_EQ(shellCalls.size(), 1u);
  DestroyWindow(dialog.m_hWnd);
  EXPECT_FALSE(mixed.timerRunning);
}

// The screenshot checks' missing-glyph test: a character no installed font
// holds is found; Latin, Cyrillic and, through the CJK font linked to the
// dialog font, Japanese and Korean text are not, under any locale (this one
// is not Japanese); and a window's picture is its own.
TEST_F(Controls, MissingGlyphsAndWindowPictures) {
  CDialog dialog(500);
  ASSERT_TRUE(dialog.Create());
  HWND text = GetDlgItem(dialog.m_hWnd, 501);
  struct Case {
    const wchar_t* text;
    bool missing;
  } cases[] = {
      {L"Plain text", false},
      {L"\x041F\x0440\x0435\x0441\x0435\x0442", false},  // Russian
      {L"\x65E5\x672C\x8A9E\x306E\x30D8\x30EB\x30D7", false},  // Japanese
      {L"\xD55C\xAD6D\xC5B4", false},                     // Korean
      {L"Box \xE000 here", true},                         // private use: no font has it
  };
  for (const Case& c : cases) {
    SetWindowTextW(text, c.text);
    std::vector<std::string> missing = MissingGlyphTexts(dialog.m_hWnd);
    EXPECT_EQ(missing.empty(), !c.missing) << (missing.empty() ? "none missing" : missing[0]);
  }
  SetWindowTextW(text, L"Before");
  WindowPicture before = CaptureWindow(dialog.m_hWnd);
  SetWindowTextW(text, L"After");
  WindowPicture after = CaptureWindow(dialog.m_hWnd);
  RECT r;
  GetWindowRect(dialog.m_hWnd, &r);
  EXPECT_EQ(after.width, r.right - r.left);
  EXPECT_EQ(after.height, r.bottom - r.top);
  EXPECT_TRUE(after.Differs(before, ControlRect(text)));
  EXPECT_FALSE(after.Differs(before, ControlRect(GetDlgItem(dialog.m_hWnd, 502))));
  CreateDirectoryA("screenshots", nullptr);
  EXPECT_TRUE(SavePicture(after, "screenshots/window_picture.png"));
  ::DestroyWindow(dialog.m_hWnd);
}
