// The encoder settings dialog and its bit-rate calculator as the host opens
// them, driven through window messages under Xvfb.
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "../framework/window_helpers.h"
#include "host.h"
#include "sessions.h"

using namespace host;

namespace {

// Control ids of the settings dialog. They are spelled out here as numbers, so they have to match
// the ids the dialog is built with; kCalculator is the button that opens the second dialog.
constexpr int kCbr = 5010, kVbr = 5011, kFit = 5012, kBitRate = 5006, kVbrLevel = 5007, kSize = 5013,
              kProfile = 5015, kPns = 5019, kPreset = 5041, kCalculator = 3;
// Control ids inside the calculator. Look them up only on the calculator's own window handle, not
// on the settings dialog's.
constexpr int kCalcTime = 5038, kCalcBitRate = 5037, kCalcSize = 5027, kCalcApply = 5039;

// The buffer starts zeroed, so a control without text gives an empty string; text beyond 511
// characters is cut.
std::string Text(HWND dialog, int id) {
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}
// A click as the user makes it: an auto radio button checks itself.
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
// A list selection as the user makes it: the selection, then its notification.
void Choose(HWND dialog, int id, int index) {
    // CB_SETCURSEL changes the selection without telling the parent, so the dialog's handler runs
    // only because of the CBN_SELCHANGE sent next. Tests that want the selection without that
    // reaction send CB_SETCURSEL alone.
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(dialog, id)));
}
// Typed text, then the focus leaves the box.
void Enter(HWND dialog, int id, const char* text) {
    // Setting the text does not move the focus, so EN_KILLFOCUS is sent by hand to make the dialog
    // check the value. Tests that call SetDlgItemTextA alone leave the value unchecked until OK or
    // another control reads it.
    SetDlgItemTextA(dialog, id, text);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(GetDlgItem(dialog, id)));
}
// IsWindowVisible also needs the parent windows to be visible, so this is meaningful only while
// the dialog is on screen.
bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Stores the language code in the current user's registry, where it stays after the test ends.
// Each test therefore sets its own value before it opens a Session. The stored size counts the
// terminating zero, as REG_SZ expects.
void SetLanguage(const char* code) {
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\brenmor\\Shared", &key);
    RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(code), DWORD(std::strlen(code) + 1));
    RegCloseKey(key);
}

// An encoder session of the component with its expected length.
struct EncoderItem {
    // Creates a 16-bit session and gives it a length in samples: 180 seconds at 44100 Hz is
    // 7938000. Zero seconds stands for an item of unknown length. Errors are not reported here;
    // tests that care check object themselves.
    EncoderItem(Session& s, int rate, int channels, double seconds) {
        AudioFormatRecord format{rate, 16, channels, {}};
        IPluginErrorInfo* err = nullptr;
        s.encoderFactory()->CreateEncoder(&object, &format, &err);
        if (auto* length = Query<IExpectedLength>(object, IID_IExpectedLength)) {
            length->SetLength(uint32_t(seconds * rate));
            length->Release();
        }
    }
    // The item owns one reference to the session object. Items are declared after the Session, so
    // they are released before it goes away; copying an item would release the same reference
    // twice.
    ~EncoderItem() {
        if (object) object->Release();
    }
    // The block the session encodes with, as the plug-in holds it.
    velaplug::EncoderSettingsBlock& Block() {
        // The result refers to the session's live block. Tests write through it to set the
        // starting state and read it again after the dialog; a test that needs the old values must
        // copy the block into an EncoderSettingsBlock.
        auto* access = Query<IEncoderSessionAccess>(object, IID_IEncoderSessionAccess);
        auto* session = static_cast<velaplug::CAacEncoderSession*>(access->GetSession());
        access->Release();
        return session->Core().Settings();
    }
    IUnknown* object = nullptr;
};

using velaplug::EncoderSettingsBlock;
using W = velaplug::SettingsWord;

// Runs the settings dialog for the items with the action; the host's answer.
bool Configure(Session& s, std::vector<IUnknown*> items, const std::function<void(HWND)>& action) {
    // The action is armed before ConfigureItems because that call returns only once the dialog is
    // closed. Every action must therefore end by pressing OK or Cancel. Seen() turns a dialog that
    // never opened into a failure.
    NextDialog next(action);
    bool ok = s.encoderFactory()->ConfigureItems(items.data(), int(items.size()));
    EXPECT_TRUE(next.Seen());
    return ok;
}

