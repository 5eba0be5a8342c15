// The test host: loads the plug-in as the burning application does, walks
// its objects and offers the host object with its services.
#pragma once
#include <string>

#include "velaplug_com.h"

namespace host {

using namespace velacom;

// The host object: application names (the registry key of the defaults),
// the multichannel permission and the user-interface language.
class HostObject final : public IHostApplicationInfo, public IHostCapabilities, public IHostLanguage {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
    const char* ReservedInfo3() override { return nullptr; }
    const char* GetCompanyName() override { return company.c_str(); }
    const char* ReservedInfo5() override { return nullptr; }
    const char* GetProductName() override { return product.c_str(); }
    bool IsFeatureEnabled(int feature) override {
        ++featureQueries;
        return feature == 0 && multichannel;
    }
    int ReservedLanguage3() override { return 0; }
    int GetLanguageId() override { return language; }
    IUnknown* Unknown() { return static_cast<IHostApplicationInfo*>(this); }

    std::string company = "Test Company";
    std::string product = "Test Burner";
    bool multichannel = true;
    int language = 0x409;
    int featureQueries = 0;
    long count = 1;
};

// One load of the library with its two exports.
class Plugin {
public:
    Plugin();
    ~Plugin();
    bool Loaded() const { return module_ && getPrimary && readyToFinish; }
    HMODULE module_ = nullptr;
    GetPrimaryAudioObjectFunction getPrimary = nullptr;
    ReadyToFinishFunction readyToFinish = nullptr;
};

// Everything the host holds while it uses the plug-in: the enumerator, the
// component list and both components, initialised with the host object.
struct Session {
    explicit Session(HostObject& host);
    ~Session();  // shuts the components down and releases them
    IAudioPluginComponent* enumerator = nullptr;
    IAudioComponentList* list = nullptr;
    IAudioPluginComponent* reader = nullptr;
    IAudioPluginComponent* encoder = nullptr;
    IAudioReaderFactory* readerFactory() const;
    IAudioEncoderFactory* encoderFactory() const;
};

template <class T>
T* Query(IUnknown* object, REFIID iid) {
    void* p = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &p))) return nullptr;
    return static_cast<T*>(p);
}

// The path of a test file as the host hands it to the plug-in: a Windows
// program's paths are already the system's, so the path itself.
std::string WinePath(const std::string& unixPath);
// A folder of this run for the test files, made on first use.
std::string TempFolder();

}  // namespace host
