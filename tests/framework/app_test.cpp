// The application class: language choice, translated message boxes, help
// files and version records.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "framework/app.h"
#include "window_helpers.h"

namespace {

// Runs the application object against real registry values, help files, message boxes and a
// satellite library, and checks which language, text or file it settles on. Language tests write a
// profile or shared value, build a fresh TestApp and let InitTranslation choose; the others mostly
// switch languages directly with ApplyLanguage. The registry keys, the translator and the resource
// handle are shared by the whole process, so tests clear the settings before they start and put
// back what they changed.
constexpr unsigned kDictionary = 5002;
const char kAppName[] = "Vela App Test";
// Must match the name given to SetRegistryKey followed by kAppName, because MFC builds the profile
// path from those two; otherwise the application would not see the values written here.
const char kProfileKey[] = "Software\\VelaAppTest\\Vela App Test";

void setString(const char* path, const char* name, const char* value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value includes the terminating zero, hence the added 1: "DEU" is stored
  // as 4 bytes.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(key);
}

// Both places a language can come from are removed, so a value from an earlier case cannot decide
// the next one. A key that does not exist only gives an error code, which is ignored.
void clearLanguageSettings() {
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\VelaAppTest");
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\brenmor\\Shared");
}

// The application object of a module, made the way the plug-in makes its own.
struct TestApp : CBrenmorWinApp {
  TestApp() : CBrenmorWinApp(kAppName) { SetRegistryKey("VelaAppTest"); }
};

// A new application object for each call keeps one choice from leaking into the next. The text for
// a failed start matches no expected code, so a failure shows up as a mismatch.
std::string chosen(int mode) {
  TestApp app;
  if (!app.InitTranslation(mode, kDictionary)) return "(none)";
  return app.GetCurrentLanguage().GetCode();
}

}  // namespace

// The profile list is tried first, then the shared one, and English is left at the end. Unknown
// codes are passed over, so "XYZ,FRA" gives FRA. Blanks are not trimmed: in " DEU,FRA" the first
// entry does not match and FRA wins. Mode 0 and the unknown mode 7 both start successfully in
// English, whatever the profile says.
TEST(LanguageChoice, SourcesInOrder) {
  struct Case {
    const char* profile;  // nullptr: no profile key at all
    const char* shared;   // nullptr: no shared value
    int mode;
    const char* expected;
  };
  // The system locale of this process is English (US) unless the test runs
  // under another one (see the system-locale cases below).
  const Case cases[] = {
      {"XYZ,FRA", nullptr, 2, "FRA"},   {"DEU, FRA", nullptr, 2, "DEU"}, {" DEU,FRA", nullptr, 2, "FRA"},
      {"", "RUS", 2, "RUS"},            {nullptr, "PLK,DEU", 2, "PLK"},  {"UKR", "ELL", 2, "ELL"},
      {"XYZ", " DEU", 2, "ENG"},        {nullptr, nullptr, 2, "ENG"},    {"DEU", "FRA", 2, "DEU"},
      {",,JPN,", nullptr, 2, "JPN"},    {"DEU", nullptr, 0, "ENG"},      {"eng", nullptr, 0, "ENG"},
      {"CHT", nullptr, 7, "ENG"},
  };
  for (const Case& c : cases) {
    clearLanguageSettings();
    // A null entry writes nothing, so the key stays absent after the clearing above.
    if (c.profile) setString((std::string(kProfileKey) + "\\General").c_str(), "Language", c.profile);
    if (c.shared) setString("Software\\brenmor\\Shared", "Language", c.shared);
    EXPECT_EQ(chosen(c.mode), c.expected) << (c.profile ? c.profile : "-") << " / " << (c.shared ? c.shared : "-")
                                           << " mode " << c.mode;
  }
  clearLanguageSettings();
}

TEST(LanguageChoice, SystemLocale) {
  // Run under LC_ALL=de_DE, de_CH, fi_FI: the expected code comes with it.
  const char* expected = std::getenv("VELA_EXPECT_LANGUAGE");
  if (!expected) GTEST_SKIP() << "run by the locale variants of this test";
  // A stored language would win over the locale, so none may be left.
  clearLanguageSettings();
  EXPECT_EQ(chosen(2), expected);
}

