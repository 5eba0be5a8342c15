// The file-details dialog as the host opens it, driven through window
// messages under Xvfb, in four languages with screenshots.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "../framework/window_helpers.h"
#include "host.h"
#include "mp4file/mp4file.h"

using namespace host;

namespace {

// A host that offers three buttons to the dialog, two of them buttons.
class DetailsHost final : public IHostDetailsExtension {
public:
    // A reference-counted button that lives by value inside the host's array. Release only counts
    // down and never deletes, and the count starts at 1 for the array's own hold, so a count back
    // at 1 shows that every reference handed out was returned.
    class Button final : public IHostDetailsButton {
    public:
        Button(const char* cls, const char* caption, int index) : cls_(cls), caption_(caption), index_(index) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
        ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
        const char* GetWindowClass() override { return cls_; }
        const char* GetCaption() override { return caption_; }
        int GetIndex() override { return index_; }
        long count = 1;

    private:
        const char *cls_, *caption_;
        int index_;
    };
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
    int GetButtonCount() override { return 3; }
    // Hands out a counted reference: on success the caller owes one Release. An index outside 0 to
    // 2 returns false and leaves the out pointer as it was.
    bool GetButton(int index, IHostDetailsButton** out) override {
        if (index < 0 || index > 2) return false;
        *out = &buttons[index];
        buttons[index].AddRef();
        return true;
    }
    void OnModifiedChanged(bool modified) override { modifiedCalls.push_back(modified); }
    void OnButtonClicked(int index) override { clicked.push_back(index); }
    bool CanSave() override { return true; }

    // The first two class names differ only in case and both must give a button in the dialog,
    // while the third must give none. The index of each entry equals its place in the array.
    Button buttons[3] = {{"BUTTON", "Burn", 0}, {"button", "Skip", 1}, {"STATIC", "Label", 2}};
    std::vector<bool> modifiedCalls;
    std::vector<int> clicked;
    long count = 1;
};

// Writes the language value that the dialog tests share. It must be called before the plug-in is
// loaded, so that the value is in place whenever the plug-in looks for it.
void SetLanguage(const char* code) {
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\brenmor\\Shared", &key);
    // The size of a REG_SZ value includes the terminating null, so "ENG" is stored as 4 bytes.
    RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(code), DWORD(std::strlen(code) + 1));
    RegCloseKey(key);
}

// Writes a small file to open in the dialog and returns its path, so the call can stand where the
// path is needed. The title, artist and track number set here are what the tests later expect to
// find changed or kept.
std::string MakeTaggedFile(const std::string& path) {
    // A short AAC track with tags, written through our MP4 layer.
    MP4FileHandle f = MP4Create(path.c_str());
    MP4TrackId t = MP4AddAudioTrack(f, 44100, 1024);
    const uint8_t asc[] = {0x12, 0x10};
    MP4SetTrackESConfiguration(f, t, asc, 2);
    // Silent LC frames of a stereo pair: an empty CPE.
    const uint8_t frame[] = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
    // Twenty frames of 9 bytes make 180 bytes of audio, and at 1024 ticks each they last 20480 /
    // 44100, about 0.46 seconds. The file has to stay this small for the size check in the dialog
    // test, which compares plain digits.
    for (int i = 0; i < 20; ++i) MP4WriteSample(f, t, frame, sizeof frame);
    MP4SetMetadataName(f, "Old title");
    MP4SetMetadataArtist(f, "Old artist");
    MP4SetMetadataTrack(f, 1, 0);
    MP4Close(f);
    return path;
}

}  // namespace

