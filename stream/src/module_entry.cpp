// Runs when a process loads libvelastream.so.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "module_load.h"

namespace {

std::string loadedFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&loadedFolder), &info) || !info.dli_fname) return {};
    // The loader may hold a relative name; the folder must be absolute.
    char resolved[PATH_MAX];
    std::string file = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

__attribute__((constructor)) void streamModuleEntry() { streamModuleLoad(loadedFolder().c_str()); }

}  // namespace
