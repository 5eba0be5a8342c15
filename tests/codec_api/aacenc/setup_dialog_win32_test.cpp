// The setup dialog as a Windows user meets it: made by user32 from the
// library's resource, closed by the messages a click or the system menu sends.
// A timer of the calling thread plays the user's part from inside the modal
// loop, so it runs only once the dialog is up and painted.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velacodec/aacenc.h"

namespace {

enum class user_action { none, press_ok, press_cancel, system_menu_close };

struct session {
    user_action action = user_action::none;
    const char* screenshot = nullptr;  // BMP written while the dialog is up
    void (*inspect)(HWND dialog) = nullptr;  // called before the user acts
    HWND dialog = nullptr;
    LONG_PTR user_data = 0;
    bool acted = false;
    bool forced = false;  // the dialog was ended by the timer, not by the user's part
    int ticks = 0;
};

session* current = nullptr;

struct dialog_search {
    bool any_caption;
    HWND found;
};

BOOL CALLBACK pick_setup_dialog(HWND w, LPARAM l) {
    dialog_search& search = *reinterpret_cast<dialog_search*>(l);
    wchar_t cls[16] = {}, title[16] = {};
    GetClassNameW(w, cls, 16);
    GetWindowTextW(w, title, 16);
    if (std::wstring(cls) == L"#32770" && (search.any_caption || std::wstring(title) == L"Dialog") &&
        IsWindowVisible(w)) {
        search.found = w;
        return FALSE;
    }
    return TRUE;
}

// The setup dialog among this thread's windows (with any_caption, any dialog).
HWND find_setup_dialog(bool any_caption = false) {
    dialog_search search = {any_caption, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), pick_setup_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Wine on a bare X server leaves the caption and frame to a window manager
// that is not there; this key, set before the first window, has it draw them
// itself, so the picture shows the whole window. Windows ignores the key.
[[maybe_unused]] const bool frames_drawn_by_wine = [] {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    const std::string key = "Software\\Wine\\AppDefaults\\" + name + "\\X11 Driver";
    HKEY k;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(k, "Decorated", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(k);
    return true;
}();

// The window alone, frame and children as they are on screen, copied from
// its own device context into a 24-bit BMP. Returns false for a picture of a
// single colour, which would show neither the buttons nor their text.
bool save_window_bmp(HWND window, const char* path) {
    RECT wr;
    GetWindowRect(window, &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    if (w <= 0 || h <= 0) return false;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateCompatibleBitmap(source, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
    ReleaseDC(window, source);
    SelectObject(memory, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;  // bottom-up rows, as a BMP file stores them
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    const int rows = GetDIBits(memory, bitmap, 0, h, pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    if (rows != h) return false;
    bool one_colour = true;
    for (int y = 0; y < h && one_colour; ++y)
        for (int x = 0; x < w * 3 && one_colour; ++x)
            one_colour = pixels[static_cast<size_t>(y) * stride + x] == pixels[x % 3];

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info, sizeof info, 1, f) == 1 &&
              std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    return std::fclose(f) == 0 && ok && !one_colour;
}

void CALLBACK play_user(HWND, UINT, UINT_PTR, DWORD) {
    session& s = *current;
    // Ten seconds on, whatever dialog is still up (one the user's part did not
    // close, or one it never recognised) is ended, so that a fault fails the
    // test instead of hanging it.
    if (++s.ticks == 200) {
        if (HWND stuck = find_setup_dialog(true)) {
            s.forced = true;
            EndDialog(stuck, 0);
        }
    }
    if (s.acted) return;
    HWND dialog = find_setup_dialog();
    if (!dialog) return;
    s.dialog = dialog;
    s.user_data = GetWindowLongPtrW(dialog, GWLP_USERDATA);
    if (s.inspect) s.inspect(dialog);
    if (s.screenshot) {
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_TRUE(save_window_bmp(dialog, s.screenshot));
    }
    s.acted = true;
    switch (s.action) {
    case user_action::press_ok:
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        break;
    case user_action::press_cancel:
        PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        break;
    case user_action::system_menu_close:
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case user_action::none:
        break;
    }
}

// Shows the dialog with the user's part set up; returns the export's result.
int run_dialog(session& s, intptr_t caller_value, HWND parent) {
    current = &s;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, play_user);
    const int result = aacenc_setup_popup_dialog(caller_value, parent);
    KillTimer(nullptr, timer);
    current = nullptr;
    return result;
}

TEST(SetupDialogWin32, ClosedByTheUser) {
    struct row {
        const char* name;
        user_action action;
        intptr_t caller_value;
        int expected;
    };
    const row rows[] = {
        {"OK", user_action::press_ok, 42, 1},
        {"Cancel", user_action::press_cancel, 7, 0},
        {"system menu close", user_action::system_menu_close, -3, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        session s;
        s.action = r.action;
        if (r.action == user_action::press_ok) s.screenshot = "setup_dialog.bmp";
        EXPECT_EQ(run_dialog(s, r.caller_value, nullptr), r.expected);
        EXPECT_TRUE(s.acted) << "the dialog never showed";
        EXPECT_FALSE(s.forced) << "the dialog stayed open";
        EXPECT_EQ(s.user_data, r.caller_value);
        EXPECT_FALSE(IsWindow(s.dialog));
    }
}

TEST(SetupDialogWin32, CannotBeMade) {
    // An owner that is no window: user32 refuses to make the dialog.
    session s;
    s.action = user_action::press_ok;
    EXPECT_EQ(run_dialog(s, 1, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0))), 0);
    EXPECT_FALSE(s.acted);
}

// The template as resource 101 describes it, measured on the made window.
struct control {
    int id;
    const wchar_t* text;
    RECT units;  // x, y, width, height in dialog units
    LONG kind;
};
const control kControls[] = {
    {IDOK, L"OK", {129, 7, 50, 14}, BS_DEFPUSHBUTTON},
    {IDCANCEL, L"Cancel", {129, 24, 50, 14}, BS_PUSHBUTTON},
};

struct measured {
    RECT client, client_expected;
    std::wstring caption;
    LONG style;
    std::wstring text[2];
    RECT rect[2], rect_expected[2];
    LONG kind[2];
    int children;
};
measured layout;

void measure(HWND dialog) {
    measured& m = layout;
    GetClientRect(dialog, &m.client);
    m.client_expected = {0, 0, 186, 95};
    MapDialogRect(dialog, &m.client_expected);
    wchar_t caption[32] = {};
    GetWindowTextW(dialog, caption, 32);
    m.caption = caption;
    m.style = GetWindowLongW(dialog, GWL_STYLE);
    m.children = 0;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++m.children;
    for (int i = 0; i < 2; ++i) {
        HWND button = GetDlgItem(dialog, kControls[i].id);
        wchar_t text[32] = {};
        GetWindowTextW(button, text, 32);
        m.text[i] = text;
        GetWindowRect(button, &m.rect[i]);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&m.rect[i]), 2);
        // Position and size are converted one by one, as a template's are.
        RECT& e = m.rect_expected[i];
        e = kControls[i].units;
        MapDialogRect(dialog, &e);
        e.right += e.left;
        e.bottom += e.top;
        m.kind[i] = GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK;
    }
}

std::string show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST(SetupDialogWin32, Layout) {
    session s;
    s.action = user_action::press_cancel;
    s.inspect = measure;
    layout = {};
    ASSERT_EQ(run_dialog(s, 5, nullptr), 0);
    ASSERT_TRUE(s.acted);
    EXPECT_FALSE(s.forced);
    const measured& m = layout;
    EXPECT_EQ(m.caption, L"Dialog");
    EXPECT_TRUE(m.style & WS_CAPTION);
    EXPECT_TRUE(m.style & WS_SYSMENU);
    EXPECT_TRUE(m.style & DS_MODALFRAME);
    EXPECT_EQ(show(m.client), show(m.client_expected));
    EXPECT_EQ(m.children, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kControls[i].id);
        EXPECT_EQ(m.text[i], kControls[i].text);
        EXPECT_EQ(m.kind[i], kControls[i].kind);
        EXPECT_EQ(show(m.rect[i]), show(m.rect_expected[i]));
    }
}

}  // namespace
