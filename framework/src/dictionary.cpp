/*
 * Keeps translations by their English text and stores them in archives, either for one language or
 * merged for several. Both Serialize methods work in both directions, with the archive deciding
 * which, so the read and write halves must agree field by field. Reading goes into local maps
 * first, and an exception from the archive leaves the dictionary as it was.
 */
#include "framework/lingomap.h"

namespace {

const char kMergedHeader[] = "Lingomap merged dictionary file";
constexpr uint32_t kMergedVersion = 0x01000000;
const char kDictionaryHeader[] = "Lingomap dictionary file 1.0.0.1";
const char kOldDictionaryHeader[] = "Lingomap dictionary file 1.0.0.0";

}  // namespace

void CLanguageDictionary::AddTranslation(const std::string& english, const std::string& translation) {
  // A translation equal to the original is not stored; Find then gives null, as for an unknown
  // text. For a repeated text the first translation stays.
  if (english == translation) return;
  map_.emplace(english, translation);
}

// The pointer leads into the map and is no longer valid once Serialize has read a new one.
const std::string* CLanguageDictionary::Find(const std::string& english) const {
  auto it = map_.find(english);
  return it == map_.end() ? nullptr : &it->second;
}

void CLanguageDictionary::Serialize(IArchive& archive) {
  if (archive.IsStoring()) {
    WriteArchiveString(archive, kDictionaryHeader);
    WriteLanguage(archive, language_);
    WriteArchiveU32(archive, static_cast<uint32_t>(map_.size()));
    for (const auto& [english, translation] : map_) {
      WriteArchiveString(archive, english);
      WriteArchiveString(archive, translation);
    }
    return;
  }
  std::string header;
  ReadArchiveString(archive, header);
  CLanguage language;
  // The older header is followed directly by the count, without a language code, so language keeps
  // its default value.
  if (header == kDictionaryHeader) {
    language = ReadLanguage(archive);
  } else if (header != kOldDictionaryHeader) {
    throw IArchive::EXCEPTION{IArchive::kBadHeader};
  }
  // Read completely before anything is replaced, so a damaged file changes nothing.
  std::map<std::string, std::string> pairs;
  // The count comes from the file and is used only as a loop limit, not to reserve memory. One
  // that is too large ends in the archive's exception when the data runs out.
  uint32_t count = ReadArchiveU32(archive);
  for (uint32_t i = 0; i < count; ++i) {
    std::string english, translation;
    ReadArchiveString(archive, english);
    ReadArchiveString(archive, translation);
    pairs.emplace(std::move(english), std::move(translation));
  }
  language_ = language;
  map_ = std::move(pairs);
}

// Each English text is followed by its number of languages and then by pairs of language code and
// translation.
void CMergedDictionary::Serialize(IArchive& archive) {
  if (archive.IsStoring()) {
    WriteArchiveString(archive, kMergedHeader);
    WriteArchiveU32(archive, kMergedVersion);
    WriteArchiveU32(archive, static_cast<uint32_t>(entries_.size()));
    for (const auto& [english, entry] : entries_) {
      WriteArchiveString(archive, english);
      WriteArchiveU32(archive, static_cast<uint32_t>(entry.size()));
      for (const auto& [language, translation] : entry) {
        WriteLanguage(archive, language);
        WriteArchiveString(archive, translation);
      }
    }
    return;
  }
  std::string header;
  ReadArchiveString(archive, header);
  ReadArchiveU32(archive);  // the version is written but not checked
  if (header != kMergedHeader) throw IArchive::EXCEPTION{IArchive::kBadHeader};
  std::map<std::string, MergedDictionaryEntry> read;
  uint32_t count = ReadArchiveU32(archive);
  for (uint32_t i = 0; i < count; ++i) {
    std::string english;
    ReadArchiveString(archive, english);
    MergedDictionaryEntry entry;
    uint32_t languages = ReadArchiveU32(archive);
    for (uint32_t j = 0; j < languages; ++j) {
      CLanguage language = ReadLanguage(archive);
      std::string translation;
      ReadArchiveString(archive, translation);
      entry.emplace(language, std::move(translation));
    }
    read.emplace(std::move(english), std::move(entry));
  }
  // Only a completely read dictionary is merged in; earlier entries stay first.
  for (auto& [english, entry] : read) entries_.emplace(english, std::move(entry));
}

// English needs no entry, since the keys themselves are the English texts. For another language
// one translated text is enough.
bool CMergedDictionary::HasLanguage(const CLanguage& language) const {
  if (language == CLanguage::English()) return true;
  for (const auto& [english, entry] : entries_) {
    if (entry.count(language)) return true;
  }
  return false;
}

CMergedDictionary& GetMergedDictionary() {
  static CMergedDictionary dictionary;
  return dictionary;
}
