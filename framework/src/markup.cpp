/*
 * Draws a small HTML-like markup in a static control, with styles, fonts, colours and clickable
 * links, and turns numbered web links into addresses. Paint takes tokens off the window text one
 * at a time; style tags change its running state, and text goes to DrawSegment, which wraps it and
 * hands back the position where the next segment continues. Painting also records the rectangles
 * and addresses of links and starts the timer. OnTimer and OnClick compare the pointer with those
 * records, so links respond after they have been painted.
 */
#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "framework/app.h"
#include "framework/controls.h"
#include "ansi_text.h"
#include "hand_cursor.h"
#include "line_breaks.h"
#include "named_colors.h"

MFC_IMPLEMENT_RUNTIME(CMarkupStatic, CStatic)

namespace {

constexpr UINT_PTR kLinkTimer = 1;
constexpr UINT kLinkTimerPeriod = 80;
constexpr COLORREF kLinkColour = RGB(0, 0, 255);

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// Tags match in all-lower or all-upper case only.
bool startsWithTag(const std::string& text, const char* lower, const char* upper) {
  return startsWith(text, lower) || startsWith(text, upper);
}

// Tags without attributes, matched with their '>' included; that is what keeps "<b>" from matching
// "<br>".
struct SimpleTag {
  const char* lower;
  const char* upper;
  MarkupToken::Kind kind;
};
const SimpleTag kSimpleTags[] = {
    {"<b>", "<B>", MarkupToken::kBold},           {"</b>", "</B>", MarkupToken::kEndBold},
    {"<i>", "<I>", MarkupToken::kItalic},         {"</i>", "</I>", MarkupToken::kEndItalic},
    {"<u>", "<U>", MarkupToken::kUnderline},      {"</u>", "</U>", MarkupToken::kEndUnderline},
    {"<strike>", "<STRIKE>", MarkupToken::kStrike}, {"</strike>", "</STRIKE>", MarkupToken::kEndStrike},
    {"</font>", "</FONT>", MarkupToken::kEndFont},
};


}  // namespace

// Removes one token from the front of the text and returns it: "a<b>c" gives the text "a", then
// kBold, then the text "c". The text must not be empty. Each path removes at least one character,
// which is what ends the loop in Paint.
MarkupToken NextMarkupToken(std::string& text) {
  for (const SimpleTag& tag : kSimpleTags) {
    if (startsWithTag(text, tag.lower, tag.upper)) {
      text.erase(0, text.find('>') + 1);
      return {tag.kind, std::string()};
    }
  }
  if (startsWithTag(text, "</a>", "</A>")) {
    text.erase(0, 4);
    return {MarkupToken::kEndLink, std::string()};
  }
  // A font or link tag without its closing '>' is no tag: it falls through
  // to the text below, which always consumes at least its '<'.
  if (startsWithTag(text, "<font", "<FONT")) {
    size_t close = text.find('>');
    if (close != std::string::npos) {
      // Five is the length of "<font", so "<font size=2>" leaves " size=2" with its leading blank,
      // which ApplyFontAttributes skips.
      MarkupToken token{MarkupToken::kFont, text.substr(5, close - 5)};
      text.erase(0, close + 1);
      return token;
    }
  }
  if (startsWithTag(text, "<a href=", "<A HREF=")) {
    size_t close = text.find('>');
    if (close != std::string::npos) {
      MarkupToken token{MarkupToken::kLink, text.substr(8, close - 8)};
      text.erase(0, close + 1);
      return token;
    }
  }
  if (startsWithTag(text, "<br>", "<BR>")) {
    text.erase(0, 4);
    return {MarkupToken::kBreak, "\r\n "};
  }
  size_t end = text.find('<', 1);
  if (text[0] == '<') end = 1;  // a '<' that starts no known tag is a segment of its own
  if (end == std::string::npos) end = text.size();
  MarkupToken token{MarkupToken::kText, text.substr(0, end)};
  text.erase(0, end);
  return token;
}

