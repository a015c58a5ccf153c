// The DLL's entry point and its four exports.
#include "com/class_factory.hpp"
#include "com/registrar.hpp"
#include "com/server.hpp"
#include "com/type_info.hpp"

namespace varnel::com {
namespace {

HINSTANCE g_instance = nullptr;
LONG g_lockCount = 0;
CRITICAL_SECTION g_moduleLock;

}  // namespace

HINSTANCE ModuleInstance() noexcept { return g_instance; }
void LockModule() noexcept { InterlockedIncrement(&g_lockCount); }
void UnlockModule() noexcept { InterlockedDecrement(&g_lockCount); }
LONG ModuleLockCount() noexcept { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

ModuleLockGuard::ModuleLockGuard() noexcept { EnterCriticalSection(&g_moduleLock); }
ModuleLockGuard::~ModuleLockGuard() { LeaveCriticalSection(&g_moduleLock); }

}  // namespace varnel::com

using namespace varnel::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_instance = instance;
            InitializeCriticalSection(&g_moduleLock);
            DisableThreadLibraryCalls(instance);
            break;
        case DLL_PROCESS_DETACH:
            // At process exit (reserved set) the other libraries may be gone
            // already; only an unload by FreeLibrary releases what is cached.
            if (reserved == nullptr) {
                ReleaseKeysTypeInfo();
                ReleaseKeysClassObject();
                DeleteCriticalSection(&g_moduleLock);
            }
            break;
        default:
            break;
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(classId, CLSID_Keys)) return CLASS_E_CLASSNOTAVAILABLE;
    return GetKeysClassObject(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllRegisterServer() { return RegisterServer(); }

extern "C" HRESULT WINAPI DllUnregisterServer() { return UnregisterServer(); }
