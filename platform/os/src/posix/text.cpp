#include "os/text.h"

namespace os {

// The narrow encoding here is UTF-8.
std::u16string narrow_to_utf16(const char* text) { return text ? utf8_to_utf16(text) : std::u16string(); }

std::string narrow_to_utf8(const char* text) { return text ? text : ""; }

std::string utf8_to_narrow(const std::string& text) { return text; }

}  // namespace os
