#include "talvia_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

TalviaIppFunctions g_functions;
bool g_bound = false;
std::string g_error = "TalviaIPP was not loaded";

}  // namespace

bool talviaIppLoad(const char* libraryPath) {
    g_bound = false;
    if (!libraryPath || libraryPath[0] != '/') {
        g_error = std::string("TalviaIPP path is not absolute: ") + (libraryPath ? libraryPath : "(none)");
        return false;
    }
    // The handle is kept for the life of the process, like the search path entry.
    void* handle = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        g_error = std::string("cannot load ") + libraryPath + ": " + (why ? why : "unknown error");
        return false;
    }
    TalviaIppFunctions table{};
#define TALVIA_IPP_BIND(name)                                                                 \
    table.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                   \
    if (!table.name) {                                                                        \
        g_error = std::string("function " #name " is missing in ") + libraryPath;             \
        return false;                                                                         \
    }
    TALVIA_IPP_FUNCTIONS(TALVIA_IPP_BIND)
#undef TALVIA_IPP_BIND
    g_functions = table;
    g_bound = true;
    g_error.clear();
    return true;
}

const TalviaIppFunctions* talviaIpp() { return g_bound ? &g_functions : nullptr; }

const char* talviaIppError() { return g_error.c_str(); }

bool talviaIppRequire() {
    if (g_bound) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "velastream: TalviaIPP is not available (%s)\n", g_error.c_str());
    return false;
}
