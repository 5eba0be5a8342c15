/*
 * Keeps registry values in a two-level map, from folded root and key to folded name, and mirrors
 * it to one text file. Constructing from a path parses the file into the map, and later reads are
 * answered from the map alone. A write changes the map, rewrites the whole file and takes the
 * change back if that fails. load and save must agree on the line format, since each parses or
 * produces what the other handles. With system_ set, reads and writes go to the system functions
 * and bypass the map.
 */
#include "winshim/registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/files.h"

namespace winshim {

namespace {

std::string fold(const std::string& s) {
    std::string out = s;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is also the text between the brackets in the file: HKLM and SOFTWARE\Abc give
// hklm\software\abc.
std::string fullKey(const std::string& root, const std::string& key) { return fold(root + "\\" + key); }

// Line ends must be escaped because load splits the file at them before it looks at quotes.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads an escaped quoted text starting after its opening quote; false when unterminated.
bool unquote(const std::string& line, size_t& pos, std::string* out) {
    out->clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        // pos is already past the closing quote here, so load can test for the equals sign at pos.
        if (c == '"') return true;
        if (c == '\\' && pos < line.size()) {
            const char e = line[pos++];
            *out += e == 'n' ? '\n' : e;
        } else {
            *out += c;
        }
    }
    return false;
}

registry_value stringValue(const std::string& text) {
    registry_value v;
    v.type = reg_sz;
    v.data.assign(text.begin(), text.end());
    // The zero counts as data, so "ab" is stored as three bytes.
    v.data.push_back(0);
    return v;
}

registry_value dwordValue(uint32_t n) {
    registry_value v;
    v.type = reg_dword;
    v.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    return v;
}

}  // namespace

std::string registry_value::text() const {
    std::string s(data.begin(), data.end());
    // Without a zero, find gives npos and substr keeps the whole text.
    return s.substr(0, s.find('\0'));
}

uint32_t registry_value::dword() const {
    if (data.size() < 4) return 0;
    return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

registry::registry(std::string path) : path_(std::move(path)) { load(); }

// Lines that do not parse are skipped: a damaged entry loses only itself.
void registry::load() {
    std::ifstream in(path_, std::ios::binary);
    // path_ stays set, so a write is still attempted after a failed open.
    if (!in) return;
    std::string line, current;
    bool inKey = false;
    while (std::getline(in, line)) {
        // Binary mode keeps the carriage return of a CRLF line, which would hide the closing
        // bracket from the next test.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = fold(line.substr(1, line.size() - 2));
            // Creates the key even if no value follows, so save writes its header back.
            keys_[current];
            inKey = true;
            continue;
        }
        if (!inKey || line.empty() || line[0] != '"') continue;
        size_t pos = 1;
        std::string name;
        if (!unquote(line, pos, &name) || pos >= line.size() || line[pos] != '=') continue;
        const std::string rest = line.substr(pos + 1);
        if (rest.rfind("sz:", 0) == 0) {
            std::string text;
            // rest looks like sz:"text": the opening quote is at index 3 and the text starts at 4.
            size_t p = 4;
            if (rest.size() < 4 || rest[3] != '"' || !unquote(rest, p, &text)) continue;
            keys_[current][fold(name)] = stringValue(text);
        } else if (rest.rfind("dword:", 0) == 0 && rest.size() == 14) {
            char* end = nullptr;
            // The length 14 is the six-character prefix plus eight digits, so dword:00000080 gives
            // 128. A stray letter stops end before the terminator and the entry is dropped.
            const unsigned long n = std::strtoul(rest.c_str() + 6, &end, 16);
            if (end && *end == '\0') keys_[current][fold(name)] = dwordValue(static_cast<uint32_t>(n));
        }
    }
}

bool registry::read(const std::string& root, const std::string& key, const std::string& name,
                    registry_value* out) const {
    if (system_) return system_read(root, key, name, out);
    const auto k = keys_.find(fullKey(root, key));
    if (k == keys_.end()) return false;
    const auto v = k->second.find(fold(name));
    if (v == k->second.end()) return false;
    // A null out turns the call into a test for existence.
    if (out) *out = v->second;
    return true;
}

bool registry::write_string(const std::string& root, const std::string& key, const std::string& name,
                            const std::string& value) {
    return write(root, key, name, stringValue(value));
}

bool registry::write_dword(const std::string& root, const std::string& key, const std::string& name,
                           uint32_t value) {
    return write(root, key, name, dwordValue(value));
}

bool registry::write(const std::string& root, const std::string& key, const std::string& name,
                     registry_value value) {
    if (read_only()) return false;
    if (system_) return system_write(root, key, name, value);
    // The copy covers the whole map, so undoing also removes a key that the next line creates.
    const auto before = keys_;
    keys_[fullKey(root, key)][fold(name)] = std::move(value);
    if (save()) return true;
    keys_ = before;
    return false;
}

bool registry::save() const {
    std::ostringstream out;
    for (const auto& [key, values] : keys_) {
        out << '[' << key << "]\n";
        for (const auto& [name, value] : values) {
            out << '"' << escape(name) << "\"=";
            if (value.type == reg_dword) {
                // Eight digits and the terminating zero; load accepts no other width.
                char hex[9];
                std::snprintf(hex, sizeof hex, "%08x", value.dword());
                out << "dword:" << hex << '\n';
            } else {
                out << "sz:\"" << escape(value.text()) << "\"\n";
            }
        }
    }
    // A fresh file of an unpredictable name beside the registry (never one
    // that already exists, with the registry's permissions), written whole,
    // then put in its place.
    std::string temp;
    std::FILE* file = os::create_file_beside(path_, &temp);
    if (!file) return false;
    const std::string text = out.str();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // because buffered data may fail to reach the disk only at that point.
    if (std::fclose(file) != 0 || !written) {
        os::remove_file(temp);
        return false;
    }
    if (!os::replace_file(temp, path_)) {
        os::remove_file(temp);
        return false;
    }
    return true;
}

}  // namespace winshim
