#include "module_load.h"

#include <cstdlib>
#include <string>

#include "fp_mode.h"
#include "talvia_binding.h"
#include "winshim/registry.h"

std::string sharedFolderFromRegistry() {
    winshim::registry_value value;
    if (!winshim::registry::from_environment().read(winshim::hklm, kSharedFolderKey, kSharedFolderValue, &value))
        return {};
    // The type is not checked: the value's bytes, up to a zero, are the folder.
    std::string folder(value.data.begin(), value.data.end());
    folder = folder.substr(0, folder.find('\0'));
    if (folder.size() + 1 > kSharedFolderMax) return {};
    return folder;
}

void streamModuleLoad(const char* moduleFolder) {
    setEngineFloatingPointMode();
    std::string folder = sharedFolderFromRegistry();
    if (folder.empty()) folder = moduleFolder ? moduleFolder : "";
    const char* old = std::getenv("PATH");
    const std::string path = std::string(old ? old : "") + ":" + folder;
    setenv("PATH", path.c_str(), 1);
    // Only an absolute path is opened: the binding refuses anything else.
    talviaIppLoad((folder + "/libTalviaIPP.so").c_str());
}