// Each language gets a fresh file and a fresh load of the plug-in. The dialog is opened, read,
// edited, photographed and saved in one session, then a second session reads the tags back from
// the file.
TEST(HostDialogs, FileDetailsInFourLanguages) {
    std::string shots = std::string(VELA_BINARY_DIR) + "/screenshots";
    // Files through the platform: this program's C library calls are the
    // platform's, with their own structures.
    CreateDirectoryA(WinePath(shots).c_str(), nullptr);
    const std::string folder = TempFolder();
    // One language when the environment names it (each test chooses the
    // system locale of its code page), else all four.
    const char* only = getenv("VELA_DIALOG_LANGUAGE");
    for (const char* language : {"ENG", "DEU", "JPN", "RUS"}) {
        if (only && strcmp(only, language) != 0) continue;
        SetLanguage(language);
        std::string path = MakeTaggedFile(std::string(folder) + "/details " + language + ".m4a");
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        HostObject hostObject;
        // Declared outside the session's block because the plug-in is given a pointer to it. It
        // outlives the session, and its button counts can still be checked after everything is
        // released.
        DetailsHost details;
        {
            Session s(hostObject);
            IUnknown* out = nullptr;
            IPluginErrorInfo* err = nullptr;
            ASSERT_TRUE(s.readerFactory()->OpenReader(WinePath(path).c_str(), &out, 0, 0, &err)) << language;
            // Query adds a reference of its own, so from here both this pointer and the reader's
            // must be released.
            auto* file = Query<IFileDetails>(out, IID_IFileDetails);
            ASSERT_NE(file, nullptr);
            file->SetDetailsHost(&details);
            WIN32_FILE_ATTRIBUTE_DATA attributes{};
            // The size is taken before the dialog opens, because saving the tags may change it.
            // The low half is enough for a file this small.
            ASSERT_TRUE(GetFileAttributesExA(WinePath(path).c_str(), GetFileExInfoStandard, &attributes));
            std::string digits = std::to_string(attributes.nFileSizeLow);
            std::vector<std::string> cut, missing;
            // The flags start at the value that fails the checks, so a callback that never runs or
            // stops early cannot pass for a success. That is why the last one starts as true.
            bool titleRepainted = false, saveRepainted = false, saved = false;
            bool saveEnabledAfterEdit = false, saveEnabledAfterSave = true;
            std::string track, size, format;
            HWND hostButton0 = nullptr, hostButton1 = nullptr, hostButton2 = nullptr;
            // This has to be waiting before ShowDetailsDialog is called, as the dialog only exists
            // during that call. The callback gathers its findings in locals, and the checks follow
            // once the dialog has closed.
            NextDialog action([&](HWND dialog) {
                char text[256];
                GetDlgItemTextA(dialog, 4010, text, sizeof text);
                track = text;
                GetDlgItemTextA(dialog, 4012, text, sizeof text);
                size = text;
                GetDlgItemTextA(dialog, 4011, text, sizeof text);
                format = text;
                // Must come before the first edit: the later picture is compared with this one to
                // prove that the controls were redrawn.
                WindowPicture before = CaptureWindow(dialog);
                // The host's buttons have the control number 8100 plus their index, so index 1 is
                // control 8101. A null handle means that no control was made for that index.
                hostButton0 = GetDlgItem(dialog, 8100);
                hostButton1 = GetDlgItem(dialog, 8101);
                hostButton2 = GetDlgItem(dialog, 8102);
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(8101, BN_CLICKED), LPARAM(hostButton1));
                SetDlgItemTextA(dialog, 4006, (std::string("New title ") + language).c_str());
                // Typed into the year box, which takes four characters.
                HWND year = GetDlgItem(dialog, 4014);
                // EM_REPLACESEL acts like typing and is held to the box's text limit, whereas
                // setting the window text would bypass it. Of "199912" only "1999" remains, which
                // is the year read back after the save.
                SendMessageA(year, EM_REPLACESEL, TRUE, LPARAM("199912"));
                saveEnabledAfterEdit = IsWindowEnabled(GetDlgItem(dialog, 3));
                // The picture shows what was just set: the new title, and
                // "Save to File" enabled.
                WindowPicture after = CaptureWindow(dialog);
                // Only the rectangle of the control is compared, so a change elsewhere in the
                // dialog does not count as its repaint.
                titleRepainted = after.Differs(before, ControlRect(GetDlgItem(dialog, 4006)));
                saveRepainted = after.Differs(before, ControlRect(GetDlgItem(dialog, 3)));
                saved = SavePicture(after, WinePath(shots + "/file_details_" + language + ".png"));
                cut = CutOffTexts(dialog);
                missing = MissingGlyphTexts(dialog);
                // SendMessage returns after the dialog has handled the click, so the save is over
                // when the button's state is read on the next line.
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), LPARAM(GetDlgItem(dialog, 3)));
                saveEnabledAfterSave = IsWindowEnabled(GetDlgItem(dialog, 3));
                // Has to be the last step, as it closes the dialog and lets ShowDetailsDialog
                // return.
                PressButton(dialog, IDOK);
            });
            EXPECT_TRUE(file->ShowDetailsDialog());
            EXPECT_TRUE(action.Seen()) << language;
            EXPECT_TRUE(cut.empty()) << language << ": " << (cut.empty() ? "" : cut.front());
            EXPECT_TRUE(missing.empty()) << language << ": " << (missing.empty() ? "" : missing.front());
            EXPECT_TRUE(saved && titleRepainted && saveRepainted) << language;
            EXPECT_EQ(track, "1");  // the file's track 1
            EXPECT_EQ(size, digits);  // under 1000 bytes: no group separator
            EXPECT_NE(format.find("Samplerate:\t44100"), std::string::npos) << format;
            EXPECT_NE(hostButton0, nullptr);
            EXPECT_NE(hostButton1, nullptr);
            EXPECT_EQ(hostButton2, nullptr);  // a STATIC is not a button
            EXPECT_EQ(details.clicked, std::vector<int>{1});
            EXPECT_TRUE(saveEnabledAfterEdit);
            EXPECT_FALSE(saveEnabledAfterSave);
            // Guards the next line, since back() on an empty vector is undefined. The last call
            // must report "not modified", because the save came after the edits.
            ASSERT_FALSE(details.modifiedCalls.empty());
            EXPECT_FALSE(details.modifiedCalls.back());
            EXPECT_FALSE(file->ApplyDetailsDialog());  // no dialog open any more
            EXPECT_FALSE(file->CloseDetailsDialog());
            file->Release();
            // Zero means that this was the last reference, so neither the dialog nor the details
            // host has left one behind.
            EXPECT_EQ(out->Release(), 0u);
        }
        // Asked only after the block has ended the session, when the components and the reader are
        // released.
        EXPECT_EQ(plugin.readyToFinish(), 1);
        // Each reference taken through GetButton must have been given back, including the one for
        // the entry that got no control.
        for (auto& b : details.buttons) EXPECT_EQ(b.count, 1);
        // The saved tags as the plug-in reads them back.
        {
            // A new session opens the file again, so the texts come from what was saved and not
            // from the reader that showed the dialog.
            Session s(hostObject);
            IUnknown* out = nullptr;
            ASSERT_TRUE(s.readerFactory()->OpenReader(WinePath(path).c_str(), &out, 0, 0, nullptr));
            auto* tags = Query<ITagReader>(out, IID_ITagReader);
            ASSERT_NE(tags, nullptr);
            EXPECT_EQ(std::string(tags->GetTitle()), std::string("New title ") + language);
            EXPECT_STREQ(tags->GetYear(), "1999");
            EXPECT_STREQ(tags->GetArtist(), "Old artist");
            tags->Release();
            EXPECT_EQ(out->Release(), 0u);
        }
        EXPECT_NE(GetFileAttributesA(WinePath(shots + "/file_details_" + language + ".png").c_str()),
                  INVALID_FILE_ATTRIBUTES)
            << language;
    }
    SetLanguage("");
}