// The English-only cases, each with a fresh load of the plug-in.
class HostSettingsDialog : public ::testing::Test {
protected:
    // With VELA_DIALOG_LANGUAGE set to anything but ENG these tests are skipped, since they
    // compare English text; with it unset they run. A skip or a failed load here also keeps the
    // test body from running.
    void SetUp() override {
        if (const char* only = getenv("VELA_DIALOG_LANGUAGE"); only && strcmp(only, "ENG") != 0) GTEST_SKIP();
        SetLanguage("ENG");
        ASSERT_TRUE(plugin.Loaded());
    }
    // The session is opened on request rather than in SetUp, so that a test can still change
    // hostObject first, as DefaultsDialog does with the product name.
    Session& Open() { return session.emplace(hostObject); }
    Plugin plugin;
    HostObject hostObject;
    // Declared last so that it is destroyed first, while the host object and the loaded plug-in it
    // depends on still exist.
    std::optional<Session> session;
};

}  // namespace

// Each case: source format and length, what the user does, and the words
// the session holds after OK.
TEST_F(HostSettingsDialog, ControlsSetTheSessionOnOk) {
    // One row of the table. Only the words listed are compared, so a row names just those its
    // action is meant to decide.
    struct Case {
        const char* name;
        int rate, channels;
        std::function<void(HWND)> act;
        std::vector<std::pair<W, int>> words;
    };
    const std::vector<Case> cases = {
        {"LC 64 constant", 48000, 2,
         [](HWND d) {
             Click(d, kCbr);
             Choose(d, kBitRate, 8);
             SendDlgItemMessageA(d, kProfile, CB_SETCURSEL, 0, 0);
         },
         {{W::BitRate, 64}, {W::VbrMode, 0}, {W::AacProfile, 4}, {W::TargetSampleRate, 32000}, {W::Bandwidth, 12500},
          {W::UsePNS, 0}, {W::ReservedOne, 1}, {W::Optimize, 0}, {W::FitToSize, 0}}},
        {"LC 64 constant with PNS", 48000, 2,
         [](HWND d) {
             Click(d, kCbr);
             Choose(d, kBitRate, 8);
             SendDlgItemMessageA(d, kProfile, CB_SETCURSEL, 0, 0);
             // CheckDlgButton sends no click notification, so the word can only come from OK
             // reading the box. Compared with the case before, this one tick also moves the
             // bandwidth from 12500 to 14375.
             CheckDlgButton(d, kPns, BST_CHECKED);
         },
         {{W::TargetSampleRate, 32000}, {W::Bandwidth, 14375}, {W::UsePNS, 1}}},
        // HE chosen at 64 kbit/s, then 128 kbit/s without the list's notice:
        // 64 kbit/s per channel is beyond HE.
        {"HE not offered at 128", 44100, 2,
         [](HWND d) {
             Click(d, kCbr);
             Choose(d, kBitRate, 8);
             SendDlgItemMessageA(d, kProfile, CB_SETCURSEL, 1, 0);
             // Without the notification the dialog cannot react to the new rate, so the HE choice
             // is still selected when OK is pressed. The expected profile 4, the value of the LC
             // cases, shows that OK itself checks profile against rate.
             SendDlgItemMessageA(d, kBitRate, CB_SETCURSEL, 12, 0);
         },
         {{W::BitRate, 128}, {W::AacProfile, 4}}},
        {"HE preset at 22050 Hz", 22050, 2, [](HWND d) { Choose(d, kPreset, 1); },
         {{W::BitRate, 32}, {W::VbrMode, 0}, {W::AacProfile, 5}, {W::TargetSampleRate, 32000}, {W::CodecQuality, 1},
          {W::UsePNS, 0}}},
        {"VBR preset level 5", 44100, 2, [](HWND d) { Choose(d, kPreset, 14); },
         {{W::VbrMode, 8}, {W::AacProfile, 4}, {W::TargetSampleRate, 44100}, {W::CodecQuality, 1}}},
        {"HE for six channels", 48000, 6, [](HWND d) { Choose(d, kPreset, 8); },
         {{W::VbrMode, 3}, {W::AacProfile, 5}, {W::TargetSampleRate, 44100}}},
        // The rate that fits the size, rounded up to whole kbit/s: ceil(2000 x 8 / 180).
        {"fit to size", 44100, 2,
         [](HWND d) {
             Click(d, kFit);
             SetDlgItemTextA(d, kSize, "2000");
         },
         {{W::VbrMode, 0}, {W::FitToSize, 1}, {W::BitRate, 89}}},
        {"fit to 382 KB", 44100, 2,
         [](HWND d) {
             // 382 x 8 / 180 is 16.98, which becomes 17, just above the lowest rate of 16.
             Click(d, kFit);
             SetDlgItemTextA(d, kSize, "382");
         },
         {{W::BitRate, 17}}},
        {"fit to 1000 KB", 44100, 2,
         [](HWND d) {
             // 1000 x 8 / 180 is 44.4. This is the case that tells rounding up from rounding to
             // nearest: nearest would give 44, while 2000 and 382 come out the same either way.
             Click(d, kFit);
             SetDlgItemTextA(d, kSize, "1000");
         },
         {{W::BitRate, 45}}},
        // Past what an int holds, with no warning in between: the largest rate.
        {"fit to a huge size", 44100, 2,
         [](HWND d) {
             Click(d, kFit);
             // The text is set without the focus notification, so the size box does not correct it
             // first and OK has to limit the value on its own. Wrapped to a signed 32-bit int it
             // would be negative.
             SetDlgItemTextA(d, kSize, "4000000000");
         },
         {{W::FitToSize, 1}, {W::BitRate, 448}}},
        {"down-mix", 44100, 2,
         [](HWND d) {
             Click(d, kCbr);
             Choose(d, kBitRate, 8);
             SendDlgItemMessageA(d, kProfile, CB_SETCURSEL, 0, 0);
             // These four boxes are also ticked without a notification; the four expected words
             // show that OK reads their state.
             CheckDlgButton(d, 5021, BST_CHECKED);
             CheckDlgButton(d, 5016, BST_CHECKED);
             CheckDlgButton(d, 5020, BST_CHECKED);
             CheckDlgButton(d, 5032, BST_CHECKED);
         },
         {{W::Downmix, 1}, {W::HintForStreaming, 1}, {W::MuxIntoVideo, 1}, {W::ExportAAC, 1},
         }},
    };
    Session& s = Open();
    for (const Case& c : cases) {
        // A new item per case keeps one case's settings out of the next, though all share one
        // session. The 180 seconds are the divisor in the fit-to-size rows.
        EncoderItem item(s, c.rate, c.channels, 180);
        ASSERT_NE(item.object, nullptr) << c.name;
        // Starts at 1 so that the first case, which expects 0 after OK, sees a real change and not
        // a value left alone.
        item.Block()[W::Optimize] = 1;
        EXPECT_TRUE(Configure(s, {item.object}, [&](HWND d) {
            c.act(d);
            PressButton(d, IDOK);
        })) << c.name;
        for (auto [word, value] : c.words) EXPECT_EQ(item.Block()[word], value) << c.name << " word " << int(word);
    }
}

