// Text in the system's narrow encoding (the ANSI code page on Windows,
// UTF-8 elsewhere) and UTF-16.
#pragma once
#include <string>

namespace os {

// Narrow text of the system's code page to UTF-16; undecodable bytes become
// U+FFFD.
std::u16string narrow_to_utf16(const char* text);
// UTF-8 to UTF-16 and back; unpaired surrogates and bad bytes become U+FFFD.
std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const char16_t* text);
// Narrow text of the system's code page as UTF-8, the encoding of the file
// functions' names: the same bytes where the narrow encoding is UTF-8.
std::string narrow_to_utf8(const char* text);
// UTF-8 as narrow text of the system's code page: what the code page lacks
// becomes its default character (bad bytes first become U+FFFD); the same
// bytes where the narrow encoding is UTF-8.
std::string utf8_to_narrow(const std::string& text);

}  // namespace os