namespace {

// The plug-in's own profile value, HKCU\Software\Brenmor\<name>\General.
void SetProfileLanguage(const char* name, const char* code) {
    HKEY key = nullptr;
    std::string path = std::string("Software\\Brenmor\\") + name + "\\General";
    RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key);
    // A null code removes the value, so that a later load no longer finds a language of the
    // plug-in's own.
    if (code)
        RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(code), DWORD(std::strlen(code) + 1));
    else
        RegDeleteValueA(key, "Language");
    RegCloseKey(key);
}

// Ends the dialog with the number of the control that sent the command, so pressing OK makes
// DialogBoxParamA return IDOK. Returning true for WM_INITDIALOG lets the system set the focus;
// other messages go on to the default handling.
INT_PTR CALLBACK EndOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) EndDialog(dialog, LOWORD(wParam));
    return message == WM_INITDIALOG;
}

// Opens the file's details dialog, runs the action in it and closes it.
void WithDetailsDialog(Session& s, const std::string& path, const std::function<void(HWND)>& action) {
    IUnknown* out = nullptr;
    IPluginErrorInfo* err = nullptr;
    // A failed ASSERT leaves only this helper, and the calling test goes on. Callers therefore
    // check what their action recorded.
    ASSERT_TRUE(s.readerFactory()->OpenReader(WinePath(path).c_str(), &out, 0, 0, &err));
    auto* file = Query<IFileDetails>(out, IID_IFileDetails);
    ASSERT_NE(file, nullptr);
    // The action runs while the dialog is open, and OK is pressed afterwards, so an action must
    // not close the dialog itself.
    NextDialog next([&](HWND dialog) {
        action(dialog);
        PressButton(dialog, IDOK);
    });
    file->ShowDetailsDialog();
    EXPECT_TRUE(next.Seen());
    file->Release();
    out->Release();
}

}  // namespace

