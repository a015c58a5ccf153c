#include "com/class_factory.hpp"

#include "com/keys_object.hpp"
#include "com/server.hpp"

namespace varnel::com {
namespace {

class KeysClassFactory final : public IClassFactory {
public:
    // Starts with the module's own reference.
    KeysClassFactory() noexcept { InitializeCriticalSection(&lock_); }
    KeysClassFactory(const KeysClassFactory&) = delete;
    KeysClassFactory& operator=(const KeysClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    // Every reference beyond the module's own is an outside one and holds a
    // count on the module.
    STDMETHODIMP_(ULONG) AddRef() override {
        EnterCriticalSection(&lock_);
        const ULONG count = static_cast<ULONG>(InterlockedIncrement(&references_));
        if (count == kOwnReference + 1) LockModule();
        LeaveCriticalSection(&lock_);
        return count;
    }

    STDMETHODIMP_(ULONG) Release() override {
        EnterCriticalSection(&lock_);
        const ULONG count = static_cast<ULONG>(InterlockedDecrement(&references_));
        if (count == kOwnReference) UnlockModule();
        LeaveCriticalSection(&lock_);
        if (count == 0) delete this;
        return count;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return KeysObject::Create(outer, iid, out);
    }

    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }

private:
    static constexpr ULONG kOwnReference = 1;

    ~KeysClassFactory() { DeleteCriticalSection(&lock_); }

    CRITICAL_SECTION lock_;
    LONG references_ = kOwnReference;
};

KeysClassFactory* g_classObject = nullptr;

}  // namespace

HRESULT GetKeysClassObject(REFIID iid, void** out) noexcept {
    {
        ModuleLockGuard lock;
        if (g_classObject == nullptr) g_classObject = new (std::nothrow) KeysClassFactory();
        if (g_classObject == nullptr) return E_OUTOFMEMORY;
    }
    return g_classObject->QueryInterface(iid, out);
}

void ReleaseKeysClassObject() noexcept {
    if (g_classObject == nullptr) return;
    g_classObject->Release();
    g_classObject = nullptr;
}

}  // namespace varnel::com
