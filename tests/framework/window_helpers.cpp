/*
 * Drives and inspects real windows for the tests. A thread hook picks out the next dialog and a
 * timer runs the test's action on it from the message loop, the two sharing state through a
 * per-thread pointer. Other functions walk a window's visible children and measure or draw their
 * texts to find those that are cut off or lack glyphs. Window pixels are copied into a plain
 * array, which can be compared or written out as a PNG file without an image library.
 */
#include "window_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Hook and timer callbacks receive no pointer of the caller's, so they find their object here. It
// is per thread because the hook, too, is installed for one thread.
thread_local NextDialog* active = nullptr;
}

// The existing windows are listed before the hook goes in, so a dialog made afterwards cannot end
// up among the older ones. A second object on the same thread takes over the pointer from the
// first.
NextDialog::NextDialog(std::function<void(HWND)> action, UINT delayMs) : action_(std::move(action)), delay_(delayMs) {
  EnumThreadWindows(GetCurrentThreadId(), &Listed, reinterpret_cast<LPARAM>(&before_));
  active = this;
  hook_ = SetWindowsHookExA(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
}

// Clears the pointer only if it still refers to this object. A timer that fires after this finds
// null and returns without touching the destroyed object.
NextDialog::~NextDialog() {
  if (hook_) UnhookWindowsHookEx(hook_);
  if (active == this) active = nullptr;
}

BOOL CALLBACK NextDialog::Listed(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

LRESULT CALLBACK NextDialog::Hook(int code, WPARAM wParam, LPARAM lParam) {
  NextDialog* self = active;
  HHOOK hook = self ? self->hook_ : nullptr;
  // Taken when it is made or activated, whichever this hook sees first: a
  // window of a process in the background (other tests hold the display) may
  // never be activated, and a hook installed later may keep its creation.
  HWND window = reinterpret_cast<HWND>(wParam);
  // The list matters only for activations; a window that is being created is new, whatever its
  // handle.
  const bool older = code == HCBT_ACTIVATE && self &&
                     std::find(self->before_.begin(), self->before_.end(), window) != self->before_.end();
  if (self && (code == HCBT_CREATEWND || code == HCBT_ACTIVATE) && !self->window_ && !older) {
    // During creation the style is read from the creation data, as the window itself is not
    // finished yet.
    LONG style = code == HCBT_CREATEWND ? reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs->style
                                        : GetWindowLongA(window, GWL_STYLE);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    // "#32770" is the system's class name for dialogs, message boxes included. Child dialogs, such
    // as the pages of a property sheet, are passed over.
    if (std::strcmp(name, "#32770") == 0 && !(style & WS_CHILD)) {
      // Once this is set, later windows are ignored, so a dialog that is both created and
      // activated starts just one timer.
      self->window_ = window;
      // With no window given, the timer belongs to the thread's queue and fires from whatever
      // message loop is running, such as the dialog's own modal loop.
      SetTimer(nullptr, 0, self->delay_, &Timer);
    }
  }
  // The hook only watches: the call is passed on and its result returned, so creation and
  // activation go ahead as usual.
  return CallNextHookEx(hook, code, wParam, lParam);
}

void CALLBACK NextDialog::Timer(HWND, UINT, UINT_PTR id, DWORD) {
  // A Windows timer repeats until it is killed. Stopping it first keeps it from firing again while
  // the action runs.
  KillTimer(nullptr, id);
  NextDialog* self = active;
  if (!self || self->seen_) return;
  // Set before the action, which may pump messages itself; a nested call then returns at the check
  // above.
  self->seen_ = true;
  RedrawWindow(self->window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  self->action_(self->window_);
}

// Texts are cut at 4095 bytes, and a window without text gives an empty string.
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

// Asks DrawText for the space each text would need, without drawing it, and compares that with the
// control's client area. Only buttons and static controls are measured.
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
      // The low four bits of a button's style hold its type; the other bits are flags.
      int type = style & 0x0F;
      if (type == BS_GROUPBOX) continue;
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
          type == BS_3STATE || type == BS_AUTO3STATE) {
        // The check mark and a gap of 4 pixels take room from the text: with a 13-pixel mark, a
        // box 100 pixels wide leaves 83.
        width -= GetSystemMetrics(SM_CXMENUCHECK) + 4;
      }
      format |= DT_SINGLELINE;
    } else if (lstrcmpiA(name, "Static") == 0) {
      // Static text may wrap, so it usually overflows in height; a single word wider than the
      // control still overflows in width.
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

namespace {

// No std::wstring: this code's WCHAR is two bytes, the C++ library's wchar_t four.
std::string Utf8(const WCHAR* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 1 ? n : 1), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// A 32-bit top-down bitmap whose pixels `bits` points to.
HBITMAP NewPixelBitmap(HDC dc, int width, int height, uint32_t** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory, so pixel (x, y) is at y * width + x. Rows
  // of 32-bit pixels need no padding.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), nullptr, 0);
}

// One piece of text drawn black on white in a small bitmap.
class GlyphCanvas {
 public:
  explicit GlyphCanvas(HFONT font) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = NewPixelBitmap(dc_, kSize, kSize, &bits_);
    oldBitmap_ = SelectObject(dc_, bitmap_);
    oldFont_ = SelectObject(dc_, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    SetTextColor(dc_, RGB(0, 0, 0));
    SetBkMode(dc_, TRANSPARENT);
  }
  // The original objects go back first, because GDI does not delete a bitmap that is still
  // selected into a device context.
  ~GlyphCanvas() {
    SelectObject(dc_, oldFont_);
    SelectObject(dc_, oldBitmap_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  bool Usable() const { return bits_ != nullptr; }
  // Each drawing starts from a white canvas, so two results are equal exactly when the same pixels
  // were painted.
  std::vector<uint32_t> Draw(const WCHAR* text, UINT count, UINT options) {
    PatBlt(dc_, 0, 0, kSize, kSize, WHITENESS);
    ExtTextOutW(dc_, 8, 8, options, nullptr, text, count, nullptr);
    // GDI may batch its drawing; the pixels must not be read from memory before the batch is
    // carried out.
    GdiFlush();
    return std::vector<uint32_t>(bits_, bits_ + kSize * kSize);
  }

 private:
  static constexpr int kSize = 64;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr, oldFont_ = nullptr;
  uint32_t* bits_ = nullptr;
};

// The first character of the text that comes out as glyph 0, the box a font
// draws for what neither it nor a linked font holds; 0 when there is none.
WCHAR MissingGlyph(HFONT font, const WCHAR* text) {
  GlyphCanvas canvas(font);
  if (!canvas.Usable()) return 0;
  WORD notdef = 0;
  // Here the 16-bit value is a glyph index and not a character, so the font's own box is drawn
  // whatever characters it supports.
  std::vector<uint32_t> box = canvas.Draw(reinterpret_cast<const WCHAR*>(&notdef), 1, ETO_GLYPH_INDEX);
  if (box == canvas.Draw(L" ", 1, 0)) return 0;  // a font that draws nothing for them
  std::vector<WCHAR> seen;
  for (const WCHAR* p = text; *p; ++p) {
    WCHAR c = *p;
    // Blanks and control characters have no shape to compare, and half of a surrogate pair is no
    // character by itself. Repeated characters are drawn once.
    if (c <= L' ' || (c >= 0xD800 && c <= 0xDFFF) || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    if (canvas.Draw(&c, 1, 0) == box) return c;
  }
  return 0;
}

void PutBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

uint32_t Crc32(const std::string& bytes, size_t from) {
  static uint32_t table[256];
  // The table is built on first use. Entry 1 is nonzero once filled, so it serves as the mark that
  // the work is done.
  if (!table[1]) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) c = table[(c ^ uint8_t(bytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The length counts the data alone, while the checksum covers type and data; start is therefore
// taken after the length. IEND has length 0 and a checksum over its four type letters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, uint32_t(data.size()));
  size_t start = out.size();
  out += type;
  out += data;
  PutBig32(out, Crc32(out, start));
}

}  // namespace

std::vector<std::string> MissingGlyphTexts(HWND window) {
  std::vector<std::string> missing;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    WCHAR text[4096] = {};
    GetWindowTextW(child, text, 4096);
    if (!text[0]) continue;
    // A picture's "text" is its resource, never drawn.
    char name[64] = {};
    GetClassNameA(child, name, sizeof(name));
    LONG type = GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK;
    // These low style bits mean a static type only for the Static class, hence the class check
    // before them.
    if (lstrcmpiA(name, "Static") == 0 && type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT &&
        type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP)
      continue;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    if (WCHAR c = MissingGlyph(font, text)) {
      char code[16];
      snprintf(code, sizeof code, " (U+%04X)", unsigned(c));
      missing.push_back(Utf8(text) + code);
    }
  }
  return missing;
}

// Pictures of different size always differ. The rectangle is clipped to the picture, and its right
// and bottom edges are exclusive; an empty one gives false.
bool WindowPicture::Differs(const WindowPicture& other, const RECT& r) const {
  if (width != other.width || height != other.height) return true;
  for (int y = r.top < 0 ? 0 : r.top; y < r.bottom && y < height; ++y)
    for (int x = r.left < 0 ? 0 : r.left; x < r.right && x < width; ++x)
      if (pixels[size_t(y) * size_t(width) + size_t(x)] != other.pixels[size_t(y) * size_t(width) + size_t(x)])
        return true;
  return false;
}

WindowPicture CaptureWindow(HWND window) {
  WindowPicture picture;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Paints still queued (a window that never validates itself would queue
  // them forever: a few rounds only).
  MSG m;
  for (int i = 0; i < 20 && PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) DispatchMessageW(&m);
  GdiFlush();
  RECT r;
  if (!GetWindowRect(window, &r)) return picture;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return picture;
  // The window's full device context, caption and borders included, matches the size taken from
  // GetWindowRect. On failure the returned picture stays 0 by 0.
  HDC source = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(source);
  uint32_t* bits = nullptr;
  HBITMAP bitmap = NewPixelBitmap(memory, w, h, &bits);
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY)) {
      GdiFlush();
      picture.width = w;
      picture.height = h;
      picture.pixels.resize(size_t(w) * size_t(h));
      // The top byte of a 32-bit GDI pixel carries no colour, so it is cleared to keep it out of
      // comparisons.
      for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = bits[i] & 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(window, source);
  return picture;
}

RECT ControlRect(HWND control) {
  RECT r{}, top{};
  GetWindowRect(control, &r);
  GetWindowRect(GetAncestor(control, GA_ROOT), &top);
  // A control at (130, 250) in a window at (100, 200) ends up at (30, 50), the position of its
  // pixels in CaptureWindow's picture.
  OffsetRect(&r, -top.left, -top.top);
  return r;
}

bool SavePicture(const WindowPicture& picture, const std::string& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  // Rows of filter 0 and RGB, in stored (uncompressed) deflate blocks.
  std::string raw;
  for (int y = 0; y < picture.height; ++y) {
    raw += '\0';
    for (int x = 0; x < picture.width; ++x) {
      uint32_t p = picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
      raw += char((p >> 16) & 0xFF);
      raw += char((p >> 8) & 0xFF);
      raw += char(p & 0xFF);
    }
  }
  std::string z = "\x78\x01";
  // A stored block's length has 16 bits, so the data is split at 65535 bytes: 100000 bytes give
  // blocks of 65535 and 34465, the second flagged as last. Each block starts with the flag, then
  // the length and its complement, low byte first.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
    z += char(at + n >= raw.size() ? 1 : 0);
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    if (n == 0) break;
  }
  // The zlib stream ends with the Adler-32 checksum of the uncompressed rows, not of the blocks.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(z, b << 16 | a);
  std::string header;
  PutBig32(header, uint32_t(picture.width));
  PutBig32(header, uint32_t(picture.height));
  // The length is given explicitly because the zero bytes would otherwise end the string early.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", "");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, png.data(), DWORD(png.size()), &written, nullptr) && written == png.size();
  CloseHandle(file);
  return ok;
}

bool SaveScreenshot(HWND window, const std::string& path) { return SavePicture(CaptureWindow(window), path); }

// Posted and not sent, so the call returns before the dialog reacts. An action run by NextDialog
// can thus finish before its dialog closes.
void PressButton(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