// The plug-in is named after its own module, not after the program that
// loads it: its profile key chooses its language, and its message boxes
// carry its name.
TEST(HostDialogs, NamesAreThePluginsOwnNotTheHosts) {
    if (const char* only = getenv("VELA_DIALOG_LANGUAGE"); only && strcmp(only, "ENG") != 0) GTEST_SKIP();
    const std::string folder = TempFolder();
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // The test proves something only if the program's path lacks the plug-in's name; otherwise a
    // name taken from the host could not be told from the plug-in's own.
    ASSERT_EQ(std::string(exe).find("velaplug"), std::string::npos) << exe;
    SetLanguage("ENG");
    HostObject hostObject;
    std::string path = MakeTaggedFile(std::string(folder) + "/names.m4a");
    {
        // The shared value says English and the plug-in's own profile says German. The German
        // caption below shows that the profile wins.
        SetProfileLanguage("velaplug", "DEU");
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        Session s(hostObject);
        std::string caption;
        WithDetailsDialog(s, path, [&](HWND dialog) { caption = WindowText(dialog); });
        EXPECT_EQ(caption, "Dateidetails");
        SetProfileLanguage("velaplug", nullptr);
    }
    // The "Can't save" box: the file has gone when the tags are saved.
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    Session s(hostObject);
    std::string boxCaption;
    std::vector<std::string> boxTexts;
    WithDetailsDialog(s, path, [&](HWND dialog) {
        SetDlgItemTextA(dialog, 4006, "Changed");
        // The file is deleted after the reader has opened it, so the dialog shows its tags but the
        // save has nothing to write to. The deletion must succeed while the reader is still alive.
        ASSERT_TRUE(DeleteFileA(WinePath(path).c_str()));
        // The message box runs inside the SendMessage call below, which returns only when the box
        // is closed. The watcher must therefore exist first, and it must press OK or the test
        // would hang.
        NextDialog box([&](HWND b) {
            boxCaption = WindowText(b);
            boxTexts = ChildTexts(b);
            PressButton(b, IDOK);
        });
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), LPARAM(GetDlgItem(dialog, 3)));
        EXPECT_TRUE(box.Seen());
        // Still modified: nothing was saved.
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 3)));
    });
    EXPECT_EQ(boxCaption, "velaplug");
    EXPECT_NE(std::find(boxTexts.begin(), boxTexts.end(), "Can't save the updated ID3Tag"), boxTexts.end());
    SetLanguage("");
}

// The framework's help messages and help-topics dialog are resources of the
// plug-in's own module.
TEST(HostDialogs, FrameworkResourcesInThePlugin) {
    if (const char* only = getenv("VELA_DIALOG_LANGUAGE"); only && strcmp(only, "ENG") != 0) GTEST_SKIP();
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const std::pair<UINT, const char*> strings[] = {
        {28416, "The help file cannot be opened: %1!s!"},
        {28441, "Never show this message again"},
        {28442, "No help file is available in the current language."},
    };
    for (auto [id, start] : strings) {
        // Zeroed, so a string the module does not have stays empty and fails the comparison.
        char text[1024] = {};
        LoadStringA(plugin.module_, id, text, sizeof text);
        // rfind with position 0 is a test for a prefix: the resource may go on after the text
        // listed here.
        EXPECT_EQ(std::string(text).rfind(start, 0), 0u) << id << ": " << text;
    }
    std::string caption, link;
    NextDialog topics([&](HWND dialog) {
        caption = WindowText(dialog);
        link = WindowText(GetDlgItem(dialog, 28433));
        PressButton(dialog, IDOK);
    });
    // The template is taken from the plug-in's module, so the call fails if the dialog is not
    // among its resources.
    EXPECT_EQ(DialogBoxParamA(plugin.module_, MAKEINTRESOURCEA(28434), nullptr, &EndOnCommand, 0), IDOK);
    EXPECT_TRUE(topics.Seen());
    EXPECT_EQ(caption, "Help Topics");
    EXPECT_EQ(link.rfind("https://", 0), 0u);
}

