#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "os/modules.h"

namespace os {

char folder_separator() { return '/'; }

char path_list_separator() { return ':'; }

bool is_absolute_path(const char* path) { return path && path[0] == '/'; }

std::string shared_library_file(const std::string& name) { return "lib" + name + ".so"; }

void* load_module(const char* path, std::string* error) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return handle;
}

void* load_module_by_name(const char* file, std::string* error) {
    if (!file || !*file || std::strchr(file, '/')) {
        if (error) *error = "not a plain file name";
        return nullptr;
    }
    return load_module(file, error);
}

void* module_function(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

std::string module_folder_of(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    // The loader may hold a relative name; the folder must be absolute.
    char resolved[PATH_MAX];
    std::string file = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace os
