// Stand-in for the modal dialog services: one dialog at a time, driven by the
// installed script instead of a message loop.
#include "platform_ui/dialog.h"

#include <utility>

struct ui_window {
    DLGPROC proc = nullptr;
    LONG_PTR user_data = 0;
    bool ended = false;
    INT_PTR result = 0;
};

namespace {
ui_dialog_script& current_script() {
    static ui_dialog_script script;
    return script;
}
}  // namespace

void ui_set_dialog_script(ui_dialog_script script) { current_script() = std::move(script); }

INT_PTR DialogBoxParamW(HINSTANCE, const char16_t* resource, HWND, DLGPROC proc, LPARAM init) {
    const ui_dialog_script& script = current_script();
    if (!script || !proc) return -1;
    ui_window dialog;
    dialog.proc = proc;
    proc(&dialog, WM_INITDIALOG, 0, init);
    if (!dialog.ended)
        script(&dialog, static_cast<unsigned>(reinterpret_cast<uintptr_t>(resource)));
    // A dialog the script leaves open counts as dismissed by closing its window.
    return dialog.ended ? dialog.result : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!dialog) return 0;
    dialog->ended = true;
    dialog->result = result;
    return 1;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    if (!window || index != GWLP_USERDATA) return 0;
    LONG_PTR old = window->user_data;
    window->user_data = value;
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    return window && index == GWLP_USERDATA ? window->user_data : 0;
}

INT_PTR SendMessageW(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (!dialog || !dialog->proc || dialog->ended) return 0;
    return dialog->proc(dialog, message, w, l);
}

// Nothing here is a loadable module with resources.
HINSTANCE ui_module_instance() { return nullptr; }