// A field emptied in the dialog leaves its tag as it was: the session ignores
// empty texts, while the other fields are saved.
TEST(HostDialogs, AnEmptiedFieldKeepsItsTag) {
    if (const char* only = getenv("VELA_DIALOG_LANGUAGE"); only && strcmp(only, "ENG") != 0) GTEST_SKIP();
    SetLanguage("ENG");
    std::string path = MakeTaggedFile(TempFolder() + "/emptied.m4a");
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject hostObject;
    Session s(hostObject);
    bool saved = false;
    WithDetailsDialog(s, path, [&](HWND dialog) {
        SetDlgItemTextA(dialog, 4007, "");  // artist
        SetDlgItemTextA(dialog, 4006, "Kept apart");
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), LPARAM(GetDlgItem(dialog, 3)));
        // A disabled button is the sign of a finished save, as it stays enabled when saving fails.
        saved = !IsWindowEnabled(GetDlgItem(dialog, 3));
    });
    EXPECT_TRUE(saved);
    // Read through the MP4 layer and not the plug-in, so the check does not depend on how the
    // plug-in reports tags.
    MP4FileHandle f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    char *title = nullptr, *artist = nullptr;
    ASSERT_TRUE(MP4GetMetadataName(f, &title));
    EXPECT_STREQ(title, "Kept apart");
    ASSERT_TRUE(MP4GetMetadataArtist(f, &artist));
    EXPECT_STREQ(artist, "Old artist");
    free(title);
    free(artist);
    MP4Close(f);
    SetLanguage("");
}

namespace {

// Converts through two calls, one for the size and one for the text. The length -1 makes both
// count the terminating null: two Japanese characters of 3 bytes each give 7, and the last resize
// leaves 6. If the first call fails, the result is an empty string.
std::string Utf8(const std::wstring& text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes > 0 ? bytes : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

// The dialog shows the file's UTF-8 texts in the system's code page and saves
// what is typed as UTF-8, in each language's code page.
TEST(HostDialogs, TagTextsInTheSystemCodePage) {
    // Each row pairs a code page with a title to be shown and an artist to be typed, both made of
    // characters which that code page can hold.
    const struct {
        UINT codePage;
        const wchar_t *shown, *typed;
    } words[] = {
        {1252, L"Caf\u00E9 na\u00EFve", L"D\u00E9j\u00E0 vu \u20AC"},
        {1251, L"\u041C\u043E\u0441\u043A\u0432\u0430", L"\u0416\u0430\u043D\u043D\u0430"},
        {932, L"\u6771\u4EAC", L"\u65E5\u672C\u8A9E"},
    };
    // The code page is fixed for the process, so one run covers one row at most and is skipped
    // when no row matches.
    const auto* word = std::find_if(std::begin(words), std::end(words), [](const auto& w) { return w.codePage == GetACP(); });
    if (word == std::end(words)) GTEST_SKIP() << "code page " << GetACP();
    const char* language = getenv("VELA_DIALOG_LANGUAGE");
    SetLanguage(language ? language : "ENG");
    std::string path = MakeTaggedFile(TempFolder() + "/code page " + std::to_string(GetACP()) + ".m4a");
    {
        // Replaces the title before the plug-in opens the file, and closes it again so that the
        // new text is on disk.
        MP4FileHandle f = MP4Modify(path.c_str());
        ASSERT_NE(f, nullptr);
        MP4SetMetadataName(f, Utf8(word->shown).c_str());
        MP4Close(f);
    }
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject hostObject;
    Session s(hostObject);
    std::wstring title;
    bool saved = false;
    WithDetailsDialog(s, path, [&](HWND dialog) {
        wchar_t text[256] = {};
        GetDlgItemTextW(dialog, 4006, text, 256);
        title = text;
        SetDlgItemTextW(dialog, 4007, word->typed);  // artist
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), LPARAM(GetDlgItem(dialog, 3)));
        saved = !IsWindowEnabled(GetDlgItem(dialog, 3));
    });
    EXPECT_TRUE(title == word->shown);
    EXPECT_TRUE(saved);
    MP4FileHandle f = MP4Read(path.c_str());
    ASSERT_NE(f, nullptr);
    char *name = nullptr, *artist = nullptr;
    ASSERT_TRUE(MP4GetMetadataName(f, &name));
    // The title was not edited, yet it passed through the code page and back. In code page 1252
    // the é is the single byte E9 and in UTF-8 it is C3 A9, so a title saved without conversion
    // would differ here.
    EXPECT_EQ(std::string(name), Utf8(word->shown));
    ASSERT_TRUE(MP4GetMetadataArtist(f, &artist));
    EXPECT_EQ(std::string(artist), Utf8(word->typed));
    free(name);
    free(artist);
    MP4Close(f);
    SetLanguage("");
}
