/*
 * Reads and writes single Windows registry values under the two roots rootKey knows; any other
 * root fails before the registry is touched. Each call opens its own key and closes it before
 * returning.
 */
#include <windows.h>

#include "winshim/registry.h"

namespace winshim {

namespace {

HKEY rootKey(const std::string& root) {
    if (root == hklm) return HKEY_LOCAL_MACHINE;
    if (root == hkcu) return HKEY_CURRENT_USER;
    return nullptr;
}

}  // namespace

registry registry::from_environment() {
    registry r;
    r.system_ = true;
    return r;
}

// The value's bytes as stored; its type is the stored one.
bool registry::system_read(const std::string& root, const std::string& key, const std::string& name,
                           registry_value* out) {
    HKEY base = rootKey(root);
    HKEY k = nullptr;
    if (!base || RegOpenKeyExA(base, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // With no buffer, this first query yields only the type and byte count, which size the buffer
    // for the second.
    bool ok = RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    registry_value value;
    if (ok) {
        value.type = type;
        value.data.resize(size);
        ok = RegQueryValueExA(k, name.c_str(), nullptr, &type, size ? value.data.data() : nullptr, &size) ==
             ERROR_SUCCESS;
        // The second query rewrites size, so a value that shrank from 8 to 4 bytes in between is
        // trimmed to 4.
        value.data.resize(size);
    }
    RegCloseKey(k);
    if (ok && out) *out = std::move(value);
    return ok;
}

bool registry::system_write(const std::string& root, const std::string& key, const std::string& name,
                            const registry_value& value) {
    HKEY base = rootKey(root);
    HKEY k = nullptr;
    // Creates the key when it is absent and opens it otherwise.
    if (!base || RegCreateKeyExA(base, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(k, name.c_str(), 0, value.type, value.data.data(),
                                   static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

}  // namespace winshim
