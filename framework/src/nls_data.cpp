/*
 * Parses tab- or line-separated data into two numbered lists of strings, English and one chosen
 * language. The bytes are first cut into tokens and unescaped; a second pass then follows the
 * bracketed headers to decide which list each numbered entry joins. Entries under other headers
 * are dropped.
 */
#include "framework/nls_data.h"

#include <cctype>

namespace {

// Compares without regard to case. The length test comes first and also keeps front() and back()
// off an empty token.
bool sameHeader(const std::string& token, const std::string& code) {
  if (token.size() != code.size() + 2 || token.front() != '[' || token.back() != ']') return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(token[i + 1])) != std::toupper(static_cast<unsigned char>(code[i])))
      return false;
  }
  return true;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n' || next == 'r' || next == 't') {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

NlsTexts ReadNlsData(const char* data, size_t size, const std::string& languageCode) {
  NlsTexts texts;
  std::vector<std::string> tokens;
  std::string token;
  for (size_t i = 0; i <= size; ++i) {
    // A tab is supplied past the last byte so that a final token without a separator is still
    // stored.
    char c = i < size ? data[i] : '\t';
    if (c == '\t' || c == '\n' || c == '\r') {
      if (!token.empty()) tokens.push_back(unescape(token));
      token.clear();
    } else {
      token += c;
    }
  }
  std::vector<std::string>* section = nullptr;
  for (const std::string& t : tokens) {
    if (section && std::isdigit(static_cast<unsigned char>(t[0]))) {
      unsigned long number = 0;
      size_t i = 0;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        // Stops growing once past the limit, so a long run of digits cannot overflow.
        if (number <= kMaxNlsEntryNumber) number = number * 10 + static_cast<unsigned>(t[i] - '0');
        ++i;
      }
      if (number > kMaxNlsEntryNumber) continue;
      size_t blank = t.find(' ');
      std::string text = blank == std::string::npos ? std::string() : t.substr(blank + 1);
      // Numbers left out become empty strings: entry 5 in an empty list makes six.
      if (section->size() <= number) section->resize(number + 1);
      (*section)[number] = text;
      continue;
    }
    // Anything else ends a section and may open the next one.
    section = nullptr;
    if (sameHeader(t, "ENG")) {
      section = &texts.english;
    } else if (!languageCode.empty() && sameHeader(t, languageCode)) {
      section = &texts.translated;
    }
  }
  return texts;
}
