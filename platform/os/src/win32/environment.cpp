#include <windows.h>

#include <vector>

#include "os/environment.h"

namespace os {

// The process's own environment block, which LoadLibrary searches; the C
// library's copy is left alone.
bool get_environment(const char* name, std::string* value) {
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            if (value) value->clear();
            return true;
        }
        if (n < buffer.size()) {
            if (value) value->assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n);
    }
}

bool set_environment(const char* name, const std::string& value) {
    return SetEnvironmentVariableA(name, value.c_str()) != 0;
}

}  // namespace os
