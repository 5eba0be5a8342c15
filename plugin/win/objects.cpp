// The object model: the error object, the static enumerator and components,
// the two exports, and the encoder component's registry defaults.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "object_base.h"
#include "sessions.h"

namespace velaplug {

// Borrowed, with no AddRef, so the host must outlive its use here. The enumerator's Initialize
// replaces it on every call, while a component's Initialize sets it only when it is still null.
IUnknown* g_host = nullptr;

HRESULT CPluginObjectBase::QueryTable(REFIID iid, void** out,
                                      std::initializer_list<std::pair<const GUID*, void*>> table) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPluginObject)) {
        *out = static_cast<IPluginObject*>(this);
    } else {
        // The table pointers must already be cast to their interface, since each base has its own
        // address inside the object and void* loses the type.
        for (const auto& [id, pointer] : table)
            if (IsEqualGUID(iid, *id)) *out = pointer;
    }
    if (!*out) return E_NOINTERFACE;
    // Goes through the virtual AddRef, so an aggregated object counts on its outer object.
    AddRef();
    return S_OK;
}

namespace {

// Carries a system code or a plugin code; the two setters below fill one and leave the other 0. It
// is created with count 1, so the receiver owns it without a further AddRef, and the last Release
// deletes it.
class CPluginErrorInfo final : public IPluginErrorInfo, public IPluginErrorDetail {
public:
    CPluginErrorInfo(int32_t system, uint32_t plugin) : system_(system), plugin_(plugin) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // COM compares object identity by the IUnknown pointer, so that id must keep giving the
        // same base. The detail interface is answered only when the detail is non-zero.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPluginErrorInfo))
            *out = static_cast<IPluginErrorInfo*>(this);
        else if (IsEqualGUID(iid, IID_IPluginErrorDetail) && detail_ != 0)
            *out = static_cast<IPluginErrorDetail*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&count_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&count_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    const char* GetText() override { return ""; }
    uint32_t GetErrorCode() override { return plugin_; }
    int32_t GetSystemErrorCode() override { return system_; }
    int32_t GetDetail() override { return detail_; }

private:
    volatile LONG count_ = 1;
    int32_t system_;
    uint32_t plugin_;
    int32_t detail_ = 0;
};

}  // namespace

// Overwrites *err without releasing what it held. When the object cannot be allocated, *err
// becomes null, so a caller may see a failure with no error object.
void SetPluginError(IPluginErrorInfo** err, uint32_t pluginCode) {
    if (err) *err = new (std::nothrow) CPluginErrorInfo(0, pluginCode);
}

void SetSystemError(IPluginErrorInfo** err, int32_t systemCode) {
    if (err) *err = new (std::nothrow) CPluginErrorInfo(systemCode, 0);
}

// Some errno values share a code: ENOENT and ENOTDIR both give ERROR_PATH_NOT_FOUND. A value not
// listed, 0 included, gives ERROR_GEN_FAILURE, so call this only after a failure.
int32_t SystemCodeFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

