// The setup-record exports and the placeholder settings dialog.
#include "export_common.h"
#include "platform_ui/dialog.h"
#include "velacodec/aacenc.h"

VELACODEC_EXPORT aacenc_setup* aacenc_setup_get_defaults(aacenc_setup* setup) {
    if (!setup) return setup;
    setup->sample_rate = 44100;
    setup->channels = 2;
    setup->mode = 0;
    setup->value.quality = 0.5f;
    setup->reserved = 0;
    return setup;
}

namespace {
// The setters change the mode and the value, nothing else, and check neither.
aacenc_setup* set_rate(aacenc_setup* setup, uint32_t mode, uint32_t bits_per_second) {
    if (!setup) return setup;
    setup->mode = mode;
    setup->value.bitrate = bits_per_second;
    return setup;
}
}  // namespace

VELACODEC_EXPORT aacenc_setup* aacenc_setup_set_bitrate(aacenc_setup* setup, uint32_t bits_per_second) {
    return set_rate(setup, 1, bits_per_second);
}

VELACODEC_EXPORT aacenc_setup* aacenc_setup_set_bitrate_streaming(aacenc_setup* setup,
                                                                  uint32_t bits_per_second) {
    return set_rate(setup, 2, bits_per_second);
}

VELACODEC_EXPORT aacenc_setup* aacenc_setup_set_quality(aacenc_setup* setup, float quality) {
    if (!setup) return setup;
    setup->mode = 0;
    setup->value.quality = quality;
    return setup;
}

namespace {
constexpr unsigned kSetupDialogResource = 101;

// The dialog edits nothing: it only remembers the caller's value and reports
// which button closed it. Closing it by the system menu arrives as IDCANCEL.
INT_PTR CALLBACK setup_dialog_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, GWLP_USERDATA, l);
        return 1;
    case WM_COMMAND:
        if ((w & 0xFFFF) == IDOK) {
            EndDialog(dialog, 1);
            return 1;
        }
        if ((w & 0xFFFF) == IDCANCEL) {
            EndDialog(dialog, 0);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}
}  // namespace

// DialogBoxParamW gives -1 when the dialog cannot be made.
VELACODEC_EXPORT int aacenc_setup_popup_dialog(intptr_t caller_value, void* parent_window) {
    const INT_PTR r = DialogBoxParamW(ui_module_instance(), MAKEINTRESOURCEW(kSetupDialogResource),
                                      static_cast<HWND>(parent_window), setup_dialog_proc,
                                      static_cast<LPARAM>(caller_value));
    return r > 0 ? 1 : 0;
}
