// Shared libraries loaded at run time, and the conventions of file names
// and search lists of the system.
#pragma once
#include <string>

namespace os {

// The system's folder separator in paths ('/' or '\\').
char folder_separator();
// The separator of entries in PATH (':' or ';').
char path_list_separator();
// Whether the path names a file from the root (not from the current folder).
bool is_absolute_path(const char* path);
// The file name of a shared library of that base name ("libX.so", "X.dll").
std::string shared_library_file(const std::string& name);

// Loads a library by its full path; null with *error set on failure. The
// handle stays valid for the life of the process.
void* load_module(const char* path, std::string* error);
// Loads a library by its plain file name (no folder) through the system's
// usual search, which takes a copy the process has already loaded first;
// null with *error set on failure. The handle stays valid like load_module's.
void* load_module_by_name(const char* file, std::string* error);
// The address of an exported function, or null.
void* module_function(void* module, const char* name);
// The absolute folder of the loaded module that holds `address`, or empty.
std::string module_folder_of(const void* address);

}  // namespace os
