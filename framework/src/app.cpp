/*
 * Chooses the user-interface language of the application and keeps what depends on it in step. A
 * translation mode selects one of three providers, and ChooseLanguage then offers that provider
 * one language after another until it accepts. ApplyLanguage is the single step through which a
 * language becomes current; it also looks for the matching help file. The version functions serve
 * the satellite provider, which loads a resource library only when its version equals that of the
 * running module. The mode must be set before a language is chosen, because the provider decides
 * what can be selected.
 */
#include "framework/app.h"

#include <commctrl.h>

#include <cstring>
#include <vector>

MFC_IMPLEMENT_RUNTIME(CBrenmorWinApp, CWinApp)

namespace {

bool sameCode(const char* a, const char* b) { return CLanguage::FromCode(a) == CLanguage::FromCode(b); }

// A path that does not fit returns MAX_PATH from the call and is given up as an empty string
// rather than used cut off. A null module means the program file of the process.
std::string moduleFileName(HMODULE module) {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, n < MAX_PATH ? n : 0);
}

// A REG_SZ value of an open key; values of implausible size are ignored.
bool readStringValue(HKEY key, const char* name, std::string& out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  if (size == 0 || size > 65536) return false;
  // Registry strings need not be stored with a terminator; the extra zero byte supplies one.
  std::vector<char> buffer(size + 1, 0);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  out.assign(buffer.data());
  return true;
}

class CEnglishLanguageProvider : public CLanguageProvider {
 public:
  bool Select(const CLanguage& l) override { return l.IsEnglish(); }
  bool IsAvailable(const CLanguage& l) override { return l.IsEnglish(); }
};

// Loads the dictionary at the first Select, with the resource id held by the application. The id
// must therefore be stored before a language is tried, as SelectLanguageFromList does.
class CDictionaryLanguageProvider : public CLanguageProvider {
 public:
  bool Select(const CLanguage& l) override {
    if (!loaded_) {
      // Tried once: a missing resource is not looked for again.
      CBrenmorWinApp* app = GetBrenmorWinApp();
      LoadDictionaryResource(AfxGetResourceHandle(), app ? app->GetDictionaryResourceId() : 0);
      loaded_ = true;
    }
    return SelectLanguage(l);
  }
  bool IsAvailable(const CLanguage& l) override { return IsLanguageAvailable(l); }

 private:
  bool loaded_ = false;
};

// Owns one reference to the library of the selected language and makes that library the source of
// resources. IsAvailable loads a library just to test it and releases it at once.
class CSatelliteLanguageProvider : public CLanguageProvider {
 public:
  ~CSatelliteLanguageProvider() override {
    if (library_) FreeLibrary(library_);
  }
  bool Select(const CLanguage& l) override {
    if (sameCode(l.GetCode(), "ENG")) return true;
    HMODULE library = load(l);
    if (!library) return false;
    // The old library goes only after the new one has loaded, so a failed Select leaves the
    // earlier language working. Selecting the same language again leaves one reference, since the
    // system counts loads.
    if (library_) FreeLibrary(library_);
    library_ = library;
    AfxSetResourceHandle(library);
    return true;
  }
  bool IsAvailable(const CLanguage& l) override {
    if (sameCode(l.GetCode(), "ENG")) return true;
    HMODULE library = load(l);
    if (!library) return false;
    FreeLibrary(library);
    return true;
  }

 private:
  // Builds the path beside the running module: C:\App\disc.exe with code DEU and no baseName gives
  // C:\App\disc-DEU.NLS. With a baseName no hyphen is added, so the name must bring its own
  // separator.
  HMODULE load(const CLanguage& l) {
    CWinApp* app = AfxGetApp();
    std::string path = moduleFileName(AfxGetInstanceHandle());
    size_t slash = path.rfind('\\');
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    if (!baseName.empty()) {
      path += baseName;
    } else {
      path += (app && app->m_pszExeName) ? app->m_pszExeName : "";
      path += "-";
    }
    path += l.GetCode();
    path += ".NLS";
    VersionRecord own = GetModuleVersionRecord(AfxGetInstanceHandle());
    // The same record as lower and upper bound demands an equal version.
    return LoadLibraryIfSameVersion(path.c_str(), own, own);
  }
  HMODULE library_ = nullptr;
};

}  // namespace

