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

bool talviaIppLoad(const char* libraryPath, const char* fallbackFile) {
    g_bound = false;
    // The handle is kept for the life of the process, like the search path entry.
    // A relative folder is never opened: it would name a file of whatever the
    // current folder happens to be.
    std::string why;
    void* handle = nullptr;
    if (!os::is_absolute_path(libraryPath))
        why = std::string("TalviaIPP path is not absolute: ") + (libraryPath ? libraryPath : "(none)");
    else if (!(handle = os::load_module(libraryPath, &why)))
        why = std::string("cannot load ") + libraryPath + ": " + why;
    std::string source = libraryPath ? libraryPath : "";
    // A shared folder without the file is no reason to refuse: the copy that
    // the codec library brought in, or one beside the program, serves as well.
    if (!handle && !fallbackFile) {
        lastError() = why;
        return false;
    }
    if (!handle) {
        std::string plain_why;
        handle = os::load_module_by_name(fallbackFile, &plain_why);
        if (!handle) {
            lastError() = why + "; nor " + fallbackFile + " by the search: " + plain_why;
            return false;
        }
        source = fallbackFile;
    }
    TalviaIppFunctions table{};
#define TALVIA_IPP_BIND(name)                                                                 \
    table.name = reinterpret_cast<decltype(&::name)>(os::module_function(handle, #name));     \
    if (!table.name) {                                                                        \
        lastError() = std::string("function " #name " is missing in ") + source;              \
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