// Several sessions at once: OK writes the controls into every one of them,
// Cancel into none.
TEST_F(HostSettingsDialog, SeveralSessionsAtOnce) {
    Session& s = Open();
    EncoderItem first(s, 44100, 2, 180), second(s, 48000, 2, 60);
    ASSERT_TRUE(first.object && second.object);
    // The second item starts with other values than the dialog will write, so both the untouched
    // state after Cancel and the change after OK can be told apart.
    second.Block()[W::VbrMode] = 8;
    second.Block()[W::BitRate] = 128;
    auto chooseLc64 = [](HWND d) {
        Click(d, kCbr);
        Choose(d, kBitRate, 8);
        SendDlgItemMessageA(d, kProfile, CB_SETCURSEL, 0, 0);
    };
    // A copy, not a reference; otherwise the comparison after Cancel would compare the block with
    // itself. Cancel is tried before OK because OK overwrites these values.
    EncoderSettingsBlock before = second.Block();
    EXPECT_FALSE(Configure(s, {first.object, second.object}, [&](HWND d) {
        chooseLc64(d);
        PressButton(d, IDCANCEL);
    }));
    EXPECT_EQ(second.Block()[W::VbrMode], before[W::VbrMode]);
    EXPECT_EQ(second.Block()[W::BitRate], before[W::BitRate]);
    EXPECT_TRUE(Configure(s, {first.object, second.object}, [&](HWND d) {
        chooseLc64(d);
        PressButton(d, IDOK);
    }));
    for (EncoderItem* item : {&first, &second}) {
        EXPECT_EQ(item->Block()[W::BitRate], 64);
        EXPECT_EQ(item->Block()[W::VbrMode], 0);
        EXPECT_EQ(item->Block()[W::AacProfile], 4);
    }
}