namespace {

constexpr const char* kComponentName = "Talvia Digital Audio (HE-AAC)";

// Vendor and extension interfaces shared by both components.
class CAacComponentBase : public CPluginObjectBase,
                          public IPluginVendorInfo,
                          public IAudioPluginComponent {
public:
    VELAPLUG_FORWARD_IUNKNOWN
    const char* GetVendorName() override { return "Brenmor Software AG"; }
    bool ReservedFlag() override { return false; }
    void ReservedAction() override {}
    const char* GetName() override { return kComponentName; }
    bool Initialize(IUnknown* host, IPluginErrorInfo** err) override {
        ClearError(err);
        if (!g_host) g_host = host;
        return true;
    }
    bool Shutdown() override { return true; }
    void DeleteThis(unsigned) override {}  // static: never deleted

protected:
    // Flag 1 stops OwnRelease from calling DeleteThis at count 0. Static objects need that, as
    // their count may fall to 0 and rise again.
    CAacComponentBase() : CPluginObjectBase(1) {}
};

class CAacReaderComponent final : public CAacComponentBase,
                                  public IAudioReaderFactory,
                                  public IFileExtensionList {
public:
    // Needed again here, because the two interfaces added by this class bring their own IUnknown
    // methods, which the base class's overriders do not cover.
    VELAPLUG_FORWARD_IUNKNOWN
    HRESULT OwnQueryInterface(REFIID iid, void** out) override {
        return QueryTable(iid, out,
                          {{&IID_IPluginVendorInfo, static_cast<IPluginVendorInfo*>(this)},
                           {&IID_IAudioPluginComponent, static_cast<IAudioPluginComponent*>(this)},
                           {&IID_IAudioReaderFactory, static_cast<IAudioReaderFactory*>(this)},
                           {&IID_IFileExtensionList, static_cast<IFileExtensionList*>(this)}});
    }
    int GetComponentType() override { return 3; }
    int GetInterfaceVersion() override { return 0x411F0; }
    bool OpenReader(const char* path, IUnknown** out, int, int, IPluginErrorInfo** err) override {
        ClearError(err);
        if (out) *out = nullptr;
        if (!out || !path) return false;
        CAacReaderSession* s = CAacReaderSession::Create(path, static_cast<IAudioPluginComponent*>(this), err);
        if (!s) return false;
        if (!s->Opened()) {
            // The count is still 0, so the session is destroyed directly; Release would take it to
            // -1 and miss the deletion at 0. An error object stored by Create stays in *err for
            // the caller.
            s->DeleteThis(1);
            return false;
        }
        *out = static_cast<IPluginObject*>(s);
        // Raises the count from 0 to 1, which is the caller's reference.
        s->AddRef();
        return true;
    }
    int GetExtensionCount() override { return 3; }
    const char* GetExtension(int index) override {
        static const char* const names[] = {"mp4", "m4a", "aac"};
        return index >= 0 && index < 3 ? names[index] : nullptr;
    }
};

class CAacEncoderComponent final : public CAacComponentBase,
                                   public IAudioEncoderFactory,
                                   public IFileExtensionList,
                                   public IEncoderDefaultsDialog {
public:
    VELAPLUG_FORWARD_IUNKNOWN
    HRESULT OwnQueryInterface(REFIID iid, void** out) override {
        return QueryTable(iid, out,
                          {{&IID_IPluginVendorInfo, static_cast<IPluginVendorInfo*>(this)},
                           {&IID_IAudioPluginComponent, static_cast<IAudioPluginComponent*>(this)},
                           {&IID_IAudioEncoderFactory, static_cast<IAudioEncoderFactory*>(this)},
                           {&IID_IFileExtensionList, static_cast<IFileExtensionList*>(this)},
                           {&IID_IEncoderDefaultsDialog, static_cast<IEncoderDefaultsDialog*>(this)}});
    }
    int GetComponentType() override { return 4; }
    bool Initialize(IUnknown* host, IPluginErrorInfo** err) override {
        CAacComponentBase::Initialize(host, err);
        LoadDefaults(host);
        return true;
    }
    bool Shutdown() override {
        // Shutdown is given no host, so g_host must still be alive here. If it is null, KeyPath
        // fails and nothing is written.
        SaveDefaults(g_host);
        return true;
    }
    bool ConfigureItems(IUnknown** items, int count) override;
    bool CanConfigure() override { return true; }
    bool CreateEncoder(IUnknown** out, const velacom::AudioFormatRecord* format, IPluginErrorInfo** err) override {
        ClearError(err);
        if (!out) return false;
        *out = nullptr;
        if (!format) return false;
        // The session is given the settings held in defaults_ at this moment. When it cannot be
        // allocated, the caller gets false, a null *out and no error object.
        CAacEncoderSession* s =
            CAacEncoderSession::Create(*format, defaults_.Settings(), static_cast<IAudioPluginComponent*>(this));
        // A session that could not be made is reported, not handed out as success.
        if (!s) return false;
        *out = static_cast<IFilePath*>(s);
        s->AddRef();
        return true;
    }
    bool ShowDefaultsDialog() override;
    int GetExtensionCount() override { return 1; }
    const char* GetExtension(int index) override { return index == 0 ? "mp4" : nullptr; }
    ExportSession& Defaults() { return defaults_; }

private:
    bool KeyPath(IUnknown* host, std::string& key);
    void LoadDefaults(IUnknown* host);
    void SaveDefaults(IUnknown* host);
    ExportSession defaults_;
};

// Builds "Software\company\product\component name\" from the host's names, so hosts with different
// names keep separate defaults. Returns false and leaves key alone when the host lacks the
// interface or either name is null.
bool CAacEncoderComponent::KeyPath(IUnknown* host, std::string& key) {
    auto* info = QueryHost<IHostApplicationInfo>(host, IID_IHostApplicationInfo);
    if (!info) return false;
    const char* company = info->GetCompanyName();
    const char* product = info->GetProductName();
    bool ok = company && product;
    // The names are copied into key before info is released, as the pointers may not outlive it.
    if (ok) key = std::string("Software\\") + company + "\\" + product + "\\" + kComponentName + "\\";
    info->Release();
    return ok;
}

// Each word is read on its own, so a missing value leaves just that setting as it was.
void CAacEncoderComponent::LoadDefaults(IUnknown* host) {
    std::string key;
    if (!KeyPath(host, key)) return;
    for (const RegistryWord& r : kRegistryWords) {
        HKEY k = nullptr;
        if (RegOpenKeyA(HKEY_CURRENT_USER, key.c_str(), &k) != ERROR_SUCCESS) continue;
        // The size goes in as 4 and caps the read: a longer value fails with ERROR_MORE_DATA and
        // is skipped.
        DWORD value = 0, size = sizeof value;
        if (RegQueryValueExA(k, r.name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            size <= sizeof value)
            defaults_.Settings()[r.word] = int32_t(value);
        RegCloseKey(k);
    }
}

void CAacEncoderComponent::SaveDefaults(IUnknown* host) {
    std::string key;
    if (!KeyPath(host, key)) return;
    for (const RegistryWord& r : kRegistryWords) {
        HKEY k = nullptr;
        // Opening fails while the key does not exist yet, and RegCreateKeyA then makes it along
        // with any missing parents. If both fail, the word is skipped without a report.
        if (RegOpenKeyA(HKEY_CURRENT_USER, key.c_str(), &k) != ERROR_SUCCESS &&
            RegCreateKeyA(HKEY_CURRENT_USER, key.c_str(), &k) != ERROR_SUCCESS)
            continue;
        // The signed word is stored bit for bit: -1 is written as 0xFFFFFFFF, and LoadDefaults
        // turns it back into -1.
        DWORD value = DWORD(defaults_.Settings()[r.word]);
        RegSetValueExA(k, r.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
}

// The items are probed before the dialog opens, so a single null or foreign item refuses the whole
// call. Each probe's reference is dropped at once, so the caller must keep the items alive while
// the dialog runs.
bool CAacEncoderComponent::ConfigureItems(IUnknown** items, int count) {
    if (!items || count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        void* p = nullptr;
        if (!items[i] || FAILED(items[i]->QueryInterface(IID_IEncoderSessionAccess, &p))) return false;
        static_cast<IUnknown*>(p)->Release();
    }
    return RunSettingsDialog(items, count, false);
}

bool CAacEncoderComponent::ShowDefaultsDialog() { return RunSettingsDialog(nullptr, 0, true); }

CAacReaderComponent g_reader;
CAacEncoderComponent g_encoder;

// Static like the components, but with its own count and no aggregation: Release only counts down
// and never deletes.
class CPluginEnumerator final : public IAudioPluginComponent, public IAudioComponentList {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAudioPluginComponent))
            *out = static_cast<IAudioPluginComponent*>(this);
        else if (IsEqualGUID(iid, IID_IAudioComponentList))
            *out = static_cast<IAudioComponentList*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&count_)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&count_)); }
    const char* GetName() override { return "MP4 Enumerator"; }
    int GetComponentType() override { return 2; }
    bool Initialize(IUnknown* host, IPluginErrorInfo** err) override {
        ClearError(err);
        g_host = host;
        return true;
    }
    bool Shutdown() override { return true; }
    int GetComponentCount() override { return 2; }
    bool GetComponent(int index, IAudioPluginComponent** out) override {
        if (!out) return false;
        *out = nullptr;
        // Index 0 is the reader and 1 the encoder; any other index leaves *out null and returns
        // false. The reference added below counts in TALVIA_PLUGIN_ReadyToFinish until the caller
        // releases it.
        if (index == 0) *out = static_cast<IAudioPluginComponent*>(&g_reader);
        if (index == 1) *out = static_cast<IAudioPluginComponent*>(&g_encoder);
        if (*out) (*out)->AddRef();
        return *out != nullptr;
    }
    LONG Count() const { return count_; }

private:
    volatile LONG count_ = 0;
};

CPluginEnumerator g_enumerator;

}  // namespace

// This is the object that CreateEncoder reads and Shutdown saves, so a settings change made
// through the reference reaches later sessions and the registry.
ExportSession& EncoderDefaults() { return g_encoder.Defaults(); }

}  // namespace velaplug

extern "C" {

bool WINAPI TALVIA_PLUGIN_GetPrimaryAudioObject(velacom::IAudioPluginComponent** out) {
    if (!out) return false;
    *out = &velaplug::g_enumerator;
    (*out)->AddRef();
    return true;
}

int WINAPI TALVIA_PLUGIN_ReadyToFinish() {
    // One reference per object is tolerated: a host that still holds the enumerator once gets 1,
    // while a second reference on any of the three objects gives 0.
    return velaplug::g_enumerator.Count() <= 1 && velaplug::g_reader.Count() <= 1 &&
                   velaplug::g_encoder.Count() <= 1
               ? 1
               : 0;
}

}  // extern "C"
