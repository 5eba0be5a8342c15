// The framework's application class: user-interface language, translated
// message boxes and help, for a module whose application object derives
// from CBrenmorWinApp.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/lingomap.h"
#include "mfc/mfc.h"

// Product version of a file: the four 16-bit parts, most significant first,
// and a fifth value that is always 0.
struct VersionRecord {
  uint16_t part[5] = {0, 0, 0, 0, 0};
};

VersionRecord GetFileVersionRecord(const char* fileName);
VersionRecord GetModuleVersionRecord(HMODULE module);
bool CompareVersionRecords(const VersionRecord& a, const VersionRecord& b);  // a > b
// Loads the file only when lowest <= its version <= highest.
HMODULE LoadLibraryIfSameVersion(const char* fileName, const VersionRecord& lowest, const VersionRecord& highest,
                                 int* result = nullptr);
// Drive and folder of the process's executable, with a trailing backslash.
std::string GetHostProcessFolder();

// Where translations come from: English only, satellite libraries, or the
// built-in dictionary.
class CLanguageProvider {
 public:
  virtual ~CLanguageProvider() = default;
  virtual bool Select(const CLanguage& language) = 0;
  virtual bool IsAvailable(const CLanguage& language) = 0;
  std::string baseName;
  CLanguage language;
};
bool CreateLanguageProvider(int mode, std::unique_ptr<CLanguageProvider>& provider);

class CBrenmorWinApp;

struct CBrenmorWinAppData {
  CLanguage currentLanguage;
  CBrenmorWinApp* owner = nullptr;
  unsigned dictionaryResourceId = 0;
  std::unique_ptr<CLanguageProvider> provider;
  int translationMode = 0;
};

class CBrenmorWinApp : public CWinApp {
  MFC_DECLARE_RUNTIME()
 public:
  // Translation modes.
  static constexpr int kEnglishOnly = 0;
  static constexpr int kSatellites = 1;
  static constexpr int kDictionary = 2;

  explicit CBrenmorWinApp(const char* appName = nullptr);
  ~CBrenmorWinApp() override;

  BOOL InitTranslation(int mode, unsigned dictionaryResourceId);
  bool SetTranslationMode(int mode);
  BOOL ChooseLanguage(unsigned dictionaryResourceId);
  bool SelectLanguageFromList(const char* list, unsigned dictionaryResourceId);
  bool ApplyLanguage(const CLanguage& language);

  int GetTranslationMode() const;
  CLanguage GetCurrentLanguage() const;
  unsigned GetDictionaryResourceId() const;

  int ExitInstance() override;
  int DoMessageBox(const char* prompt, UINT type, UINT helpId) override;
  void WinHelp(DWORD_PTR data, UINT command) override;

 private:
  std::unique_ptr<CBrenmorWinAppData> data_;
};

// The module's application object when it is a CBrenmorWinApp.
CBrenmorWinApp* GetBrenmorWinApp();

// ---- help

// The help file for a language in a folder (see the search order in help.cpp).
bool FindHelpFile(std::string& out, const char* folder, const char* chmPrefix, const char* hlpPrefix,
                  const CLanguage& language, const char* plainName);
void LaunchHelp(CWinApp* app, const char* helpFile, DWORD_PTR data, UINT command, const char* languageCode);

// ---- opening documents and web addresses

// The shell's open operation; tests record calls by replacing it.
using ShellOpenFunction = HINSTANCE (*)(HWND owner, const char* verb, const char* file, const char* parameters,
                                        const char* folder, int show);
void SetShellOpenFunction(ShellOpenFunction function);  // nullptr: the platform's ShellExecuteA
HINSTANCE ShellOpen(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                    int show);
// True for http:, https: and mailto: addresses, the only ones links open.
bool IsOpenableWebAddress(const char* address);
// Opens a web address as one argument of the shell's open operation; any
// other scheme is refused with SE_ERR_ACCESSDENIED. Result > 32 on success.
INT_PTR OpenWebAddress(const char* address, int show);
