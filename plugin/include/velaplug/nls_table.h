// The texts of an "NLSData" resource: numbered English texts and their
// translations for one language, looked up by English text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velaplug {

// The three-letter code of a language identifier (the last matching row of
// the table), "ENG" when none matches.
std::string NlsLanguageCode(uint16_t language);

class NlsTable {
public:
    NlsTable() = default;
    // Reads the sections "[ENG]" and "[code]" of the resource bytes.
    NlsTable(const char* bytes, size_t size, const std::string& code);
    // The translation of the text without its '&' characters, or that text.
    std::string Translate(const char* text) const;
    const std::vector<std::string>& English() const { return english_; }
    const std::vector<std::string>& Translated() const { return translated_; }

private:
    std::vector<std::string> english_, translated_;
};

}  // namespace velaplug
