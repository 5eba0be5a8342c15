// The process's environment variables.
#pragma once
#include <string>

namespace os {

// False when the variable is not set.
bool get_environment(const char* name, std::string* value);
bool set_environment(const char* name, const std::string& value);

}  // namespace os
