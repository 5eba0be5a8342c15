#include <windows.h>

#include <cstring>
#include <vector>

#include "os/text.h"

namespace os {

// The ANSI code page: measured first, then converted into a buffer of that
// many units.
std::u16string narrow_to_utf16(const char* text) {
    if (!text || !*text) return {};
    const int bytes = static_cast<int>(std::strlen(text));
    const int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
    if (units <= 0) return {};
    std::vector<wchar_t> wide(static_cast<size_t>(units) + 1);
    const int done = MultiByteToWideChar(CP_ACP, 0, text, bytes, wide.data(), units);
    return std::u16string(reinterpret_cast<const char16_t*>(wide.data()), static_cast<size_t>(done > 0 ? done : 0));
}

std::string narrow_to_utf8(const char* text) { return utf16_to_utf8(narrow_to_utf16(text).c_str()); }

// Without best fit a character the code page lacks becomes the default
// character rather than a look-alike; a UTF-8 code page refuses that flag.
std::string utf8_to_narrow(const std::string& text) {
    const std::u16string wide = utf8_to_utf16(text);
    if (wide.empty()) return {};
    const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
    const int count = static_cast<int>(wide.size());
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes = WideCharToMultiByte(CP_ACP, flags, units, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<size_t>(bytes), '\0');
    const int done = WideCharToMultiByte(CP_ACP, flags, units, count, narrow.data(), bytes, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(done > 0 ? done : 0));
    return narrow;
}

}  // namespace os
