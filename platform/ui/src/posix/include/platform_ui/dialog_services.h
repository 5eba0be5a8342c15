// Stand-in window services without a window system: by default no dialog can
// be created; a test installs a script that plays the user's part.
#pragma once
#include <cstdint>
#include <functional>

using HWND = struct ui_window*;
using HINSTANCE = void*;
using UINT = unsigned;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using BOOL = int;
// The calling convention of window procedures; the platform has only one.
#define CALLBACK
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr WPARAM IDOK = 1;
constexpr WPARAM IDCANCEL = 2;
constexpr int GWLP_USERDATA = -21;

// A dialog resource number in place of a template name.
inline const char16_t* MAKEINTRESOURCEW(unsigned id) {
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}

// Runs the dialog modally: WM_INITDIALOG with `init`, then the script; returns
// the EndDialog result, or -1 when the dialog could not be created.
INT_PTR DialogBoxParamW(HINSTANCE instance, const char16_t* resource, HWND parent, DLGPROC proc,
                        LPARAM init);
BOOL EndDialog(HWND dialog, INT_PTR result);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Delivers a message to the dialog procedure of `dialog`.
INT_PTR SendMessageW(HWND dialog, UINT message, WPARAM w, LPARAM l);

// The user's part: called once the dialog is up, with the dialog and its
// resource number. An empty script restores "no dialog can be created".
using ui_dialog_script = std::function<void(HWND dialog, unsigned resource)>;
void ui_set_dialog_script(ui_dialog_script script);