TEST_F(HostSettingsDialog, OpeningPnsPresetsAndCancel) {
    Session& s = Open();
    EncoderItem item(s, 44100, 2, 180);
    // 64 kbit/s over 180 seconds gives 64 x 180 / 8 = 1440, the size the dialog must show on
    // opening.
    item.Block()[W::BitRate] = 64;
    item.Block()[W::VbrMode] = 0;
    EncoderSettingsBlock before = item.Block();
    std::string size, presetText;
    // Each result starts at the opposite of what is expected, so an action that never ran fails
    // the checks. The -2 is neither a list index nor CB_ERR, which is -1.
    bool pnsFromList = true, pnsFromRadio = false, fitEnabled = false, cbrAfterPreset0 = false;
    int rateAfterPreset0 = -2;
    EXPECT_FALSE(Configure(s, {item.object}, [&](HWND d) {
        size = Text(d, kSize);
        fitEnabled = IsWindowEnabled(GetDlgItem(d, kFit));
        Choose(d, kPreset, 0);
        cbrAfterPreset0 = Checked(d, kCbr);
        rateAfterPreset0 = int(SendDlgItemMessageA(d, kBitRate, CB_GETCURSEL, 0, 0));
        // The same rate is looked at twice: chosen from the list it hides the PNS box, while
        // clicking the constant-rate button afterwards shows it. The order of these steps is what
        // the test is about.
        Choose(d, kBitRate, 11);  // 112 kbit/s
        pnsFromList = Visible(d, kPns);
        Click(d, kCbr);
        pnsFromRadio = Visible(d, kPns);
        char text[256] = {};
        // CB_GETLBTEXT takes no buffer size, so the array has to be large enough for the entry.
        // Reading entry 16 does not select it.
        SendDlgItemMessageA(d, kPreset, CB_GETLBTEXT, 16, LPARAM(text));
        presetText = text;
        PressButton(d, IDCANCEL);
    }));
    EXPECT_EQ(size, "1440");
    EXPECT_TRUE(fitEnabled);
    EXPECT_TRUE(cbrAfterPreset0);
    // Index 8 is 64 kbit/s in the rate list, as in the cases of the first test.
    EXPECT_EQ(rateAfterPreset0, 8);
    EXPECT_FALSE(pnsFromList);
    EXPECT_TRUE(pnsFromRadio);
    EXPECT_EQ(presetText, "VBR/Stereo - For transcoding, 250-300 kbps [LC AAC]");
    EXPECT_EQ(item.Block().words, before.words);  // Cancel changes nothing
}

