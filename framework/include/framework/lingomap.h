// Lingomap: user-interface texts are written in English and translated at run
// time by looking the English text up in a dictionary of the current language.
//
// The language table, the archive interface and both dictionary formats are
// plain C++ (framework_core); the translator and the resource loader use the
// platform's code pages and resources (framework, Windows build only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// One row of the language table, or none (-1).
class CLanguage {
 public:
  CLanguage() = default;
  static CLanguage FromRow(int row);
  // The first row with this LANGID, else the first of its primary language.
  static CLanguage FromLangId(uint32_t langId);
  // The first row whose code equals the text, letter case ignored.
  static CLanguage FromCode(const char* code);
  static CLanguage SystemDefault();  // the system default LANGID's row
  static CLanguage English() { return FromRow(0); }

  int Row() const { return row_; }
  bool IsNone() const { return row_ < 0; }
  const char* GetCode() const;
  uint32_t GetLangId() const;
  CLanguage GetPrimaryLanguageRow() const;
  bool IsEnglish() const;
  unsigned GetAnsiCodePage() const;  // 0 for none or when unknown

  bool operator==(const CLanguage& other) const { return row_ == other.row_; }
  bool operator!=(const CLanguage& other) const { return row_ != other.row_; }

  static int RowCount();

 private:
  explicit CLanguage(int row) : row_(row) {}
  int row_ = -1;
};

// Dictionary order of languages: their codes, letter case ignored, so two
// rows with the same code are one key.
struct CLanguageCodeLess {
  bool operator()(const CLanguage& a, const CLanguage& b) const;
};

// The stream both dictionary formats are read from and written to.
class IArchive {
 public:
  // Thrown on format errors.
  struct EXCEPTION {
    int code;  // kNoMemory, kBadHeader or kTruncated
  };
  static constexpr int kNoMemory = 0;
  static constexpr int kBadHeader = 1;
  static constexpr int kTruncated = 2;  // a length or count reaches past the data

  virtual ~IArchive() = default;
  virtual bool IsStoring() const = 0;
  virtual void Write(const void* buffer, size_t n) = 0;
  virtual size_t Read(void* buffer, size_t n) = 0;
};

// Reads a block of memory (a resource); every read is checked against it.
class CResourceArchive : public IArchive {
 public:
  CResourceArchive(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  bool IsStoring() const override { return false; }
  void Write(const void*, size_t) override {}
  size_t Read(void* buffer, size_t n) override;
  size_t Remaining() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Collects what is written, for files and tests.
class CMemoryArchive : public IArchive {
 public:
  bool IsStoring() const override { return true; }
  void Write(const void* buffer, size_t n) override;
  size_t Read(void*, size_t) override { return 0; }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// Archive string: u32 little-endian length, then the bytes, no terminator.
void WriteArchiveString(IArchive& archive, const std::string& text);
void ReadArchiveString(IArchive& archive, std::string& text);
void WriteArchiveU32(IArchive& archive, uint32_t value);
uint32_t ReadArchiveU32(IArchive& archive);
void WriteLanguage(IArchive& archive, const CLanguage& language);  // 3 code bytes
CLanguage ReadLanguage(IArchive& archive);
std::string CopyStdString(const std::string& text);

// English text -> translation, in byte order of the English text.
class CLanguageDictionary {
 public:
  virtual ~CLanguageDictionary() = default;
  // The pair is not added when both texts are equal; the first translation
  // of an English text stays.
  void AddTranslation(const std::string& english, const std::string& translation);
  const std::string* Find(const std::string& english) const;
  void Clear() { map_.clear(); }
  bool IsEmpty() const { return map_.empty(); }
  size_t Size() const { return map_.size(); }
  const CLanguage& GetLanguage() const { return language_; }
  void SetLanguage(const CLanguage& language) { language_ = language; }

  // The per-language dictionary format.
  void Serialize(IArchive& archive);

 protected:
  std::map<std::string, std::string> map_;
  CLanguage language_;
};

using MergedDictionaryEntry = std::map<CLanguage, std::string, CLanguageCodeLess>;

class CTextTranslator;

// English text -> one translation per language (the built-in dictionary).
class CMergedDictionary {
 public:
  void Serialize(IArchive& archive);
  void Clear() { entries_.clear(); }
  bool HasLanguage(const CLanguage& language) const;
  // Refills the translator with the language's texts: true when an entry has it.
  bool FillTranslator(const CLanguage& language, CTextTranslator& translator) const;
  const std::map<std::string, MergedDictionaryEntry>& Entries() const { return entries_; }
  void Insert(const std::string& english, MergedDictionaryEntry entry) { entries_.emplace(english, std::move(entry)); }

 private:
  std::map<std::string, MergedDictionaryEntry> entries_;
};

CMergedDictionary& GetMergedDictionary();

// The process-wide translator: the current language's dictionary plus the
// code pages texts are converted between.
class CTextTranslator : public CLanguageDictionary {
 public:
  CTextTranslator();
  // English -> translation in the system's ANSI code page.
  bool Translate(const char* english, std::string& out) const;
  bool TranslateToWide(const char* english, std::u16string& out) const;
  // Refused while the dictionary holds pairs.
  bool SetTargetLanguage(const CLanguage& language);
  unsigned DictionaryCodePage() const { return dictionaryCodePage_; }
  unsigned SystemCodePage() const { return systemCodePage_; }
  // The exact text, else the text without its '&' marks.
  const std::string* Lookup(const char* english) const;

 private:
  unsigned dictionaryCodePage_ = 0;
  unsigned systemCodePage_ = 0;
};

CTextTranslator& GetTranslator();

// English clears the translator; any other language fills it from the merged
// dictionary.
bool SelectLanguage(const CLanguage& language);
bool IsLanguageAvailable(const CLanguage& language);
// Reads the "Dictionary" resource with this id of the module into the merged
// dictionary; false when it is missing or damaged (then nothing is added).
bool LoadDictionaryResource(void* module, unsigned resourceId);
