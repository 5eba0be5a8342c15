#include <dlfcn.h>
#include <link.h>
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

namespace {

// The full path of a library the process has loaded under the plain name
// `file` or a versioned one of it (libX.so.1 for libX.so): the loader matches
// a plain name only against what it was asked for, so a copy brought in as a
// dependency would otherwise not be found.
std::string loaded_copy(const char* file) {
    struct Search {
        const char* file;
        std::string found;
    } search{file, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const char* path = info->dlpi_name;
            if (!path || path[0] != '/') return 0;
            const char* base = std::strrchr(path, '/') + 1;
            const size_t n = std::strlen(s->file);
            if (std::strncmp(base, s->file, n) != 0 || (base[n] != '\0' && base[n] != '.')) return 0;
            s->found = path;
            return 1;
        },
        &search);
    return search.found;
}

}  // namespace

void* load_module_by_name(const char* file, std::string* error) {
    if (!file || !*file || std::strchr(file, '/')) {
        if (error) *error = "not a plain file name";
        return nullptr;
    }
    const std::string copy = loaded_copy(file);
    if (!copy.empty()) {
        if (void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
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