// A size beyond 56 KB/s warns and is replaced by the largest one.
TEST(HostSettingsDialogLanguages, SizeWarningInEveryLanguage) {
    // Not built on the fixture, so it also runs when the variable names a language other than
    // English. The expected caption and message are the English ones in each case.
    const char* only = getenv("VELA_DIALOG_LANGUAGE");
    SetLanguage(only ? only : "ENG");
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject hostObject;
    Session s(hostObject);
    EncoderItem item(s, 44100, 2, 180);
    std::string warning, caption, size;
    Configure(s, {item.object}, [&](HWND d) {
        Click(d, kFit);
        // The warning opens while Enter is still sending its message, so its handler must be armed
        // beforehand, nested in the action of the settings dialog.
        NextDialog box([&](HWND b) {
            caption = WindowText(b);
            // The message is one of several child windows of the box, so it is found by how its
            // text begins.
            for (HWND c = GetWindow(b, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (WindowText(c).find("Bit rate") == 0) warning = WindowText(c);
            PressButton(b, IDOK);
        });
        Enter(d, kSize, "20000");
        EXPECT_TRUE(box.Seen());
        size = Text(d, kSize);
        PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(caption, "Warning!");
    // The bounds follow from the lowest and highest rates over 180 seconds: 16 x 180 / 8 = 360 and
    // 448 x 180 / 8 = 10080.
    EXPECT_EQ(warning,
              "Bit rate you are requesting can't be achieved with this version of the AAC encoder!\n"
              "Valid file size varies from: ~ 360 to  ~ 10080");
    EXPECT_EQ(size, "10080");
    SetLanguage("");
}

// Sizes past what an int holds are huge sizes: the size box and the
// calculator's both take the upper bound.
TEST_F(HostSettingsDialog, HugeSizesTakeTheUpperBound) {
    Session& s = Open();
    EncoderItem item(s, 44100, 2, 180);
    std::vector<std::string> sizes, calcSizes, calcRates;
    Configure(s, {item.object}, [&](HWND d) {
        Click(d, kFit);
        // Each number would go wrong differently if it wrapped: the first turns negative in a
        // signed 32-bit int, the second becomes 1215752191, and the third, 2^64 + 1, becomes 1 in
        // 64 bits.
        for (const char* text : {"4000000000", "99999999999", "18446744073709551617"}) {
            NextDialog box([](HWND b) { PressButton(b, IDOK); });
            Enter(d, kSize, text);
            EXPECT_TRUE(box.Seen()) << text;
            sizes.push_back(Text(d, kSize));
            // By now the settings dialog already holds the corrected 10080, so the huge text is
            // typed again to test the calculator's own limit. Its rate must follow to 448.
            NextDialog calc([&](HWND c) {
                Enter(c, kCalcSize, text);
                calcSizes.push_back(Text(c, kCalcSize));
                calcRates.push_back(Text(c, kCalcBitRate));
                PressButton(c, IDCANCEL);
            });
            Click(d, kCalculator);
            EXPECT_TRUE(calc.Seen()) << text;
        }
        PressButton(d, IDCANCEL);
    });
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sizes[i], "10080") << i;
        EXPECT_EQ(calcSizes[i], "10080") << i;
        EXPECT_EQ(calcRates[i], "448") << i;
    }
}

// The calculator opened over a size starts from the rate OK would store for
// it, and so shows that size again.
TEST_F(HostSettingsDialog, CalculatorStartsFromTheFittedRate) {
    Session& s = Open();
    EncoderItem item(s, 44100, 2, 180);
    std::string rate, size;
    Configure(s, {item.object}, [&](HWND d) {
        Click(d, kFit);
        // No focus notification is sent, so the calculator has to work from the raw text. 382
        // rounds up to 17 kbit/s, and 17 x 180 / 8 = 382.5 is shown as 382; rounding down to 16
        // would show 360.
        SetDlgItemTextA(d, kSize, "382");
        NextDialog calc([&](HWND c) {
            rate = Text(c, kCalcBitRate);
            size = Text(c, kCalcSize);
            PressButton(c, IDCANCEL);
        });
        Click(d, kCalculator);
        EXPECT_TRUE(calc.Seen());
        PressButton(d, IDCANCEL);
    });
    EXPECT_EQ(rate, "17");
    EXPECT_EQ(size, "382");
}

// Fit-to-size kept for an item of no known length: no division by zero.
TEST_F(HostSettingsDialog, FitToSizeWithoutLength) {
    Session& s = Open();
    // Zero seconds make the length zero, which leaves nothing to divide by when a size is turned
    // into a rate.
    EncoderItem item(s, 44100, 2, 0);
    item.Block()[W::BitRate] = 96;
    item.Block()[W::FitToSize] = 1;
    std::string size;
    bool fitChecked = false, calculatorEnabled = true;
    EXPECT_TRUE(Configure(s, {item.object}, [&](HWND d) {
        size = Text(d, kSize);
        fitChecked = Checked(d, kFit);
        calculatorEnabled = IsWindowEnabled(GetDlgItem(d, kCalculator));
        // Even a newly typed size cannot yield a rate here, so OK must keep the stored 96 and the
        // fit-to-size choice.
        Enter(d, kSize, "5000");
        PressButton(d, IDOK);
    }));
    EXPECT_EQ(size, "0");
    EXPECT_TRUE(fitChecked);
    EXPECT_FALSE(calculatorEnabled);
    EXPECT_EQ(item.Block()[W::FitToSize], 1);
    EXPECT_EQ(item.Block()[W::BitRate], 96);
}

// The defaults session: OK changes the defaults that new sessions copy.
TEST_F(HostSettingsDialog, DefaultsDialog) {
    // Must be set before Open(), because the session is constructed from hostObject.
    hostObject.product = "Settings Dialog Test";  // its own registry key of the defaults
    Session& s = Open();
    auto* defaults = Query<IEncoderDefaultsDialog>(reinterpret_cast<IUnknown*>(s.encoder), IID_IEncoderDefaultsDialog);
    ASSERT_NE(defaults, nullptr);
    std::string size;
    {
        // This dialog is not opened through ConfigureItems, so the test arms its own handler
        // instead of using Configure. The size reads 0 because no item, and so no length, belongs
        // to the defaults.
        NextDialog next([&](HWND d) {
            size = Text(d, kSize);
            Click(d, kCbr);
            Choose(d, kBitRate, 14);  // 192
            PressButton(d, IDOK);
        });
        EXPECT_TRUE(defaults->ShowDefaultsDialog());
        EXPECT_TRUE(next.Seen());
    }
    defaults->Release();
    EXPECT_EQ(size, "0");
    // Created only after OK, so that it picks up the changed defaults. List index 14 is the 192
    // expected below.
    EncoderItem item(s, 44100, 2, 10);
    EXPECT_EQ(item.Block()[W::BitRate], 192);
    EXPECT_EQ(item.Block()[W::VbrMode], 0);
}

// The calculator: conversions, Close and Apply.
TEST_F(HostSettingsDialog, Calculator) {
    Session& s = Open();
    EncoderItem item(s, 44100, 2, 600);
    item.Block()[W::BitRate] = 128;
    item.Block()[W::VbrMode] = 0;
    struct Seen {
        std::string time, size, rate, rateAfter500, sizeAfter500, sizeAfter100, rateAfter100;
    } seen;
    std::string sizeAfterClose, sizeAfterApply;
    // These too start opposite to the expected results, so a step that did not run is noticed.
    bool fitAfterClose = true, fitAfterApply = false, enabledAfterApply = true;
    EXPECT_TRUE(Configure(s, {item.object}, [&](HWND d) {
        {
            NextDialog calc([&](HWND c) {
                seen.time = Text(c, kCalcTime);
                seen.size = Text(c, kCalcSize);
                seen.rate = Text(c, kCalcBitRate);
                // 500 is above the highest rate and is replaced by 448, giving 448 x 600 / 8 =
                // 33600. The size 100 typed next is too small: it is raised to 1200, which is 16
                // kbit/s over the 600 seconds.
                Enter(c, kCalcBitRate, "500");
                seen.rateAfter500 = Text(c, kCalcBitRate);
                seen.sizeAfter500 = Text(c, kCalcSize);
                Enter(c, kCalcSize, "100");
                seen.sizeAfter100 = Text(c, kCalcSize);
                seen.rateAfter100 = Text(c, kCalcBitRate);
                // Closing this way must discard what was typed: the settings dialog still shows
                // 128 x 600 / 8 = 9600 and fit-to-size stays off.
                PressButton(c, IDCANCEL);
            });
            Click(d, kCalculator);
            EXPECT_TRUE(calc.Seen());
        }
        sizeAfterClose = Text(d, kSize);
        fitAfterClose = Checked(d, kFit);
        {
            NextDialog calc([&](HWND c) {
                // Apply hands the result back as a size: 96 x 600 / 8 = 7200. The settings dialog
                // switches to fit-to-size, with the other two radio buttons off and both rate
                // lists disabled, and OK then stores 96 again.
                Enter(c, kCalcBitRate, "96");
                Click(c, kCalcApply);
            });
            Click(d, kCalculator);
            EXPECT_TRUE(calc.Seen());
        }
        sizeAfterApply = Text(d, kSize);
        fitAfterApply = Checked(d, kFit) && !Checked(d, kCbr) && !Checked(d, kVbr);
        enabledAfterApply = IsWindowEnabled(GetDlgItem(d, kBitRate)) || IsWindowEnabled(GetDlgItem(d, kVbrLevel));
        PressButton(d, IDOK);
    }));
    EXPECT_EQ(seen.time, "00:10:00");
    EXPECT_EQ(seen.size, "9600");
    EXPECT_EQ(seen.rate, "128");
    EXPECT_EQ(seen.rateAfter500, "448");
    EXPECT_EQ(seen.sizeAfter500, "33600");
    EXPECT_EQ(seen.sizeAfter100, "1200");
    EXPECT_EQ(seen.rateAfter100, "16");
    EXPECT_EQ(sizeAfterClose, "9600");
    EXPECT_FALSE(fitAfterClose);
    EXPECT_EQ(sizeAfterApply, "7200");
    EXPECT_TRUE(fitAfterApply);
    EXPECT_FALSE(enabledAfterApply);
    EXPECT_EQ(item.Block()[W::FitToSize], 1);
    EXPECT_EQ(item.Block()[W::BitRate], 96);
    EXPECT_EQ(item.Block()[W::VbrMode], 0);
}

// Both dialogs in the four languages, with screenshots and no cut-off text.
TEST(HostSettingsDialogLanguages, ScreenshotsInFourLanguages) {
    std::string shots = std::string(VELA_BINARY_DIR) + "/screenshots";
    // The result is ignored because the call also fails when the directory already exists from an
    // earlier run.
    CreateDirectoryA(WinePath(shots).c_str(), nullptr);
    const char* only = getenv("VELA_DIALOG_LANGUAGE");
    // Each registry code is paired with the Windows language id that the host object reports; both
    // are set before the Session is opened.
    const std::pair<const char*, int> languages[] = {{"ENG", 0x409}, {"DEU", 0x407}, {"JPN", 0x411}, {"RUS", 0x419}};
    for (auto [language, id] : languages) {
        if (only && strcmp(only, language) != 0) continue;
        SetLanguage(language);
        // The plug-in, host, session and item live for one pass of the loop, so each language
        // starts with a fresh load.
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        HostObject hostObject;
        hostObject.language = id;
        Session s(hostObject);
        EncoderItem item(s, 44100, 2, 240);
        item.Block()[W::BitRate] = 64;
        item.Block()[W::VbrMode] = 0;
        std::vector<std::string> cut, calcCut, missing, calcMissing;
        std::string caption;
        Configure(s, {item.object}, [&](HWND d) {
            SaveScreenshot(d, WinePath(shots + "/encoder_settings_" + language + ".png"));
            // The texts are measured while the dialog is open, and the results are checked after
            // it has closed.
            cut = CutOffTexts(d);
            missing = MissingGlyphTexts(d);
            NextDialog calc([&](HWND c) {
                caption = WindowText(c);
                SaveScreenshot(c, WinePath(shots + "/bitrate_calculator_" + language + ".png"));
                calcCut = CutOffTexts(c);
                calcMissing = MissingGlyphTexts(c);
                PressButton(c, IDCANCEL);
            });
            Click(d, kCalculator);
            PressButton(d, IDCANCEL);
        });
        // front() is not allowed on an empty vector, hence the test inside the message; a failure
        // names the first offending text.
        EXPECT_TRUE(cut.empty()) << language << ": " << (cut.empty() ? "" : cut.front());
        EXPECT_TRUE(calcCut.empty()) << language << ": " << (calcCut.empty() ? "" : calcCut.front());
        EXPECT_TRUE(missing.empty()) << language << ": " << (missing.empty() ? "" : missing.front());
        EXPECT_TRUE(calcMissing.empty()) << language << ": " << (calcMissing.empty() ? "" : calcMissing.front());
        // The caption is compared in English only; the other languages are covered by the checks
        // for cut-off text and missing glyphs.
        if (strcmp(language, "ENG") == 0) {
            EXPECT_EQ(caption, "Bit Rate/Size Calculator");
        }
        // GetFileAttributesA returns INVALID_FILE_ATTRIBUTES for a file that does not exist, so
        // this confirms that both screenshots are on disk.
        for (const char* name : {"/encoder_settings_", "/bitrate_calculator_"})
            EXPECT_NE(GetFileAttributesA(WinePath(shots + name + language + ".png").c_str()), INVALID_FILE_ATTRIBUTES)
                << language;
    }
    SetLanguage("");
}