bool CreateLanguageProvider(int mode, std::unique_ptr<CLanguageProvider>& provider) {
  switch (mode) {
    case CBrenmorWinApp::kEnglishOnly: provider = std::make_unique<CEnglishLanguageProvider>(); return true;
    case CBrenmorWinApp::kSatellites: provider = std::make_unique<CSatelliteLanguageProvider>(); return true;
    case CBrenmorWinApp::kDictionary: provider = std::make_unique<CDictionaryLanguageProvider>(); return true;
    // An unknown mode still yields a working English provider, so callers have one even when the
    // result is false.
    default: provider = std::make_unique<CEnglishLanguageProvider>(); return false;
  }
}

// ---------------------------------------------------------------- versions

VersionRecord GetFileVersionRecord(const char* fileName) {
  VersionRecord record;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
  if (!size) return record;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(fileName, 0, size, block.data())) return record;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return record;
  record.part[0] = HIWORD(info->dwProductVersionMS);
  record.part[1] = LOWORD(info->dwProductVersionMS);
  record.part[2] = HIWORD(info->dwProductVersionLS);
  record.part[3] = LOWORD(info->dwProductVersionLS);
  return record;
}

VersionRecord GetModuleVersionRecord(HMODULE module) {
  return GetFileVersionRecord(moduleFileName(module).c_str());
}

// True only when a is strictly higher; the first differing part decides. 2.5.0 against 2.4.9 is
// settled by 5 over 4, and equal records give false.
bool CompareVersionRecords(const VersionRecord& a, const VersionRecord& b) {
  for (int i = 0; i < 5; ++i) {
    if (a.part[i] != b.part[i]) return a.part[i] > b.part[i];
  }
  return false;
}

HMODULE LoadLibraryIfSameVersion(const char* fileName, const VersionRecord& lowest, const VersionRecord& highest,
                                 int* result) {
  VersionRecord version = GetFileVersionRecord(fileName);
  // Both bounds are inclusive. The version is read from the file beforehand because loading a
  // library would already run its start-up code.
  if (CompareVersionRecords(lowest, version) || CompareVersionRecords(version, highest)) return nullptr;
  HMODULE library = LoadLibraryA(fileName);
  if (library && result) *result = 0;
  return library;
}

std::string GetHostProcessFolder() {
  std::string path = moduleFileName(nullptr);
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ---------------------------------------------------------------- the application

CBrenmorWinApp::CBrenmorWinApp(const char* appName) : CWinApp(appName), data_(std::make_unique<CBrenmorWinAppData>()) {
  data_->owner = this;
  CreateLanguageProvider(kEnglishOnly, data_->provider);
  m_lastField = 1;
}

CBrenmorWinApp::~CBrenmorWinApp() = default;

BOOL CBrenmorWinApp::InitTranslation(int mode, unsigned dictionaryResourceId) {
  SetTranslationMode(mode);
  return ChooseLanguage(dictionaryResourceId);
}

bool CBrenmorWinApp::SetTranslationMode(int mode) {
  if (!data_) return false;
  std::unique_ptr<CLanguageProvider> provider;
  bool ok = CreateLanguageProvider(mode, provider);
  // The provider is replaced even for an unknown mode, while translationMode then keeps its former
  // value.
  data_->provider = std::move(provider);
  if (ok) data_->translationMode = mode;
  return ok;
}

BOOL CBrenmorWinApp::ChooseLanguage(unsigned dictionaryResourceId) {
  InitCommonControls();
  // The application's own profile first, then the shared setting of all
  // programs, then the system, then English.
  std::string list;
  if (m_pszRegistryKey && m_pszProfileName) {
    std::string path = std::string("software\\") + m_pszRegistryKey + "\\" + m_pszProfileName;
    HKEY key = nullptr;
    // Opened just to learn whether the key exists; the value itself is read through
    // GetProfileString. Without the key the list stays empty and SelectLanguageFromList returns
    // false.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      list = GetProfileString("General", "Language");
    }
  }
  bool applied = SelectLanguageFromList(list.c_str(), dictionaryResourceId);
  if (!applied) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\brenmor\\Shared", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      std::string shared;
      if (readStringValue(key, "Language", shared)) applied = SelectLanguageFromList(shared.c_str(), dictionaryResourceId);
      RegCloseKey(key);
    }
  }
  if (!applied) applied = ApplyLanguage(CLanguage::SystemDefault());
  if (!applied) applied = ApplyLanguage(CLanguage::English());
  return applied;
}

