/*
 * Maps the module calls to LoadLibrary and its companions, using narrow (ANSI) names. Modules
 * loaded here are not freed, which keeps their handles valid for the life of the process.
 */
#include <windows.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "os/modules.h"

namespace os {

char folder_separator() { return '\\'; }

char path_list_separator() { return ';'; }

// A drive and a separator ("C:\"), or a UNC name ("\\server\share").
bool is_absolute_path(const char* path) {
    if (!path) return false;
    // "C:name" without the separator is relative to the current folder of that drive, so it does
    // not count.
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return true;
    // One leading separator is not enough, as such a path still depends on the current drive.
    return (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

std::string shared_library_file(const std::string& name) { return name + ".dll"; }

void* load_module(const char* path, std::string* error) {
    HMODULE module = LoadLibraryA(path);
    if (!module && error) *error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* load_module_by_name(const char* file, std::string* error) {
    // The colon is refused as well, since it would name a drive.
    if (!file || !*file || std::strpbrk(file, "\\/:")) {
        if (error) *error = "not a plain file name";
        return nullptr;
    }
    return load_module(file, error);
}

void* module_function(void* module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// The module's full file name, cut at its last backslash.
std::string module_folder_of(const void* address) {
    HMODULE module = nullptr;
    // Looks the module up by an address inside it and leaves its reference count alone, so there
    // is nothing to release.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    std::vector<char> name(4096);
    const DWORD n = GetModuleFileNameA(module, name.data(), static_cast<DWORD>(name.size()));
    // A result that fills the buffer means the name was cut short.
    if (n == 0 || n >= name.size()) return {};
    const std::string file(name.data(), n);
    const size_t slash = file.rfind('\\');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace os
