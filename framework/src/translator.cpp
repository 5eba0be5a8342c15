// The translator and the built-in dictionary resource: code pages and
// resources come from the platform.
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "framework/lingomap.h"

namespace {

// Windows gives the code page as decimal text, so "1252" becomes 1252. A failed query gives 0,
// which the conversion functions take as the system's ANSI code page.
unsigned localeCodePage(LCID locale) {
  char digits[16] = {};
  if (!GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof(digits))) return 0;
  return static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
}

}  // namespace

CLanguage CLanguage::SystemDefault() { return FromLangId(GetSystemDefaultLangID()); }

unsigned CLanguage::GetAnsiCodePage() const {
  if (IsNone()) return 0;
  return localeCodePage(MAKELCID(GetLangId(), SORT_DEFAULT));
}

CTextTranslator::CTextTranslator() : systemCodePage_(localeCodePage(LOCALE_SYSTEM_DEFAULT)) {}

// Refused once texts are held, since those are bytes in the code page of the language set before.
// FillTranslator therefore calls Clear first.
bool CTextTranslator::SetTargetLanguage(const CLanguage& language) {
  if (!IsEmpty()) return false;
  language_ = language;
  dictionaryCodePage_ = language.GetAnsiCodePage();
  return true;
}

// Tries the exact text first, then the text without its '&' marks, so "&Open" also finds an entry
// for "Open". An exact entry with the mark wins.
const std::string* CTextTranslator::Lookup(const char* english) const {
  if (!english) return nullptr;
  std::string key(english);
  if (const std::string* hit = Find(key)) return hit;
  std::string plain;
  for (char c : key) {
    if (c != '&') plain += c;
  }
  if (plain == key) return nullptr;
  return Find(plain);
}

bool CTextTranslator::TranslateToWide(const char* english, std::u16string& out) const {
  const std::string* hit = Lookup(english);
  if (!hit) return false;
  // The first call only measures, terminator included: "Ja" gives 3, and n - 1 later leaves 2
  // characters in the result.
  int n = MultiByteToWideChar(dictionaryCodePage_, 0, hit->c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  if (MultiByteToWideChar(dictionaryCodePage_, 0, hit->c_str(), -1, wide.data(), n) != n) return false;
  out.assign(reinterpret_cast<const char16_t*>(wide.data()), static_cast<size_t>(n - 1));
  return true;
}

bool CTextTranslator::Translate(const char* english, std::string& out) const {
  // With equal code pages the stored bytes can be handed out as they are. Otherwise the text goes
  // through UTF-16, and a character the system code page lacks is replaced by a substitute while
  // the call still returns true.
  if (dictionaryCodePage_ == systemCodePage_) {
    const std::string* hit = Lookup(english);
    if (!hit) return false;
    out = *hit;
    return true;
  }
  std::u16string wide;
  if (!TranslateToWide(english, wide)) return false;
  const WCHAR* source = reinterpret_cast<const WCHAR*>(wide.c_str());
  int n = WideCharToMultiByte(systemCodePage_, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::vector<char> narrow(static_cast<size_t>(n));
  if (WideCharToMultiByte(systemCodePage_, 0, source, -1, narrow.data(), n, nullptr, nullptr) != n) return false;
  out.assign(narrow.data());
  return true;
}

CTextTranslator& GetTranslator() {
  static CTextTranslator translator;
  return translator;
}

// Replaces the translator's contents even when the language has no entries; the result is false in
// that case. Entries lacking this language are passed over, so their lookups miss.
bool CMergedDictionary::FillTranslator(const CLanguage& language, CTextTranslator& translator) const {
  translator.Clear();
  translator.SetTargetLanguage(language);
  bool any = false;
  for (const auto& [english, entry] : entries_) {
    auto it = entry.find(language);
    if (it == entry.end()) continue;
    any = true;
    translator.AddTranslation(english, CopyStdString(it->second));
  }
  return any;
}

// The lookup keys are the English texts themselves, so English is selected by clearing the
// translator.
bool SelectLanguage(const CLanguage& language) {
  if (language.IsEnglish()) {
    GetTranslator().Clear();
    return true;
  }
  return GetMergedDictionary().FillTranslator(language, GetTranslator());
}

bool IsLanguageAvailable(const CLanguage& language) {
  if (language == CLanguage::English()) return true;
  return GetMergedDictionary().HasLanguage(language);
}

// Reads into the merged dictionary, from which SelectLanguage fills the translator. A null module
// means the running executable.
bool LoadDictionaryResource(void* module, unsigned resourceId) {
  HMODULE handle = static_cast<HMODULE>(module);
  HRSRC found = FindResourceA(handle, MAKEINTRESOURCEA(resourceId), "Dictionary");
  if (!found) return false;
  HGLOBAL loaded = LoadResource(handle, found);
  if (!loaded) return false;
  // Points straight at the resource in the loaded module, so there is nothing to free.
  const void* data = LockResource(loaded);
  DWORD size = SizeofResource(handle, found);
  if (!data) return false;
  // An archive exception becomes a false result instead of reaching the caller.
  try {
    CResourceArchive archive(data, size);
    GetMergedDictionary().Serialize(archive);
  } catch (const IArchive::EXCEPTION&) {
    return false;
  }
  return true;
}
