// The plug-in library's application object and entry point, and the
// shared-folder search path it sets while being loaded.
#include <string>

#include "framework/app.h"
#include "object_base.h"

namespace velaplug {
namespace {

// The folder of the shared libraries: the registry's "Lib" value, else the
// folder of this library.
std::string SharedFolder() {
    HKEY key = nullptr;
    std::string folder;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmor\\Shared", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, "Lib", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
            std::string value(size, '\0');
            if (RegQueryValueExA(key, "Lib", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
                ERROR_SUCCESS)
                folder = value.substr(0, value.find('\0'));
        }
        RegCloseKey(key);
    }
    if (folder.empty()) {
        std::string module(MAX_PATH, '\0');
        for (;;) {
            DWORD n = GetModuleFileNameA(GetModuleHandleA("velaplug.dll"), module.data(), DWORD(module.size()));
            if (n == 0) return {};
            if (n < module.size()) {
                module.resize(n);
                break;
            }
            module.resize(module.size() * 2);
        }
        size_t slash = module.find_last_of('\\');
        folder = slash == std::string::npos ? std::string() : module.substr(0, slash);
    }
    return folder;
}

// The process's search path is the platform's environment (the one library
// loading consults), read and written without a fixed-size buffer. Its
// entries are separated by ';': a ':' would split the drive letters.
void ExtendPathWithSharedFolder() {
    std::string folder = SharedFolder();
    DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    std::string old(size, '\0');
    if (size) old.resize(GetEnvironmentVariableA("PATH", old.data(), size));
    SetEnvironmentVariableA("PATH", (old + ";" + folder).c_str());
}

class CVelaplugApp : public CBrenmorWinApp {
public:
    CVelaplugApp() : CBrenmorWinApp(nullptr) {}
    BOOL InitInstance() override {
        SetRegistryKey("Brenmor");
        InitTranslation(kDictionary, 5002);
        return TRUE;
    }
};

CVelaplugApp theApp;

}  // namespace

// Run while the library is being loaded, once the platform knows its module.
void OnLibraryLoad() { ExtendPathWithSharedFolder(); }

}  // namespace velaplug

// The library's entry: this module's state names its own instance, so that
// dialogs and the dictionary come from its resources.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        velaplug::OnLibraryLoad();
        AFX_MODULE_STATE* state = AfxGetModuleState();
        state->instance = instance;
        state->resourceHandle = instance;
        if (CWinApp* app = AfxGetApp()) {
            // The names were the host's while the module was not yet known.
            app->m_hInstance = instance;
            app->SetCurrentHandles();
            return app->InitInstance();
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        if (CWinApp* app = AfxGetApp()) app->ExitInstance();
    }
    return TRUE;
}