TEST(LanguageChoice, EnglishEmptiesTheTranslatorAndModeAccessors) {
  clearLanguageSettings();
  setString((std::string(kProfileKey) + "\\General").c_str(), "Language", "DEU");
  TestApp app;
  ASSERT_TRUE(app.InitTranslation(CBrenmorWinApp::kDictionary, kDictionary));
  EXPECT_EQ(GetBrenmorWinApp(), &app);
  EXPECT_EQ(app.GetTranslationMode(), CBrenmorWinApp::kDictionary);
  EXPECT_EQ(app.GetDictionaryResourceId(), kDictionary);
  EXPECT_FALSE(GetTranslator().IsEmpty());
  EXPECT_TRUE(app.ApplyLanguage(CLanguage::English()));
  EXPECT_TRUE(GetTranslator().IsEmpty());
  // An unknown mode is refused and the earlier one stays in force.
  EXPECT_FALSE(app.SetTranslationMode(9));
  EXPECT_EQ(app.GetTranslationMode(), CBrenmorWinApp::kDictionary);
  clearLanguageSettings();
}

TEST(MessageBoxes, PromptIsTranslated) {
  clearLanguageSettings();
  setString((std::string(kProfileKey) + "\\General").c_str(), "Language", "DEU");
  TestApp app;
  ASSERT_TRUE(app.InitTranslation(CBrenmorWinApp::kDictionary, kDictionary));
  struct Case {
    const char* language;
    const char* prompt;
    const char* shown;
  };
  const Case cases[] = {
      {"DEU", "Can't save the updated ID3Tag", "Das geänderte ID3-Tag kann nicht gespeichert werden"},
      {"DEU", "Not in the dictionary", "Not in the dictionary"},
      {"ENG", "Can't save the updated ID3Tag", "Can't save the updated ID3Tag"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app.ApplyLanguage(CLanguage::FromCode(c.language)));
    std::vector<std::string> texts;
    // AfxMessageBox does not return until the box is closed, so the watcher must exist before the
    // call; it collects the texts and then presses OK.
    NextDialog watcher([&](HWND box) {
      texts = ChildTexts(box);
      PressButton(box, IDOK);
    });
    EXPECT_EQ(AfxMessageBox(c.prompt, MB_OK), IDOK);
    ASSERT_TRUE(watcher.Seen());
    // The shown text is in the system code page (1252 here).
    wchar_t wide[256] = {};
    char expected[256] = {};
    // The expected text goes from UTF-8 through UTF-16 to the system code page, as Windows has no
    // direct conversion. The length -1 takes the terminating zero along.
    MultiByteToWideChar(CP_UTF8, 0, c.shown, -1, wide, 256);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, expected, 256, nullptr, nullptr);
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(expected)), texts.end()) << c.prompt;
  }
  clearLanguageSettings();
}

TEST(HelpFiles, SearchOrder) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "vela_help_search";
  struct Case {
    std::vector<std::string> files;
    const char* language;
    const char* expected;  // nullptr: none found
  };
  // The language's own file comes first, whether .chm or .hlp, then the bare name, then the
  // English file with .chm before .hlp, and last any file with the prefix. So for FIN,
  // MyApp_FIN.hlp beats MyApp_eng.chm. ESL also accepts the ESP file.
  const Case cases[] = {
      {{"MyApp_DEU.chm", "MyApp_eng.chm"}, "DEU", "MyApp_DEU.chm"},
      {{"MyApp_ESP.chm"}, "ESL", "MyApp_ESP.chm"},
      {{"MyApp_eng.hlp"}, "FIN", "MyApp_eng.hlp"},
      {{"MyApp_FIN.hlp", "MyApp_eng.chm"}, "FIN", "MyApp_FIN.hlp"},
      {{"MyApp", "MyApp_eng.chm"}, "FIN", "MyApp"},
      {{"MyApp_eng.chm", "MyApp_eng.hlp"}, "RUS", "MyApp_eng.chm"},
      {{"MyApp_xyz.hlp"}, "RUS", "MyApp_xyz.hlp"},
      {{"Other_DEU.chm"}, "DEU", nullptr},
  };
  for (const Case& c : cases) {
    RemoveDirectoryA(folder.c_str());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    for (const std::string& name : c.files) {
      HANDLE file = CreateFileA((folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      CloseHandle(file);
    }
    std::string found;
    bool ok = FindHelpFile(found, (folder + "\\").c_str(), "MyApp_", "MyApp_", CLanguage::FromCode(c.language), "MyApp");
    if (c.expected) {
      EXPECT_TRUE(ok) << c.expected;
      EXPECT_EQ(found, folder + "\\" + c.expected);
    } else {
      EXPECT_FALSE(ok) << found;
    }
    // RemoveDirectoryA works only on an empty folder, so the files go first; otherwise creating
    // the folder for the next case would fail.
    for (const std::string& name : c.files) DeleteFileA((folder + "\\" + name).c_str());
    RemoveDirectoryA(folder.c_str());
  }
}

TEST(HelpFiles, AppliedLanguageChoosesTheApplicationsHelp) {
  // Help files sit beside the program, named after the application without blanks.
  const std::string folder = GetHostProcessFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  const std::string help = folder + "VelaAppTest_DEU.chm";
  HANDLE file = CreateFileA(help.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  {
    TestApp app;
    app.SetTranslationMode(CBrenmorWinApp::kDictionary);
    const std::string before = app.m_pszHelpFilePath;
    ASSERT_TRUE(app.ApplyLanguage(CLanguage::FromCode("DEU")));
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), help);
    // With the file gone, the French search has nothing to find, and the path must still name the
    // German file.
    DeleteFileA(help.c_str());
    ASSERT_TRUE(app.ApplyLanguage(CLanguage::FromCode("FRA")));
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), help);  // nothing found: unchanged
  }
  DeleteFileA(help.c_str());
}

