#include "com/type_info.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "com/convert.hpp"
#include "com/server.hpp"

namespace varnel::com {
namespace {

struct MemberName {
    std::u16string name;
    DISPID id;
};

// Filled once under the module's lock; read-only afterwards until detach.
struct TypeInfoCache {
    bool loaded = false;
    ITypeInfo* published = nullptr;  // what GetTypeInfo hands out
    ITypeInfo* methods = nullptr;    // the method table's description, for Invoke
    std::vector<MemberName> names;
};

TypeInfoCache& Cache() {
    static TypeInfoCache cache;
    return cache;
}

// The vtable interface behind a dual dispatch interface; the type
// information itself (with a reference added) for any other kind.
HRESULT MethodTableInfo(ITypeInfo* info, ITypeInfo** methods) {
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    info->ReleaseTypeAttr(attr);
    if (dual) {
        HREFTYPE ref = 0;
        hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
        if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, methods);
        if (SUCCEEDED(hr)) return hr;
    }
    info->AddRef();
    *methods = info;
    return S_OK;
}

// The names of the members of `info` with their DISPIDs, spelled as the
// library spells them.
std::vector<MemberName> MemberNames(ITypeInfo* info) {
    std::vector<MemberName> names;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return names;
    const UINT count = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func))) continue;
        const DISPID id = func->memid;
        info->ReleaseFuncDesc(func);
        BSTR name = nullptr;
        if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) || name == nullptr) continue;
        std::u16string text(reinterpret_cast<const char16_t*>(name), SysStringLen(name));
        SysFreeString(name);
        bool known = false;
        for (const auto& entry : names) known = known || entry.name == text;
        if (!known) names.push_back({std::move(text), id});
    }
    return names;
}

// The registered library for the caller's locale. A caller that gives
// locale 0 (Wine's script engines do) finds no library registered for the
// library's own locale 1033, so that one is asked for next; a failure
// reports the first lookup's HRESULT.
HRESULT LoadRegisteredLibrary(LCID locale, ITypeLib** library) {
    const HRESULT hr = LoadRegTypeLib(LIBID_HLVSSHKeyLib, kTypeLibMajor, kTypeLibMinor, locale, library);
    if (SUCCEEDED(hr) || locale == kTypeLibLocale) return hr;
    if (SUCCEEDED(LoadRegTypeLib(LIBID_HLVSSHKeyLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, library)))
        return S_OK;
    return hr;
}

HRESULT Load(LCID locale, TypeInfoCache& cache) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadRegisteredLibrary(locale, &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* published = nullptr;
    hr = library->GetTypeInfoOfGuid(IID_IKeys2, &published);
    library->Release();
    if (FAILED(hr)) return hr;
    ITypeInfo* methods = nullptr;
    hr = MethodTableInfo(published, &methods);
    if (FAILED(hr)) {
        published->Release();
        return hr;
    }
    try {
        cache.names = MemberNames(published);
    } catch (...) {
        cache.names.clear();  // the type information's own lookup still answers
    }
    cache.published = published;
    cache.methods = methods;
    cache.loaded = true;
    return S_OK;
}

// Both descriptions, loaded at the first need. Not loaded again once
// loaded; a failed load is tried again at the next call.
HRESULT Cached(LCID locale, ITypeInfo** published, ITypeInfo** methods) {
    TypeInfoCache& cache = Cache();
    ModuleLockGuard lock;
    if (!cache.loaded) {
        const HRESULT hr = Load(locale, cache);
        if (FAILED(hr)) return hr;
    }
    if (published != nullptr) *published = cache.published;
    if (methods != nullptr) *methods = cache.methods;
    return S_OK;
}

bool CachedId(const OLECHAR* name, DISPID& id) {
    if (name == nullptr) return false;
    const std::u16string_view wanted(reinterpret_cast<const char16_t*>(name));
    for (const auto& entry : Cache().names) {
        if (entry.name == wanted) {
            id = entry.id;
            return true;
        }
    }
    return false;
}

// The byte array an argument carries by value or through a VARIANT reference
// (a VBScript variable); null for any other argument.
const VARIANT* ByteArrayArgument(const VARIANT& argument) {
    const VARIANT& value = LookThrough(argument);
    return V_VT(&value) == (VT_ARRAY | VT_UI1) ? &value : nullptr;
}

// Byte-array arguments handed to the type information as copies of their
// own. Wine's type information refuses an array behind a VARIANT reference
// for the in-out SAFEARRAY parameter of PrivateKeyData, and for one passed
// by value it clears the caller's VARIANT and writes a new array into it,
// which would free an array that a script variable still holds. The caller's
// arguments are never touched; the copies are released after the call.
class ArgumentCopies {
public:
    explicit ArgumentCopies(const DISPPARAMS& params)
        : arguments_(params.rgvarg, params.rgvarg + params.cArgs) {
        for (auto& argument : arguments_) {
            const VARIANT* array = ByteArrayArgument(argument);
            if (array == nullptr) continue;
            VARIANT copy;
            VariantInit(&copy);
            if (FAILED(VariantCopy(&copy, const_cast<VARIANT*>(array)))) {
                failed_ = true;
                continue;
            }
            argument = copy;
            owned_.push_back(&argument - arguments_.data());
        }
        params_ = params;
        params_.rgvarg = arguments_.data();
    }
    ~ArgumentCopies() {
        for (const auto index : owned_) VariantClear(&arguments_[static_cast<std::size_t>(index)]);
    }
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;

    bool Failed() const noexcept { return failed_; }
    DISPPARAMS* Params() noexcept { return &params_; }

private:
    std::vector<VARIANT> arguments_;
    std::vector<std::ptrdiff_t> owned_;
    DISPPARAMS params_ = {};
    bool failed_ = false;
};

bool HasByteArrayArgument(const DISPPARAMS& params) {
    for (UINT i = 0; i < params.cArgs; ++i)
        if (ByteArrayArgument(params.rgvarg[i]) != nullptr) return true;
    return false;
}

}  // namespace

HRESULT KeysTypeInfo(LCID locale, ITypeInfo** borrowed) { return Cached(locale, borrowed, nullptr); }

HRESULT KeysIdsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* ids) {
    ITypeInfo* methods = nullptr;
    const HRESULT hr = Cached(locale, nullptr, &methods);
    if (FAILED(hr)) return hr;
    if (count == 1 && names != nullptr && ids != nullptr && CachedId(names[0], ids[0])) return S_OK;
    return methods->GetIDsOfNames(names, count, ids);
}

HRESULT KeysInvoke(IKeys2* object, DISPID member, LCID locale, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    ITypeInfo* methods = nullptr;
    const HRESULT hr = Cached(locale, nullptr, &methods);
    if (FAILED(hr)) return hr;
    if (params == nullptr || params->cArgs == 0 || params->rgvarg == nullptr)
        return methods->Invoke(object, member, flags, params, result, exception, argumentError);

    if (!HasByteArrayArgument(*params))
        return methods->Invoke(object, member, flags, params, result, exception, argumentError);
    ArgumentCopies copies(*params);
    if (copies.Failed()) return E_OUTOFMEMORY;
    return methods->Invoke(object, member, flags, copies.Params(), result, exception, argumentError);
}

void ReleaseKeysTypeInfo() noexcept {
    TypeInfoCache& cache = Cache();
    if (cache.methods != nullptr) cache.methods->Release();
    if (cache.published != nullptr) cache.published->Release();
    cache.methods = nullptr;
    cache.published = nullptr;
    cache.names.clear();
    cache.loaded = false;
}

}  // namespace varnel::com
