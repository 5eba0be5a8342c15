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

}  // namespace os
