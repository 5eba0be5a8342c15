#include "velaplug/paths.h"

#include <cctype>
#include <cstring>

namespace velaplug {
namespace {

bool IsDrivePath(const std::string& s) {
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

bool ParseLocalFilePath(const char* text, std::string* path) {
    if (!text || !*text) return false;
    std::string s = text;
    const char* scheme = "file:";
    if (s.size() > 5 && strncasecmp(s.c_str(), scheme, 5) == 0) {
        s.erase(0, 5);
        while (!s.empty() && s[0] == '/' && !IsDrivePath(s)) s.erase(0, 1);
        std::string decoded;
        for (size_t i = 0; i < s.size(); ++i) {
            // An incomplete or malformed escape is kept literally. Decoding happens once: "%2541"
            // gives "%41".
            if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
                char c = char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
                // A decoded NUL would cut the path short as a C string.
                if (c == '\0') return false;
                decoded += c;
                i += 2;
            } else {
                decoded += s[i];
            }
        }
        s = decoded;
    }
    if (!IsDrivePath(s)) return false;
    for (char& c : s)
        if (c == '/') c = '\\';
    if (path) *path = s;
    return true;
}

}  // namespace velaplug
