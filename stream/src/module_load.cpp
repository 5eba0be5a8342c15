#include "module_load.h"

#include <string>

#include "fp_mode.h"
#include "os/environment.h"
#include "os/modules.h"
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
    // An unset PATH counts as empty.
    std::string path;
    os::get_environment("PATH", &path);
    os::set_environment("PATH", path + os::path_list_separator() + folder);
    // Only an absolute path is opened: the binding refuses anything else and
    // then looks for the plain file name, as it does when the folder lacks it.
    const std::string file = os::shared_library_file("TalviaIPP");
    talviaIppLoad((folder + os::folder_separator() + file).c_str(), file.c_str());
}