TEST(Versions, RecordsAndLoading) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string library = std::string(system) + "\\comctl32.dll";
  VersionRecord version = GetFileVersionRecord(library.c_str());
  EXPECT_NE(version.part[0], 0);
  EXPECT_EQ(version.part[4], 0);
  VersionRecord none = GetFileVersionRecord("C:\\no such file.dll");
  for (uint16_t part : none.part) EXPECT_EQ(part, 0);

  VersionRecord higher = version;
  higher.part[3]++;
  VersionRecord lower = version;
  lower.part[0]--;
  EXPECT_TRUE(CompareVersionRecords(higher, version));
  EXPECT_FALSE(CompareVersionRecords(version, higher));
  EXPECT_FALSE(CompareVersionRecords(version, version));
  EXPECT_TRUE(CompareVersionRecords(version, lower));

  // Starting at -1 shows that the 0 checked below was really written by the call.
  int result = -1;
  HMODULE loaded = LoadLibraryIfSameVersion(library.c_str(), version, version, &result);
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(result, 0);
  if (loaded) FreeLibrary(loaded);
  // Both a higher and a lower wanted version are refused, so the match is exact and not a minimum.
  EXPECT_EQ(LoadLibraryIfSameVersion(library.c_str(), higher, higher), nullptr);
  EXPECT_EQ(LoadLibraryIfSameVersion(library.c_str(), lower, lower), nullptr);
  EXPECT_NE(GetModuleVersionRecord(GetModuleHandleA("comctl32.dll")).part[0], 0);
}

namespace {

// Wine shows the Unix root as drive Z:, so "/build/bin" becomes "Z:\build\bin".
std::string winePath(std::string unixPath) {
  for (char& c : unixPath) c = c == '/' ? '\\' : c;
  return "Z:" + unixPath;
}

}  // namespace

TEST(Satellites, LoadedBesideTheModule) {
  TestApp app;
  // Satellites sit beside the module as <program>-<code>.NLS.
  char module[MAX_PATH] = {};
  GetModuleFileNameA(AfxGetInstanceHandle(), module, MAX_PATH);
  std::string folder(module);
  // Cuts after the last backslash and keeps it, so "C:\t\app.exe" becomes "C:\t\".
  folder.resize(folder.rfind('\\') + 1);
  const std::string german = folder + app.m_pszExeName + "-DEU.NLS";
  ASSERT_TRUE(CopyFileA(winePath(VELA_BINARY_DIR "/bin/test_satellite.dll").c_str(), german.c_str(), FALSE));
  ASSERT_TRUE(app.SetTranslationMode(CBrenmorWinApp::kSatellites));
  HINSTANCE own = AfxGetResourceHandle();

  // (The version test itself is in Versions.RecordsAndLoading: neither the
  // program nor the satellite carries a version resource, so both have
  // version 0 here.)
  EXPECT_FALSE(app.ApplyLanguage(CLanguage::FromCode("ITA")));  // none there
  // A failed switch must leave the current resources in place.
  EXPECT_EQ(AfxGetResourceHandle(), own);
  ASSERT_TRUE(app.ApplyLanguage(CLanguage::FromCode("DEU")));
  EXPECT_NE(AfxGetResourceHandle(), own);
  char text[64] = {};
  LoadStringA(AfxGetResourceHandle(), 1, text, sizeof(text));
  EXPECT_STREQ(text, "Aus der Satellitenbibliothek");
  EXPECT_TRUE(app.ApplyLanguage(CLanguage::FromCode("eng")));  // nothing to load for English
  EXPECT_EQ(app.GetCurrentLanguage().GetCode(), std::string("ENG"));

  // The handle goes back to the program's own module before the satellite is freed, so it never
  // refers to an unloaded library.
  AfxSetResourceHandle(own);
  app.ExitInstance();  // frees the satellite
  // Windows refuses to delete a library that is still loaded, so success here also shows that
  // ExitInstance released it.
  EXPECT_TRUE(DeleteFileA(german.c_str()));
}
