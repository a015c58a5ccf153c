#include "com/registrar.hpp"

#include <string>
#include <string_view>

#include "com/convert.hpp"
#include "com/server.hpp"

namespace varnel::com {
namespace {

// Placeholders in the table below.
constexpr std::string_view kModulePlaceholder = "%MODULE%";
constexpr std::string_view kClassPlaceholder = "%CLSID%";
constexpr std::string_view kLibraryPlaceholder = "%LIBID%";

// One value to write: the key (under HKEY_CLASSES_ROOT), the value's name
// (null: the default value) and its text (null: the key alone).
struct RegistryValue {
    const char* key;
    const char* name;
    const char* text;
};

// The registration, in the order it is written.
constexpr RegistryValue kRegistration[] = {
    {"Halvard.Keys.1", nullptr, kClassDescription},
    {"Halvard.Keys.1\\CLSID", nullptr, "%CLSID%"},
    {"Halvard.Keys", nullptr, kClassDescription},
    {"Halvard.Keys\\CLSID", nullptr, "%CLSID%"},
    {"Halvard.Keys\\CurVer", nullptr, kProgId},
    {"CLSID\\%CLSID%", nullptr, kClassDescription},
    {"CLSID\\%CLSID%\\ProgID", nullptr, kProgId},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, kVersionIndependentProgId},
    {"CLSID\\%CLSID%\\Programmable", nullptr, nullptr},
    {"CLSID\\%CLSID%\\InprocServer32", nullptr, "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\TypeLib", nullptr, "%LIBID%"},
};

// Keys removed with everything below them before they are written again.
constexpr const char* kRewritten[] = {"CLSID\\%CLSID%", "CLSID\\%CLSID%\\Programmable"};

// Keys removed at unregistration, with everything below them. HKCR\CLSID
// itself is never removed.
constexpr const char* kRemoved[] = {"Halvard.Keys.1", "Halvard.Keys", "CLSID\\%CLSID%"};

constexpr std::size_t kGuidTextSize = 39;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and NUL

std::string GuidText(REFGUID guid) {
    OLECHAR wide[kGuidTextSize] = {};
    if (StringFromGUID2(guid, wide, static_cast<int>(kGuidTextSize)) == 0) return {};
    std::string text;
    for (const OLECHAR* c = wide; *c != 0; ++c) text.push_back(static_cast<char>(*c));
    return text;
}

// The DLL's full (long) path in the ANSI code page.
std::string ModulePath() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(ModuleInstance(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    char longPath[MAX_PATH] = {};
    const DWORD longLength = GetLongPathNameA(path, longPath, MAX_PATH);
    if (longLength == 0 || longLength >= MAX_PATH) return std::string(path, length);
    return std::string(longPath, longLength);
}

struct Substitutions {
    std::string module;
    std::string classId;
    std::string libraryId;
};

void ReplaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string Expand(const char* pattern, const Substitutions& with) {
    std::string text(pattern);
    ReplaceAll(text, kModulePlaceholder, with.module);
    ReplaceAll(text, kClassPlaceholder, with.classId);
    ReplaceAll(text, kLibraryPlaceholder, with.libraryId);
    return text;
}

Substitutions CurrentSubstitutions() {
    return {ModulePath(), GuidText(CLSID_Keys), GuidText(LIBID_HLVSSHKeyLib)};
}

// Deletes `name` under `parent` and everything below it; a missing key is
// no failure.
LONG DeleteTree(HKEY parent, const std::string& name) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    DWORD subkeys = 0;
    DWORD longest = 0;
    rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
    std::string child(static_cast<std::size_t>(longest) + 1, '\0');
    // Always enumerate index 0: each pass removes the key found there.
    while (rc == ERROR_SUCCESS) {
        DWORD size = static_cast<DWORD>(child.size());
        rc = RegEnumKeyExA(key, 0, child.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            rc = ERROR_SUCCESS;
            break;
        }
        if (rc == ERROR_MORE_DATA) {
            child.resize(child.size() * 2);
            rc = ERROR_SUCCESS;
            continue;
        }
        if (rc == ERROR_SUCCESS) rc = DeleteTree(key, std::string(child.data(), size));
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteKeyA(parent, name.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

LONG WriteValue(const RegistryValue& entry, const Substitutions& with) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, Expand(entry.key, with).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (entry.text != nullptr) {
        const std::string text = Expand(entry.text, with);
        rc = RegSetValueExA(key, entry.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    return rc;
}

std::u16string WidePath(const std::string& path) { return WideFromAnsiText(path); }

// A PE DLL is read as a data file by LoadTypeLib, loaded or not. A Winelib
// DLL is an ELF file whose resources Wine reads only from the loaded module:
// registered as the library's file, it would serve no process that has not
// created an object yet (LoadRegTypeLib fails with TYPE_E_CANTLOADLIBRARY).
// There the ".tlb" file beside it is registered, when it is there.
#ifdef __WINE__
constexpr bool kTlbFileFirst = true;
#else
constexpr bool kTlbFileFirst = false;
#endif

std::u16string TlbPathBeside(const std::string& modulePath) {
    std::string tlbPath = modulePath;
    const auto dot = tlbPath.find_last_of('.');
    const auto slash = tlbPath.find_last_of("\\/");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) tlbPath.erase(dot);
    tlbPath += ".tlb";
    return WidePath(tlbPath);
}

// The type library from the DLL's own resource or from the ".tlb" file
// beside it, in the order above; `loadedFrom` receives the path it came
// from. A failure reports the module's HRESULT.
HRESULT LoadOwnTypeLib(const std::string& modulePath, ITypeLib** library, std::u16string& loadedFrom) {
    const std::u16string module = WidePath(modulePath);
    const std::u16string tlb = TlbPathBeside(modulePath);
    const std::u16string* const order[] = {kTlbFileFirst ? &tlb : &module, kTlbFileFirst ? &module : &tlb};
    HRESULT moduleHr = E_FAIL;
    for (const std::u16string* path : order) {
        const HRESULT hr = LoadTypeLib(reinterpret_cast<LPCOLESTR>(path->c_str()), library);
        if (SUCCEEDED(hr)) {
            loadedFrom = *path;
            return hr;
        }
        if (path == &module) moduleHr = hr;
    }
    return moduleHr;
}

std::u16string DirectoryOf(const std::u16string& path) {
    const auto slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

HRESULT RegisterOwnTypeLib(const std::string& modulePath) {
    ITypeLib* library = nullptr;
    std::u16string path;
    HRESULT hr = LoadOwnTypeLib(modulePath, &library, path);
    if (FAILED(hr)) return hr;
    std::u16string helpDirectory = DirectoryOf(path);
    hr = RegisterTypeLib(library, reinterpret_cast<LPOLESTR>(path.data()),
                         helpDirectory.empty() ? nullptr : reinterpret_cast<LPOLESTR>(helpDirectory.data()));
    library->Release();
    return hr;
}

using UnRegisterTypeLibFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// UnRegisterTypeLib is looked up when it is needed, and skipped where the
// system does not offer it.
void UnregisterOwnTypeLib(const std::string& modulePath) {
    HMODULE oleaut = LoadLibraryA("oleaut32.dll");
    if (oleaut == nullptr) return;
    const auto unregister = reinterpret_cast<UnRegisterTypeLibFunction>(
        reinterpret_cast<void*>(GetProcAddress(oleaut, "UnRegisterTypeLib")));
    ITypeLib* library = nullptr;
    std::u16string path;
    if (unregister != nullptr && SUCCEEDED(LoadOwnTypeLib(modulePath, &library, path))) {
        TLIBATTR* attr = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attr))) {
            unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
            library->ReleaseTLibAttr(attr);
        }
        library->Release();
    }
    FreeLibrary(oleaut);
}

}  // namespace

HRESULT RegisterServer() noexcept {
    try {
        const Substitutions with = CurrentSubstitutions();
        if (with.module.empty()) return HRESULT_FROM_WIN32(GetLastError());
        for (const char* key : kRewritten) {
            const LONG rc = DeleteTree(HKEY_CLASSES_ROOT, Expand(key, with));
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        }
        for (const auto& entry : kRegistration) {
            const LONG rc = WriteValue(entry, with);
            if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        }
        return RegisterOwnTypeLib(with.module);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterServer() noexcept {
    try {
        const Substitutions with = CurrentSubstitutions();
        for (const char* key : kRemoved) DeleteTree(HKEY_CLASSES_ROOT, Expand(key, with));
        if (!with.module.empty()) UnregisterOwnTypeLib(with.module);
    } catch (...) {
        // Removal is best effort; what could be removed is gone.
    }
    return S_OK;
}

}  // namespace varnel::com