// Accepts "r,g,b", "#rrggbb" or a colour name in either case; what it does not recognise becomes
// 0, which is black. Missing components are 0 and larger numbers keep their low eight bits, so
// "256,128" gives red 0, green 128, blue 0.
COLORREF ParseColorValue(const std::string& text) {
  if (text.find(',') != std::string::npos) {
    int parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
      size_t comma = text.find(',', start);
      parts[i] = std::atoi(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return RGB(parts[0] & 0xFF, parts[1] & 0xFF, parts[2] & 0xFF);
  }
  if (text.find('#') != std::string::npos) {
    if (text.size() != 7 || text[0] != '#') return 0;
    unsigned value = static_cast<unsigned>(std::strtoul(text.c_str() + 1, nullptr, 16));
    return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  }
  for (const NamedColor& c : kNamedColorTable) {
    if (strcasecmp(c.name, text.c_str()) == 0) return RGB(c.red, c.green, c.blue);
  }
  return 0;
}

// Changes just the values that the attributes name, so settings of an enclosing font tag carry on.
// The size is relative: a height of -13 with size=2 becomes -15, and a nested size=2 makes it -17.
void ApplyFontAttributes(const std::string& attributes, LOGFONTA& font, COLORREF& textColour,
                         COLORREF& backgroundColour) {
  size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && attributes[i] == ' ') ++i;
    size_t eq = attributes.find('=', i);
    size_t blank = attributes.find(' ', i);
    // A blank before the next '=' means this word has no value: in "wide size=2" the word "wide"
    // is passed over and the scan resumes at "size".
    if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) {
      // An unknown or malformed attribute is skipped up to the next blank.
      if (blank == std::string::npos) break;
      i = blank + 1;
      continue;
    }
    std::string name = attributes.substr(i, eq - i);
    std::string value;
    size_t next;
    if (eq + 1 < attributes.size() && attributes[eq + 1] == '"') {
      size_t quote = attributes.find('"', eq + 2);
      value = attributes.substr(eq + 2, quote == std::string::npos ? std::string::npos : quote - eq - 2);
      next = quote == std::string::npos ? attributes.size() : quote + 1;
    } else {
      size_t end = attributes.find(' ', eq + 1);
      value = attributes.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
      next = end == std::string::npos ? attributes.size() : end;
    }
    if (name == "color" || name == "COLOR") {
      textColour = ParseColorValue(value);
    } else if (name == "bgcolor" || name == "BGCOLOR") {
      backgroundColour = ParseColorValue(value);
    } else if (name == "face" || name == "FACE") {
      // LOGFONT holds 31 characters and a terminator: longer names are cut.
      std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
      std::strncpy(font.lfFaceName, value.c_str(), sizeof(font.lfFaceName) - 1);
    } else if (name == "size" || name == "SIZE") {
      // Heights are negative for character heights, so this grows them.
      font.lfHeight -= std::atoi(value.c_str());
    }
    i = next;
  }
}

// ---------------------------------------------------------------- control

CMarkupStatic::CMarkupStatic()
    : background_(GetSysColor(COLOR_BTNFACE)), text_(GetSysColor(COLOR_WINDOWTEXT)), handCursor_(CopyHelpHandCursor()) {}

CMarkupStatic::~CMarkupStatic() {
  if (handCursor_) DestroyCursor(handCursor_);
}

void CMarkupStatic::PreSubclassWindow() {
  ModifyStyle(0, SS_NOTIFY);
  CStatic::PreSubclassWindow();
  HFONT current = GetFont();
  if (!current) current = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  LOGFONTA logFont = {};
  if (GetObjectA(current, sizeof(logFont), &logFont)) font_.CreateFontIndirect(logFont);
}

COLORREF CMarkupStatic::SetBackgroundColor(COLORREF colour) {
  COLORREF old = background_;
  background_ = colour;
  return old;
}

COLORREF CMarkupStatic::SetTextColor(COLORREF colour) {
  COLORREF old = text_;
  text_ = colour;
  return old;
}

INT_PTR CMarkupStatic::OpenLink(const char* address, int show) {
  // The stored address keeps the quotes of href="..."; they are markup, not
  // part of the address that is opened.
  std::string target = address ? address : "";
  if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);
  return OpenWebAddress(target.c_str(), show);
}

