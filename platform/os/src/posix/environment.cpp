/*
 * Wraps getenv and setenv; setting overwrites an existing variable, and a null `value` only tests
 * for the name.
 */
#include <cstdlib>

#include "os/environment.h"

namespace os {

bool get_environment(const char* name, std::string* value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    if (value) *value = v;
    return true;
}

bool set_environment(const char* name, const std::string& value) { return setenv(name, value.c_str(), 1) == 0; }

}  // namespace os
