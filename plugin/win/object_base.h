// The reference-counted, aggregatable base of components and sessions, the
// error object, and the helpers every object's QueryInterface uses.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include "velaplug_com.h"

namespace velaplug {

using namespace velacom;

class CPluginObjectBase : public IPluginObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return outer_ ? outer_->QueryInterface(iid, out) : OwnQueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_ ? outer_->AddRef() : OwnAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_ ? outer_->Release() : OwnRelease(); }
    bool SetOuter(IUnknown* outer) override {
        outer_ = outer;
        return true;
    }
    bool GetOuter(IUnknown** out) override {
        if (!out) return false;
        *out = outer_;
        if (outer_) outer_->AddRef();
        return true;
    }
    ULONG OwnAddRef() override { return ULONG(InterlockedIncrement(&count_)); }
    ULONG OwnRelease() override {
        LONG n = InterlockedDecrement(&count_);
        if (n == 0 && !(flags_ & 1)) DeleteThis(1);
        return ULONG(n);
    }
    LONG Count() const { return count_; }

protected:
    explicit CPluginObjectBase(unsigned flags) : flags_(flags) {}
    ~CPluginObjectBase() = default;
    // The table lookup of every object: IUnknown and the primary interface
    // give the primary pointer, other hits their interface.
    HRESULT QueryTable(REFIID iid, void** out, std::initializer_list<std::pair<const GUID*, void*>> table);

private:
    IUnknown* outer_ = nullptr;  // not owned
    volatile LONG count_ = 0;
    unsigned flags_;
};

// The final overriders of IUnknown for every interface of a multi-interface
// object: all answer for the whole object.
#define VELAPLUG_FORWARD_IUNKNOWN                                                                                  \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {                                   \
        return CPluginObjectBase::QueryInterface(iid, out);                                                        \
    }                                                                                                              \
    ULONG STDMETHODCALLTYPE AddRef() override { return CPluginObjectBase::AddRef(); }                             \
    ULONG STDMETHODCALLTYPE Release() override { return CPluginObjectBase::Release(); }

// A session's reference to the component that made it.
class OwnerReference {
public:
    explicit OwnerReference(IAudioPluginComponent* owner) : owner_(owner) {
        if (owner_) owner_->AddRef();
    }
    ~OwnerReference() {
        if (owner_) owner_->Release();
    }
    OwnerReference(const OwnerReference&) = delete;
    OwnerReference& operator=(const OwnerReference&) = delete;
    // False for a null `out`; else the owner, AddRef'd.
    bool Get(IUnknown** out) const {
        if (!out) return false;
        *out = owner_;
        if (owner_) owner_->AddRef();
        return true;
    }

private:
    IAudioPluginComponent* owner_;
};

// Stores a new error object (count 1, the caller's) when `err` is not null.
void SetPluginError(IPluginErrorInfo** err, uint32_t pluginCode);
void SetSystemError(IPluginErrorInfo** err, int32_t systemCode);
inline void ClearError(IPluginErrorInfo** err) {
    if (err) *err = nullptr;
}
// The Win32 error value closest to an errno.
int32_t SystemCodeFromErrno(int error);

// The host object (not owned) and its services.
extern IUnknown* g_host;
template <class T>
T* QueryHost(IUnknown* host, REFIID iid) {
    void* p = nullptr;
    if (!host || FAILED(host->QueryInterface(iid, &p))) return nullptr;
    return static_cast<T*>(p);
}

}  // namespace velaplug
