// What the test support needs from the system it runs on.
#pragma once
#include <string>

namespace test_support {

int current_process_id();
// PATH's separator, and whether the folder holds a program of that name.
char path_list_separator();
bool is_program(const std::string& folder, const std::string& name);

}  // namespace test_support
