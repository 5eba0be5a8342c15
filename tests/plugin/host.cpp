/*
 * Finds the plug-in's exports, builds the object chain behind them and answers the plug-in's
 * queries for host interfaces. A Plugin loads the library and a Session then looks that module up
 * by file name, so the Plugin has to be constructed first and outlive the Session. The Session
 * goes from the exported function to the enumerator, from there to the component list, and takes
 * component 0 as reader and 1 as encoder. Teardown runs backwards, with Shutdown before the last
 * Release of each component.
 */
#include "host.h"

namespace host {

HRESULT HostObject::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // COM expects one identity pointer for IUnknown, so that request gets the IHostApplicationInfo
    // base, the same one Unknown() hands out.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IHostApplicationInfo))
        *out = static_cast<IHostApplicationInfo*>(this);
    else if (IsEqualGUID(iid, IID_IHostCapabilities))
        *out = static_cast<IHostCapabilities*>(this);
    else if (IsEqualGUID(iid, IID_IHostLanguage))
        *out = static_cast<IHostLanguage*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

std::string WinePath(const std::string& unixPath) {
    return unixPath;  // a Windows program's paths are already the system's
}

std::string TempFolder() {
    static std::string folder = [] {
        // GetTempPathA ends its result with a backslash, so the name is appended directly; process
        // 1234 gets "velaplug-host-1234", apart from other running processes.
        char base[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, base);
        std::string name = std::string(base) + "velaplug-host-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(name.c_str(), nullptr);
        return name;
    }();
    return folder;
}

Plugin::Plugin() {
    module_ = LoadLibraryA(WinePath(VELAPLUG_DLL).c_str());
    if (!module_) return;
    getPrimary = reinterpret_cast<GetPrimaryAudioObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "TALVIA_PLUGIN_GetPrimaryAudioObject")));
    readyToFinish = reinterpret_cast<ReadyToFinishFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "TALVIA_PLUGIN_ReadyToFinish")));
}

Plugin::~Plugin() {
    if (module_) FreeLibrary(module_);
}

Session::Session(HostObject& host) {
    // The plug-in that is loaded last; the caller checks the pointers.
    HMODULE m = GetModuleHandleA("velaplug.dll");
    auto getPrimary = reinterpret_cast<GetPrimaryAudioObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(m, "TALVIA_PLUGIN_GetPrimaryAudioObject")));
    // Stopping early leaves the later members null, which the destructor and the factory getters
    // check for.
    if (!getPrimary || !getPrimary(&enumerator)) return;
    IPluginErrorInfo* err = reinterpret_cast<IPluginErrorInfo*>(1);
    enumerator->Initialize(host.Unknown(), &err);
    list = Query<IAudioComponentList>(enumerator, IID_IAudioComponentList);
    if (!list) return;
    list->GetComponent(0, &reader);
    list->GetComponent(1, &encoder);
    if (reader) reader->Initialize(host.Unknown(), nullptr);
    if (encoder) encoder->Initialize(host.Unknown(), nullptr);
}

Session::~Session() {
    if (encoder) {
        encoder->Shutdown();
        encoder->Release();
    }
    if (reader) {
        reader->Shutdown();
        reader->Release();
    }
    if (list) list->Release();
    if (enumerator) {
        enumerator->Shutdown();
        enumerator->Release();
    }
}

// The factories have no IUnknown slots: they are reached by QueryInterface
// and released through the component.
IAudioReaderFactory* Session::readerFactory() const {
    void* p = nullptr;
    if (!reader || FAILED(reader->QueryInterface(IID_IAudioReaderFactory, &p))) return nullptr;
    // Gives back the reference QueryInterface took. The returned factory is borrowed: it relies on
    // the session's own reference, and callers must not use it after the Session ends.
    reader->Release();
    return static_cast<IAudioReaderFactory*>(p);
}

IAudioEncoderFactory* Session::encoderFactory() const {
    void* p = nullptr;
    if (!encoder || FAILED(encoder->QueryInterface(IID_IAudioEncoderFactory, &p))) return nullptr;
    encoder->Release();
    return static_cast<IAudioEncoderFactory*>(p);
}

}  // namespace host
