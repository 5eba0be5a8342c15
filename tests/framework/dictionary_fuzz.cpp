// The dictionary formats and the dialog-text table on arbitrary bytes: a
// format error is the only outcome a damaged input may have.
#include <fstream>
#include <sstream>
#include <string>

#include "framework/lingomap.h"
#include "framework/nls_data.h"
#include "test_support/fuzz.h"

// Each format gets its own archive over the same bytes, so one reader's stopping point has no
// effect on the next. The handlers take archive errors alone; another exception leaves the
// function and ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    CMergedDictionary merged;
    CResourceArchive in(data, size);
    merged.Serialize(in);
    // Writing is reached when reading threw nothing, so what was accepted must also be writable.
    CMemoryArchive out;
    merged.Serialize(out);
  } catch (const IArchive::EXCEPTION&) {
  }
  try {
    CLanguageDictionary dictionary;
    CResourceArchive in(data, size);
    dictionary.Serialize(in);
  } catch (const IArchive::EXCEPTION&) {
  }
  NlsTexts texts = ReadNlsData(reinterpret_cast<const char*>(data), size, "DEU");
  // The trap turns a table above its size limit into a crash the fuzzer reports, even where no
  // memory error would show it.
  if (texts.english.size() > kMaxNlsEntryNumber + 1 || texts.translated.size() > kMaxNlsEntryNumber + 1) __builtin_trap();
  return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
  std::ifstream file(VELA_DICTIONARY_BIN, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string dictionary = bytes.str();
  const std::string nls = "[ENG]\n1 Apply\n2 Close\n[DEU]\n1 Anwenden\n2 Schlie\\n\\tssen\n";
  std::string single("\x20\0\0\0Lingomap dictionary file 1.0.0.1DEU\x01\0\0\0\x02\0\0\0OK\x02\0\0\0Ja", 52);
  // The dictionary seed is cut to 4000 bytes at most; std::min keeps the end iterator inside a
  // shorter file, and a file that cannot be opened gives an empty seed.
  return {std::vector<uint8_t>(dictionary.begin(), dictionary.begin() + std::min<size_t>(dictionary.size(), 4000)),
          std::vector<uint8_t>(nls.begin(), nls.end()), std::vector<uint8_t>(single.begin(), single.end())};
}
