// The library's entry point: it keeps the module handle, with which the setup
// dialog is made from the library's own resources, and starts nothing else.
#include "platform_ui/dialog.h"

namespace {
HINSTANCE module_instance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module_instance = instance;
    return TRUE;
}

HINSTANCE ui_module_instance() { return module_instance; }
