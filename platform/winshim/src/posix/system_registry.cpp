#include <cstdlib>

#include "winshim/registry.h"

namespace winshim {

// No system registry here: the file the environment names stands in for it.
registry registry::from_environment() {
    const char* path = std::getenv(registry_environment_variable);
    if (!path || !*path) return registry();
    return registry(path);
}

bool registry::system_read(const std::string&, const std::string&, const std::string&, registry_value*) {
    return false;
}

bool registry::system_write(const std::string&, const std::string&, const std::string&, const registry_value&) {
    return false;
}

}  // namespace winshim
