// The process's environment and floating-point traps, alike on every system.
#pragma once
#include <string>

namespace test_support {

// The C library's environment and the system's own (where they differ).
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// A path of the build tree (as the build wrote it) in the form the system
// opens: the same here, absolute with a drive and backslashes on Windows.
std::string native_path(const std::string& path);

// Floating-point exceptions (FE_ flags) that trap: enabled_fp_traps() is 0
// when all are masked, as the engine leaves them.
void enable_fp_traps(int flags);
int enabled_fp_traps();

}  // namespace test_support