bool CMarkupStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND && HIWORD(wParam) == STN_CLICKED) {
    OnClick();
    *result = 0;
    return true;
  }
  return false;
}

LRESULT CMarkupStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hWnd, &ps);
      Paint(dc);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kLinkTimer) {
        OnTimer();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // OnTimer has set the hand; TRUE stops the default handling, which would put the window's
      // normal cursor back.
      if (pointerOverLink_) return TRUE;
      break;
    case WM_DESTROY:
      if (timerRunning) KillTimer(m_hWnd, kLinkTimer);
      timerRunning = false;
      break;
    default:
      break;
  }
  return CStatic::WindowProc(message, wParam, lParam);
}

void CMarkupStatic::Paint(HDC dc) {
  std::string remaining = GetWindowText();
  COLORREF textColour = text_, backgroundColour = background_;
  LOGFONTA defaults = {};
  GetObjectA(font_.m_hObject ? font_.m_hObject : GetStockObject(SYSTEM_FONT), sizeof(defaults), &defaults);
  LOGFONTA working = defaults;
  std::string linkAddress;
  RECT layout;
  GetClientRect(m_hWnd, &layout);
  {
    HBRUSH brush = CreateSolidBrush(background_);
    FillRect(dc, &layout, brush);
    DeleteObject(brush);
  }
  int x = 0;
  // Style tags are counted, not switched, so nested ones work: in "<b><b>x</b>y" the count is
  // still 1 at y, which stays bold.
  underline_ = bold_ = italic_ = strike_ = 0;
  inLink_ = false;
  // A stray end tag must not drive the count below zero, or the next start tag would just bring it
  // back to 0 and have no effect.
  auto down = [](int& counter) { counter = counter > 0 ? counter - 1 : 0; };
  while (!remaining.empty()) {
    MarkupToken token = NextMarkupToken(remaining);
    switch (token.kind) {
      case MarkupToken::kBold: ++bold_; continue;
      case MarkupToken::kEndBold: down(bold_); continue;
      case MarkupToken::kItalic: ++italic_; continue;
      case MarkupToken::kEndItalic: down(italic_); continue;
      case MarkupToken::kUnderline: ++underline_; continue;
      case MarkupToken::kEndUnderline: down(underline_); continue;
      case MarkupToken::kStrike: ++strike_; continue;
      case MarkupToken::kEndStrike: down(strike_); continue;
      case MarkupToken::kFont: ApplyFontAttributes(token.text, working, textColour, backgroundColour); continue;
      case MarkupToken::kEndFont:
        // There is no stack of fonts: one end tag returns to the control's own font and colours,
        // however many font tags are open.
        textColour = text_;
        backgroundColour = background_;
        working = defaults;
        continue;
      case MarkupToken::kLink:
        linkAddress = token.text;
        inLink_ = true;
        continue;
      case MarkupToken::kEndLink: inLink_ = false; continue;
      case MarkupToken::kText:
      case MarkupToken::kBreak: break;
    }
    LOGFONTA drawn = working;
    drawn.lfWeight = bold_ ? FW_BOLD : FW_NORMAL;
    drawn.lfItalic = italic_ ? 1 : 0;
    drawn.lfStrikeOut = strike_ ? 1 : 0;
    drawn.lfUnderline = (underline_ || inLink_) ? 1 : 0;
    HFONT font = CreateFontIndirectA(&drawn);
    HGDIOBJ old = SelectObject(dc, font);
    ::SetTextColor(dc, inLink_ ? kLinkColour : textColour);
    SetBkColor(dc, backgroundColour);
    SetBkMode(dc, OPAQUE);
    int lineTop = layout.top;
    x = DrawSegment(dc, token.text, layout, x);
    if (inLink_) {
      SIZE extent = AnsiTextExtent(dc, token.text);
      RECT hit = {x - extent.cx, lineTop, x, lineTop + extent.cy};
      linkRects.push_back(hit);
      linkAddresses.push_back(linkAddress);
      if (!timerRunning) {
        SetTimer(m_hWnd, kLinkTimer, kLinkTimerPeriod, nullptr);
        timerRunning = true;
      }
    }
    // A font should not be deleted while it is selected into a device context, hence this order.
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

int CMarkupStatic::DrawSegment(HDC dc, const std::string& segment, RECT& rect, int x) {
  if (rect.top >= rect.bottom - 1) return 0;
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  const int lineHeight = metrics.tmHeight;
  // Laid out in UTF-16: in a multibyte code page a line may only end at a
  // character's boundary, and the break rule for text without blanks is one
  // of characters, not bytes.
  const std::vector<WCHAR> text = AnsiToWide(segment);
  const char16_t* units = reinterpret_cast<const char16_t*>(text.data());
  const size_t size = text.size();
  auto blank = [&](size_t at) { return text[at] == L' ' || text[at] == L'\n' || text[at] == L'\r'; };
  auto width = [&](const std::vector<WCHAR>& line) {
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &extent);
    return static_cast<int>(extent.cx);
  };
  size_t i = 0;
  int lineStartX = x;
  int lineWidth = 0;
  while (i < size) {
    // Build one line word by word.
    std::vector<WCHAR> line;
    size_t j = i;
    if (x == 0) {
      while (j < size && text[j] == L' ') ++j;  // blanks start no line
    }
    bool lineFeed = false;
    while (j < size) {
      size_t wordStart = j;
      // The next word is tried on a copy, so rejecting it leaves the line as it was; blanks before
      // a line feed are lost with the copy.
      std::vector<WCHAR> candidate = line;
      while (j < size && (text[j] == L' ' || text[j] == L'\r')) {
        if (text[j] == L' ') candidate.push_back(L' ');
        ++j;
      }
      if (j < size && text[j] == L'\n') {
        ++j;
        lineFeed = true;
        break;
      }
      // A word ends at a blank, or where a line may end without one.
      while (j < size && !blank(j)) {
        candidate.push_back(text[j++]);
        if (j < size && !blank(j) && LineBreakBetween(units, size, j)) break;
      }
      // The candidate is measured as a whole from x: in a width of 100 with x at 70, an extent of
      // 40 does not fit the remaining 30. An extent of exactly 30 wraps as well.
      const int extent = width(candidate);
      if (extent >= (rect.right - rect.left) - x && !line.empty()) {
        j = wordStart;  // the word goes to the next line
        break;
      }
      if (extent >= (rect.right - rect.left) - x && line.empty() && x > 0) {
        // A first word too wide for the rest of a continued line starts a
        // new line instead.
        j = wordStart;
        break;
      }
      // A first word wider than a whole fresh line is accepted all the same; rejecting it would
      // leave j where it was and the loop would not end.
      line.swap(candidate);
    }
    lineStartX = x;
    lineWidth = width(line);
    // A run of blanks is not drawn but still counts in lineWidth, so the next segment starts after
    // it.
    bool blankLine = std::all_of(line.begin(), line.end(), [](WCHAR c) { return c == L' '; });
    if (!blankLine && rect.top + lineHeight <= rect.bottom)
      TextOutW(dc, rect.left + x, rect.top, line.data(), static_cast<int>(line.size()));
    i = j;
    bool more = i < size || lineFeed;
    if (lineFeed || (more && i < size)) {
      x = 0;
      rect.top += lineHeight;
      // Only lines that fit in full are drawn: with height 40 and lines of 16, tops 0 and 16 fit,
      // while 32 would end at 48 and closes the rectangle.
      if (rect.top + lineHeight > rect.bottom) {
        rect.top = rect.bottom;
        return rect.left;
      }
      if (lineFeed && i >= size) return rect.left;
    } else {
      x = lineStartX + lineWidth;
    }
  }
  return rect.left + lineStartX + lineWidth;
}

// Polls the pointer against the recorded links, in screen coordinates because GetCursorPos gives
// those; rect is a copy, so the stored client coordinates stay valid when the window moves.
void CMarkupStatic::OnTimer() {
  POINT point;
  GetCursorPos(&point);
  for (RECT rect : linkRects) {
    MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    if (PtInRect(&rect, point) && handCursor_) {
      HCURSOR previous = SetCursor(handCursor_);
      // Later ticks find the hand as the previous cursor, so just the first one is kept for
      // restoring.
      if (!savedCursor_) savedCursor_ = previous;
      pointerOverLink_ = true;
      return;
    }
  }
  pointerOverLink_ = false;
  if (savedCursor_) {
    SetCursor(savedCursor_);
    savedCursor_ = nullptr;
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
  }
}

// The click notification carries no position, so the cursor is read here; linkRects and
// linkAddresses are filled together and share an index.
void CMarkupStatic::OnClick() {
  POINT point;
  GetCursorPos(&point);
  for (size_t i = 0; i < linkRects.size(); ++i) {
    RECT rect = linkRects[i];
    MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    if (PtInRect(&rect, point)) {
      OpenLink(linkAddresses[i].c_str(), SW_SHOW);
      return;
    }
  }
}

// ---------------------------------------------------------------- web links

const CLSID kWebLinkResolverClass = {0xD73C3194, 0xB79C, 0x48E5, {0x98, 0xAD, 0xFB, 0x0F, 0x61, 0xBE, 0xC0, 0x9B}};
const IID kWebLinkResolverInterface = {0xE8DED5D0, 0x9F13, 0x4E7E, {0xAD, 0xBD, 0xAF, 0x22, 0x2C, 0xD0, 0x97, 0xD0}};

// Rewrites links of the form <a weblinkid=12> into href links with the address found for that
// number and the current language, then sets the result as the text of the window. A tag whose
// number is zero or unreadable, or whose address cannot be found, stays as it is.
void ResolveWebLinks(HWND window, std::string text) {
  HRESULT initialised = E_FAIL;
  IWebLinkResolver* resolver = nullptr;
  bool triedResolver = false;
  CBrenmorWinApp* app = GetBrenmorWinApp();
  std::string code = app ? app->GetCurrentLanguage().GetCode() : "";
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (text.compare(at, 13, "<a weblinkid=") != 0 && text.compare(at, 13, "<A WEBLINKID=") != 0) continue;
    size_t close = text.find('>', at + 13);
    if (close == std::string::npos) continue;
    long number = std::strtol(text.substr(at + 13, close - at - 13).c_str(), nullptr, 10);
    if (number == 0) continue;
    if (!triedResolver) {
      // COM and the resolver are started at the first usable number and tried once, so text
      // without such links costs neither.
      triedResolver = true;
      initialised = CoInitialize(nullptr);
      if (FAILED(CoCreateInstance(kWebLinkResolverClass, nullptr, CLSCTX_ALL, kWebLinkResolverInterface,
                                  reinterpret_cast<void**>(&resolver))))
        resolver = nullptr;
    }
    if (!resolver) break;
    std::u16string wideCode(code.begin(), code.end());
    BSTR language = SysAllocString(reinterpret_cast<const OLECHAR*>(wideCode.c_str()));
    BSTR address = nullptr;
    if (SUCCEEDED(resolver->ResolveWebLink(number, language, &address)) && address) {
      int n = WideCharToMultiByte(CP_ACP, 0, address, -1, nullptr, 0, nullptr, nullptr);
      std::string narrow(n > 0 ? static_cast<size_t>(n) : 1, '\0');
      WideCharToMultiByte(CP_ACP, 0, address, -1, narrow.data(), n, nullptr, nullptr);
      narrow.resize(std::strlen(narrow.c_str()));
      // The '>' at close is not replaced and ends the new tag; the search then goes on from at +
      // 1.
      text.replace(at, close - at, "<a href=" + narrow);
    }
    SysFreeString(address);
    SysFreeString(language);
  }
  // The resolver must be released while COM is still up, and CoUninitialize may balance only a
  // successful CoInitialize.
  if (resolver) resolver->Release();
  if (SUCCEEDED(initialised)) CoUninitialize();
  SetWindowTextA(window, text.c_str());
}
