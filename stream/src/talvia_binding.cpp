#include "talvia_binding.h"

#include <cstdio>
#include <string>

#include "os/modules.h"

namespace {

TalviaIppFunctions g_functions;
bool g_bound = false;
// The module entry binds from a library constructor, before this file's
// dynamic initialisers may have run: the text is made on first use.
std::string& lastError() {
    static std::string text = "TalviaIPP was not loaded";
    return text;
}

}  // namespace

bool talviaIppLoad(const char* libraryPath) {
    g_bound = false;
    if (!os::is_absolute_path(libraryPath)) {
        lastError() = std::string("TalviaIPP path is not absolute: ") + (libraryPath ? libraryPath : "(none)");
        return false;
    }
    // The handle is kept for the life of the process, like the search path entry.
    std::string why;
    void* handle = os::load_module(libraryPath, &why);
    if (!handle) {
        lastError() = std::string("cannot load ") + libraryPath + ": " + why;
        return false;
    }
    TalviaIppFunctions table{};
#define TALVIA_IPP_BIND(name)                                                                 \
    table.name = reinterpret_cast<decltype(&::name)>(os::module_function(handle, #name));     \
    if (!table.name) {                                                                        \
        lastError() = std::string("function " #name " is missing in ") + libraryPath;             \
        return false;                                                                         \
    }
    TALVIA_IPP_FUNCTIONS(TALVIA_IPP_BIND)
#undef TALVIA_IPP_BIND
    g_functions = table;
    g_bound = true;
    lastError().clear();
    return true;
}

const TalviaIppFunctions* talviaIpp() { return g_bound ? &g_functions : nullptr; }

const char* talviaIppError() { return lastError().c_str(); }

bool talviaIppRequire() {
    if (g_bound) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "velastream: TalviaIPP is not available (%s)\n", lastError().c_str());
    return false;
}
