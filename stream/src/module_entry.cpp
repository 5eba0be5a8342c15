// Runs when a process loads the stream encoder library.
#include "module_load.h"
#include "os/modules.h"

namespace {

__attribute__((constructor)) void streamModuleEntry() {
    streamModuleLoad(os::module_folder_of(reinterpret_cast<const void*>(&streamModuleEntry)).c_str());
}

}  // namespace
