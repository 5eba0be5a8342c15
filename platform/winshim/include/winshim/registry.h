// The registry. Keys live under a root (HKLM, HKCU) and hold typed values:
// REG_SZ strings and REG_DWORD numbers. On Windows from_environment gives the
// system's registry. Elsewhere it stands in for it: the whole registry is one
// text file whose path the environment variable WINSHIM_REGISTRY names;
// without it the registry is empty and read-only. Writes to a file go to a
// temporary file beside it that replaces it, so a reader never sees half a
// file.
//
// File format, one entry per line:
//   [HKLM\SOFTWARE\Brenmor\Shared]
//   "Lib"=sz:/opt/brenmor/lib
//   "DefBitRate"=dword:00000080
// Backslashes, quotes and line ends inside names and strings are escaped (\\ \" \n).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace winshim {

constexpr const char* registry_environment_variable = "WINSHIM_REGISTRY";
constexpr const char* hklm = "HKLM";
constexpr const char* hkcu = "HKCU";

enum value_type : uint32_t { reg_sz = 1, reg_dword = 4 };

struct registry_value {
    uint32_t type = reg_sz;
    std::vector<uint8_t> data;  // REG_SZ: the text and a terminating zero; REG_DWORD: 4 bytes little-endian
    std::string text() const;   // REG_SZ up to its zero
    uint32_t dword() const;     // REG_DWORD (0 when short)
};

class registry {
public:
    // The system's registry on Windows; elsewhere the registry of the file
    // the environment names (empty and read-only without it).
    static registry from_environment();
    // The registry of a file; a missing file is an empty registry.
    explicit registry(std::string path);

    bool read(const std::string& root, const std::string& key, const std::string& name, registry_value* out) const;
    // False when read-only or the file cannot be written; the file then stays as it was.
    bool write_string(const std::string& root, const std::string& key, const std::string& name,
                      const std::string& value);
    bool write_dword(const std::string& root, const std::string& key, const std::string& name, uint32_t value);
    bool read_only() const { return path_.empty() && !system_; }

private:
    registry() = default;
    // The system's registry, where there is one.
    static bool system_read(const std::string& root, const std::string& key, const std::string& name,
                            registry_value* out);
    static bool system_write(const std::string& root, const std::string& key, const std::string& name,
                             const registry_value& value);
    void load();
    bool write(const std::string& root, const std::string& key, const std::string& name, registry_value value);
    bool save() const;

    std::string path_;
    bool system_ = false;
    // Keys compare case-insensitively, as on the platform: stored folded to lower case.
    std::map<std::string, std::map<std::string, registry_value>> keys_;
};

}  // namespace winshim
