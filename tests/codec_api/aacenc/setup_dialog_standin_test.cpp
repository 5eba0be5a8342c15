// The settings dialog where there is no window system: the stand-in cannot
// make it unless a test script plays the user's part.
#include <gtest/gtest.h>

#include "platform_ui/dialog.h"
#include "velacodec/aacenc.h"

namespace {

TEST(SetupDialog, OkCancelAndNoDialog) {
    // No window system: the dialog cannot be created.
    ui_set_dialog_script({});
    EXPECT_EQ(aacenc_setup_popup_dialog(42, nullptr), 0);

    LONG_PTR seen = 0;
    unsigned resource = 0;
    auto press = [&](WPARAM button) {
        return [&, button](HWND dialog, unsigned res) {
            seen = GetWindowLongPtrW(dialog, GWLP_USERDATA);
            resource = res;
            SendMessageW(dialog, WM_COMMAND, 1234, 0);  // an unrelated control changes nothing
            SendMessageW(dialog, WM_COMMAND, button, 0);
        };
    };
    ui_set_dialog_script(press(IDOK));
    EXPECT_EQ(aacenc_setup_popup_dialog(42, nullptr), 1);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(resource, 101u);
    ui_set_dialog_script(press(IDCANCEL));
    EXPECT_EQ(aacenc_setup_popup_dialog(7, nullptr), 0);
    EXPECT_EQ(seen, 7);
    ui_set_dialog_script([](HWND, unsigned) {});  // closed without a button
    EXPECT_EQ(aacenc_setup_popup_dialog(7, nullptr), 0);
    ui_set_dialog_script({});
}


}  // namespace