// Tries the codes from left to right and stops at the first one accepted. For "FRA,DEU" the pieces
// start at 0 and 4; after the second, start is 8, past the length of 7, and the loop ends.
bool CBrenmorWinApp::SelectLanguageFromList(const char* list, unsigned dictionaryResourceId) {
  if (data_) data_->dictionaryResourceId = dictionaryResourceId;
  std::string text = list ? list : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    // Blanks are part of the piece: " DEU" is no code.
    if (!piece.empty() && ApplyLanguage(CLanguage::FromCode(piece.c_str()))) return true;
    start = comma + 1;
  }
  return false;
}

bool CBrenmorWinApp::ApplyLanguage(const CLanguage& language) {
  // Nothing is changed until the provider has accepted the language, so a refused one leaves the
  // current language and help file alone.
  if (!data_ || !data_->provider || !data_->provider->Select(language)) return false;
  data_->currentLanguage = language;
  // Blanks are dropped to form the file name: "My App" gives the prefix "MyApp_", and so a help
  // file such as MyApp_DEU.chm.
  std::string base;
  for (const char* p = m_pszAppName ? m_pszAppName : ""; *p; ++p) {
    if (*p != ' ') base += *p;
  }
  std::string found;
  std::string prefix = base + "_";
  if (FindHelpFile(found, GetHostProcessFolder().c_str(), prefix.c_str(), prefix.c_str(), language, base.c_str())) {
    ReplaceText(m_pszHelpFilePath, found.c_str());
  }
  return true;
}

int CBrenmorWinApp::GetTranslationMode() const { return data_ ? data_->translationMode : kEnglishOnly; }
CLanguage CBrenmorWinApp::GetCurrentLanguage() const { return data_ ? data_->currentLanguage : CLanguage(); }
unsigned CBrenmorWinApp::GetDictionaryResourceId() const { return data_ ? data_->dictionaryResourceId : 0; }

int CBrenmorWinApp::ExitInstance() {
  // Destroys the provider, and with it a loaded satellite library, before the base class shuts
  // down. The getters test data_ and return defaults from here on.
  data_.reset();
  return CWinApp::ExitInstance();
}

int CBrenmorWinApp::DoMessageBox(const char* prompt, UINT type, UINT helpId) {
  // Declared outside the call because text may point into it until the box has closed.
  std::string translated;
  const char* text = GetTranslator().Translate(prompt, translated) ? translated.c_str() : prompt;
  return CWinApp::DoMessageBox(text, type, helpId);
}

void CBrenmorWinApp::WinHelp(DWORD_PTR data, UINT command) {
  LaunchHelp(this, m_pszHelpFilePath, data, command, GetCurrentLanguage().GetCode());
}

// Null when there is no application object or it is of another class, so callers must test the
// result.
CBrenmorWinApp* GetBrenmorWinApp() {
  CWinApp* app = AfxGetApp();
  if (!app || !app->IsKindOf(RUNTIME_CLASS(CBrenmorWinApp))) return nullptr;
  return static_cast<CBrenmorWinApp*>(app);
}
