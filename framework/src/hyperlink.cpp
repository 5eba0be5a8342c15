/*
 * Turns a static control into a link that colours itself, shows a hand cursor and a tooltip, and
 * opens an address or posts a command to its parent. PreSubclassWindow prepares the attached
 * window; after that OnChildNotify answers the notifications about painting and clicks, while
 * WindowProc tracks the pointer. A click runs FollowLink, whose result code decides between
 * marking the link visited and showing a message. Mouse and click handling set pointerOver and
 * visited, and the colour reply reads them.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "framework/app.h"
#include "framework/controls.h"
#include "ansi_text.h"
#include "hand_cursor.h"

MFC_IMPLEMENT_RUNTIME(CHyperLink, CStatic)

namespace {

constexpr UINT kToolId = 1;
constexpr WORD kHandCursorResource = 106;

}  // namespace

// Returns a cursor that the caller owns and must pass to DestroyCursor, or null when both sources
// fail.
HCURSOR CopyHelpHandCursor() {
  char folder[MAX_PATH] = {};
  GetWindowsDirectoryA(folder, MAX_PATH);
  std::string path = std::string(folder) + "\\winhlp32.exe";
  HCURSOR copy = nullptr;
  if (HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    // The resource cursor belongs to the loaded library, so it is copied before FreeLibrary takes
    // the resource away.
    if (HCURSOR cursor = LoadCursorA(library, MAKEINTRESOURCEA(kHandCursorResource))) copy = CopyCursor(cursor);
    FreeLibrary(library);
  }
  if (!copy) copy = CopyCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32649)));  // IDC_HAND
  return copy;
}

CHyperLink::CHyperLink() : hoverColour(GetSysColor(COLOR_HIGHLIGHT)) {}

CHyperLink::~CHyperLink() {
  // A cursor put into handCursor from outside is not this object's to destroy; ownCursor_ tells
  // the two cases apart.
  if (ownCursor_ && handCursor) DestroyCursor(handCursor);
}

void CHyperLink::PreSubclassWindow() {
  // Without SS_NOTIFY a static control sends no STN_CLICKED, and a click would not reach
  // FollowLink.
  ModifyStyle(0, SS_NOTIFY);
  std::string text = GetWindowText();
  if (address.empty()) address = text;
  if (text.empty()) SetWindowText(address.c_str());
  if (!font_.m_hObject) {
    if (HFONT current = GetFont()) {
      LOGFONTA logFont = {};
      if (GetObjectA(current, sizeof(logFont), &logFont)) {
        logFont.lfUnderline = underline ? 1 : 0;
        if (font_.CreateFontIndirect(logFont)) SetFont(font_.m_hObject);
      }
    }
  }
  // Measuring needs the final text and font, and the tooltip below takes the client rectangle that
  // results, so this order matters.
  PositionWindow();
  SetDefaultCursor();
  if (!tooltip.m_hWnd) {
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (tooltip.Create(this)) tooltip.AddTool(this, address.c_str(), client, kToolId);
  }
}

BOOL CHyperLink::PreTranslateMessage(MSG* msg) {
  tooltip.RelayEvent(msg);
  return CStatic::PreTranslateMessage(msg);
}

bool CHyperLink::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_CTLCOLORSTATIC) {
    // For this message wParam carries the device context the control is about to be painted with.
    // Hover wins over visited, and visited over the plain link colour.
    HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, pointerOver ? hoverColour : visited ? visitedColour : linkColour);
    SetBkMode(dc, TRANSPARENT);
    *result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    return true;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == STN_CLICKED) {
    FollowLink();
    *result = 0;
    return true;
  }
  return false;
}

LRESULT CHyperLink::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      if (handCursor) {
        SetCursor(handCursor);
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE: {
      LRESULT result = Default(message, wParam, lParam);
      // Under capture the pointer can lie left of or above the window, so the halves are read as
      // signed: 0xFFFF is -1, not 65535.
      POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      RECT client;
      GetClientRect(m_hWnd, &client);
      if (pointerOver) {
        if (PtInRect(&client, point)) return result;
        pointerOver = false;
        ReleaseCapture();
      } else {
        pointerOver = true;
        // Capture keeps the moves coming after the pointer leaves, which is how the branch above
        // sees the first point outside and ends the hover.
        SetCapture(m_hWnd);
      }
      RedrawWindow(m_hWnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
      return result;
    }
    case WM_FONTCHANGE: {
      LRESULT result = Default(message, wParam, lParam);
      PositionWindow();
      return result;
    }
    default:
      break;
  }
  return CStatic::WindowProc(message, wParam, lParam);
}

void CHyperLink::FollowLink() {
  if (commandId) {
    HWND parent = GetParent(m_hWnd);
    // With lParam 0 the command reaches the parent like one from a menu, not like a control's
    // notification.
    if (parent) PostMessageA(parent, WM_COMMAND, commandId, 0);
    visited = true;
    return;
  }
  INT_PTR result = OpenUrlWithShellCommand(address.c_str(), SW_SHOW, false);
  visited = result > 32;
  if (!visited) {
    MessageBeep(MB_ICONWARNING);
    ShowOpenError(result);
  } else {
    SetVisited(true);
  }
}

void CHyperLink::SetVisited(bool value) {
  visited = value;
  if (m_hWnd && IsWindow(m_hWnd)) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CHyperLink::PositionWindow() {
  if (!m_hWnd || !IsWindow(m_hWnd) || !fitToText) return;
  RECT rect;
  GetWindowRect(m_hWnd, &rect);
  // GetWindowRect gives screen coordinates but SetWindowPos takes a child's position relative to
  // its parent, so both corners are converted.
  if (HWND parent = GetParent(m_hWnd)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  std::string text = GetWindowText();
  HDC dc = GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, GetFont());
  SIZE extent = AnsiTextExtent(dc, text);
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  const RECT original = rect;
  DWORD style = GetStyle();
  if (style & SS_CENTERIMAGE) {
    // The halves may differ by one so that no pixel is lost: height 21 with text 16 leaves 5, top
    // moves by 2 and bottom by 3, giving 16.
    int spare = (rect.bottom - rect.top) - extent.cy;
    if (spare > 0) {
      rect.top += spare / 2;
      rect.bottom -= spare - spare / 2;
    }
  } else {
    rect.bottom = rect.top + extent.cy;
  }
  if (style & SS_CENTER) {
    int spare = (rect.right - rect.left) - extent.cx;
    if (spare > 0) {
      rect.left += spare / 2;
      rect.right -= spare - spare / 2;
    }
  } else if (style & SS_RIGHT) {
    rect.left = rect.right - extent.cx;
  } else {
    rect.right = rect.left + extent.cx;
  }
  // Without centring the control can grow but not shrink: 60 pixels of text in a width of 100 keep
  // 100, while 130 pixels widen it to 130.
  if (!(style & (SS_CENTERIMAGE | SS_CENTER))) {
    if (rect.right - rect.left < original.right - original.left) rect.right = rect.left + (original.right - original.left);
    if (rect.bottom - rect.top < original.bottom - original.top) rect.bottom = rect.top + (original.bottom - original.top);
  }
  SetWindowPos(m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, SWP_NOZORDER);
}

void CHyperLink::SetDefaultCursor() {
  if (handCursor) return;
  handCursor = CopyHelpHandCursor();
  ownCursor_ = handCursor != nullptr;
}

std::string CHyperLink::OpenErrorText(INT_PTR code) {
  const char* text = nullptr;
  switch (code) {
    case 0: text = "The operating system is out\nof memory or resources."; break;
    case SE_ERR_FNF: text = "The specified file was not found."; break;
    case SE_ERR_PNF: text = "The specified path was not found."; break;
    case SE_ERR_ACCESSDENIED: text = "The operating system denied\naccess to the specified file."; break;
    case SE_ERR_OOM: text = "There was not enough memory to complete the operation."; break;
    case ERROR_BAD_FORMAT: text = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case SE_ERR_SHARE: text = "A sharing violation occurred. "; break;
    case SE_ERR_ASSOCINCOMPLETE: text = "The filename association is\nincomplete or invalid."; break;
    case SE_ERR_DDETIMEOUT: text = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case SE_ERR_DDEFAIL: text = "The DDE transaction failed."; break;
    case SE_ERR_DDEBUSY:
      text = "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
      break;
    case SE_ERR_NOASSOC: text = "There is no application associated\nwith the given filename extension."; break;
    case SE_ERR_DLLNOTFOUND: text = "The specified dynamic-link library was not found."; break;
    default: break;
  }
  std::string message = "Unable to open hyperlink:\n\n";
  if (text) return message + text;
  char unknown[64];
  snprintf(unknown, sizeof(unknown), "Unknown Error (%ld) occurred.", static_cast<long>(code));
  return message + unknown;
}

void CHyperLink::ShowOpenError(INT_PTR code) {
  AfxMessageBox(OpenErrorText(code).c_str(), MB_ICONWARNING);
}

INT_PTR OpenUrlWithShellCommand(const char* address, int show, bool useShell) {
  if (useShell) return OpenHyperlink(address);
  // The address goes to the shell's open operation as one argument; it is
  // never pasted into the command line of the registered browser.
  return OpenWebAddress(address, show);
}

INT_PTR OpenHyperlink(const char* address) {
  std::string target = address ? address : "";
  // An address with '@' is taken as mail: "x@y" becomes "mailto:x@y", while one that already
  // begins with the seven characters "mailto:" stays as it is.
  if (target.find('@') != std::string::npos && target.compare(0, 7, "mailto:") != 0) target = "mailto:" + target;
  // The refusal uses a code not above 32, so it reads as a failed open, and OpenErrorText has a
  // message for it.
  if (!IsOpenableWebAddress(target.c_str())) return SE_ERR_ACCESSDENIED;
  return reinterpret_cast<INT_PTR>(ShellOpen(GetDesktopWindow(), "open", target.c_str(), nullptr, "", SW_SHOW));
}
