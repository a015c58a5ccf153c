// An automation client of its own for what scripts cannot reach: byte
// arrays through IDispatch::Invoke, the module's unload rule, LockServer,
// aggregation, QueryInterface, error information, the type library's
// contents and the registry before and after (un)registration.
//
//   wine client_test.exe <varnel.dll, Windows path> <fixtures dir, Windows path>
//
// Prints "PASS name" or "FAIL name: detail" per check and "END <checks>";
// exits 1 when a check failed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/win.hpp"

namespace {

int g_checks = 0;
int g_failures = 0;

void Check(const std::string& name, bool ok, const std::string& detail = {}) {
    ++g_checks;
    if (!ok) ++g_failures;
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), ok ? "" : ": ", ok ? "" : detail.c_str());
}

std::string HexOf(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
    return text;
}

void CheckHr(const std::string& name, HRESULT actual, HRESULT expected) {
    Check(name, actual == expected, "got " + HexOf(actual) + ", expected " + HexOf(expected));
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(const OLECHAR* text, UINT length) {
    std::string out;
    for (UINT i = 0; i < length; ++i) out.push_back(static_cast<char>(text[i]));
    return out;
}

// A binary string's bytes, back through the ANSI code page.
std::string AnsiOf(BSTR text) {
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return {};
    std::string out(static_cast<std::size_t>(length) * 2, '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), static_cast<int>(out.size()),
                                            nullptr, nullptr);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string Narrow(BSTR text) { return text == nullptr ? std::string() : Narrow(text, SysStringLen(text)); }

// Owns a BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::string& text) {
        const std::u16string wide = Wide(text);
        value_ =
            SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }
    BSTR* Out() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::string Text() const { return Narrow(value_); }

private:
    BSTR value_ = nullptr;
};

// Owns a VARIANT.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

VARIANT Int(LONG value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

template <class T>
void Release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

std::vector<unsigned char> Base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) break;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string HexBytes(const std::vector<unsigned char>& bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string ReadFirstLine(const std::string& windowsPath) {
    HANDLE file =
        CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[4096];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    std::string text(buffer, read);
    return text.substr(0, text.find_first_of("\r\n"));
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    words.push_back(word);
    return words;
}

// "1024 MD5:22:76:..." -> bytes; "1024 SHA1:<base64>" -> bytes
std::vector<unsigned char> DigestOf(const std::string& path) {
    const auto words = Words(ReadFirstLine(path));
    if (words.size() < 2) return {};
    std::string digest = words[1].substr(words[1].find(':') + 1);
    if (words[1].rfind("MD5:", 0) != 0) return Base64Decode(digest);
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < digest.size(); i += 3)
        out.push_back(static_cast<unsigned char>(std::stoi(digest.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<unsigned char> ArrayBytes(SAFEARRAY* array, LONG& lower) {
    std::vector<unsigned char> out;
    LONG upper = -1;
    lower = -99;
    if (array == nullptr || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return out;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.assign(bytes, bytes + (upper - lower + 1));
    SafeArrayUnaccessData(array);
    return out;
}

// ---- registry ----

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string ValueOf(const std::string& path, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<no value>";
    return type == REG_SZ ? std::string(data) : "<not REG_SZ>";
}

std::string GuidText(REFGUID guid) {
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Narrow(text, static_cast<UINT>(std::char_traits<OLECHAR>::length(text)));
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

void CheckRegistered(const std::string& stage, const std::string& dllPath) {
    const std::string clsid = GuidText(CLSID_Keys);
    const std::string classKey = "CLSID\\" + clsid;
    struct Expected {
        std::string key;
        const char* name;
        std::string value;
    };
    const Expected expected[] = {
        {"Halvard.Keys.1", nullptr, "Keys Class"},
        {"Halvard.Keys.1\\CLSID", nullptr, clsid},
        {"Halvard.Keys", nullptr, "Keys Class"},
        {"Halvard.Keys\\CLSID", nullptr, clsid},
        {"Halvard.Keys\\CurVer", nullptr, "Halvard.Keys.1"},
        {classKey, nullptr, "Keys Class"},
        {classKey + "\\ProgID", nullptr, "Halvard.Keys.1"},
        {classKey + "\\VersionIndependentProgID", nullptr, "Halvard.Keys"},
        {classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {classKey + "\\TypeLib", nullptr, GuidText(LIBID_HLVSSHKeyLib)},
    };
    for (const auto& e : expected) {
        const std::string actual = ValueOf(e.key, e.name);
        Check(stage + ": HKCR\\" + e.key + (e.name ? std::string(" ") + e.name : std::string()),
              actual == e.value, "got '" + actual + "', expected '" + e.value + "'");
    }
    Check(stage + ": Programmable", KeyExists(classKey + "\\Programmable"));
    const std::string server = ValueOf(classKey + "\\InprocServer32");
    Check(stage + ": InprocServer32 is the DLL's path", SameText(server, dllPath), "got '" + server + "'");
    CLSID resolved = {};
    const HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(u"Halvard.Keys"), &resolved);
    Check(stage + ": Halvard.Keys resolves to the class id",
          SUCCEEDED(hr) && IsEqualCLSID(resolved, CLSID_Keys), HexOf(hr));
    // The library is registered for its locale 1033 with the DLL as its file;
    // a Winelib DLL, which Wine reads resources from only once it is loaded,
    // with the .tlb file beside it.
    const std::string libraryKey = "TypeLib\\" + GuidText(LIBID_HLVSSHKeyLib) + "\\1.1";
    const std::string libraryFile = ValueOf(libraryKey + "\\409\\win64");
#ifdef __WINE__
    const std::string expectedFile = dllPath.substr(0, dllPath.find_last_of('.')) + ".tlb";
#else
    const std::string& expectedFile = dllPath;
#endif
    Check(stage + ": type library file is the DLL's", SameText(libraryFile, expectedFile),
          "got '" + libraryFile + "'");
    const std::string helpDirectory = ValueOf(libraryKey + "\\HELPDIR");
    Check(stage + ": help directory is the DLL's",
          SameText(helpDirectory, dllPath.substr(0, dllPath.find_last_of('\\'))),
          "got '" + helpDirectory + "'");
}

void CheckUnregistered(const std::string& stage) {
    const std::string classKey = "CLSID\\" + GuidText(CLSID_Keys);
    for (const std::string key : {"Halvard.Keys.1", "Halvard.Keys", classKey.c_str()})
        Check(stage + ": HKCR\\" + key + " removed", !KeyExists(key));
    Check(stage + ": HKCR\\CLSID stays", KeyExists("CLSID"));
    Check(stage + ": type library unregistered", !KeyExists("TypeLib\\" + GuidText(LIBID_HLVSSHKeyLib)));
}

// ---- the DLL's exports ----

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using PlainFunction = HRESULT(WINAPI*)();

struct Server {
    GetClassObjectFunction getClassObject = nullptr;
    PlainFunction canUnloadNow = nullptr;
    PlainFunction registerServer = nullptr;
    PlainFunction unregisterServer = nullptr;
};

IKeys* NewKeys(const Server& server) {
    IClassFactory* factory = nullptr;
    IKeys* keys = nullptr;
    if (SUCCEEDED(server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_IKeys, reinterpret_cast<void**>(&keys));
        factory->Release();
    }
    return keys;
}

void CheckUnloadRule(const Server& server) {
    CheckHr("DllCanUnloadNow with nothing alive", server.canUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    CheckHr("DllGetClassObject",
            server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (factory == nullptr) return;
    CheckHr("DllCanUnloadNow while the class object is held", server.canUnloadNow(), S_FALSE);
    IKeys* keys = nullptr;
    CheckHr("CreateInstance IKeys",
            factory->CreateInstance(nullptr, IID_IKeys, reinterpret_cast<void**>(&keys)), S_OK);
    Release(factory);
    CheckHr("DllCanUnloadNow with an object alive", server.canUnloadNow(), S_FALSE);
    Release(keys);
    CheckHr("DllCanUnloadNow after the object is released", server.canUnloadNow(), S_OK);

    server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    CheckHr("LockServer(TRUE)", factory->LockServer(TRUE), S_OK);
    Release(factory);
    CheckHr("DllCanUnloadNow under LockServer(TRUE)", server.canUnloadNow(), S_FALSE);
    server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    CheckHr("LockServer(FALSE)", factory->LockServer(FALSE), S_OK);
    Release(factory);
    CheckHr("DllCanUnloadNow after LockServer(FALSE)", server.canUnloadNow(), S_OK);

    void* out = reinterpret_cast<void*>(1);
    CheckHr("DllGetClassObject for another class", server.getClassObject(IID_IKeys, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
    Check("DllGetClassObject clears the out pointer", out == nullptr);
    CheckHr("DllGetClassObject without an out pointer",
            server.getClassObject(CLSID_Keys, IID_IClassFactory, nullptr), E_POINTER);
    server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    CheckHr("CreateInstance without an out pointer", factory->CreateInstance(nullptr, IID_IKeys, nullptr),
            E_POINTER);
    Release(factory);
}

// An outer object that aggregates a Keys object and counts its own references.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    ULONG references = 1;
    IUnknown* inner = nullptr;
};

void CheckAggregation(const Server& server) {
    IClassFactory* factory = nullptr;
    server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    Outer outer;
    CheckHr("aggregated CreateInstance for IUnknown",
            factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    IKeys* keys = nullptr;
    void* out = reinterpret_cast<void*>(1);
    CheckHr("aggregated CreateInstance for IKeys", factory->CreateInstance(&outer, IID_IKeys, &out),
            CLASS_E_NOAGGREGATION);
    Check("refused aggregation clears the out pointer", out == nullptr);
    Release(factory);
    if (outer.inner == nullptr) return;
    const ULONG before = outer.references;
    CheckHr("inner QueryInterface IKeys",
            outer.inner->QueryInterface(IID_IKeys, reinterpret_cast<void**>(&keys)), S_OK);
    Check("IKeys of an aggregated object counts on the outer object", outer.references == before + 1);
    IUnknown* identity = nullptr;
    keys->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    Check("IUnknown of an aggregated object is the outer one", identity == &outer);
    Release(identity);
    Bstr version;
    CheckHr("aggregated object works", keys->get_Version(version.Out()), S_OK);
    Release(keys);
    Check("the outer count is back", outer.references == before);
    const ULONG left = outer.inner->Release();
    Check("inner IUnknown released", left == 0);
    outer.inner = nullptr;
    CheckHr("DllCanUnloadNow after the aggregate is gone", server.canUnloadNow(), S_OK);
}

void CheckInterfaces(IKeys* keys) {
    struct Case {
        const char* name;
        REFIID iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},          {"IKeys", IID_IKeys, S_OK},
        {"IDispatch", IID_IDispatch, S_OK},        {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK},
        {"IPersist", IID_IPersist, E_NOINTERFACE}, {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        CheckHr(std::string("QueryInterface ") + c.name,
                keys->QueryInterface(c.iid, reinterpret_cast<void**>(&p)), c.expected);
        if (c.expected != S_OK)
            Check(std::string("QueryInterface ") + c.name + " clears the out pointer", p == nullptr);
        if (SUCCEEDED(c.expected) && p != nullptr) p->Release();
    }
    IDispatch* dispatch = nullptr;
    keys->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    Check("IDispatch is the IKeys pointer", dispatch == static_cast<IDispatch*>(keys));
    Release(dispatch);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ISupportErrorInfo* support = nullptr;
    keys->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    keys->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    if (support != nullptr) {
        support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        CheckHr("InterfaceSupportsErrorInfo IKeys", support->InterfaceSupportsErrorInfo(IID_IKeys), S_OK);
        CheckHr("InterfaceSupportsErrorInfo IDispatch", support->InterfaceSupportsErrorInfo(IID_IDispatch),
                S_FALSE);
    }
    Check("one IUnknown for every interface", a != nullptr && a == b);
    Release(a);
    Release(b);
    Release(support);
}

// The thread's error information, fetched (and so cleared).
struct ErrorInfoFields {
    bool present = false;
    GUID guid = {};
    std::string source;
    std::string description;
};

ErrorInfoFields FetchErrorInfo() {
    ErrorInfoFields fields;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return fields;
    fields.present = true;
    info->GetGUID(&fields.guid);
    Bstr source, description;
    info->GetSource(source.Out());
    info->GetDescription(description.Out());
    fields.source = source.Text();
    fields.description = description.Text();
    info->Release();
    return fields;
}

void CheckFailure(const std::string& name, HRESULT hr, HRESULT expected, const std::string& description,
                  const std::string& source) {
    CheckHr(name, hr, expected);
    const ErrorInfoFields info = FetchErrorInfo();
    Check(name + ": error information",
          info.present && IsEqualGUID(info.guid, CLSID_Keys) && info.description == description &&
              info.source == source,
          "present " + std::to_string(info.present) + " '" + info.description + "' source '" + info.source +
              "'");
}

void CheckVtable(IKeys* keys, const std::string& fixtures) {
    short bits = 0;
    CheckFailure("BitCount(5) through the vtable", keys->get_BitCount(static_cast<SSHKeyTypes>(5), &bits),
                 static_cast<HRESULT>(0x800A7532), "Invalid key type.", "Halvard.Keys.1");
    Bstr empty("");
    CheckFailure("Load of an empty text", keys->Load(empty.get(), Missing()),
                 static_cast<HRESULT>(0x800A7535), "Failed to open key file.", "Halvard.Keys.1");
    SetErrorInfo(0, nullptr);
    Bstr ppk(fixtures + "putty\\rsa.ppk");
    CheckHr("Load of a PuTTY file returns S_FALSE", keys->Load(ppk.get(), Missing()), S_FALSE);
    Check("a successful Load publishes no error information", !FetchErrorInfo().present);
    CheckHr("BitCount", keys->get_BitCount(RSAkey, &bits), S_OK);
    Check("BitCount of the PuTTY key", bits == 1024, std::to_string(bits));

    VARIANT i2;
    VariantInit(&i2);
    V_VT(&i2) = VT_I2;
    V_I2(&i2) = 512;
    CheckHr("Generate DSA 512 through the vtable", keys->Generate(DSAkey, i2), S_OK);
    CheckHr("BitCount DSA", keys->get_BitCount(DSAkey, &bits), S_OK);
    Check("BitCount DSA is 512", bits == 512, std::to_string(bits));
    // The key types after RSA and DSA, through the same KeyType argument.
    V_I2(&i2) = 384;
    CheckHr("Generate ECDSA 384 through the vtable", keys->Generate(ECDSAkey, i2), S_OK);
    CheckHr("BitCount ECDSA", keys->get_BitCount(ECDSAkey, &bits), S_OK);
    Check("BitCount ECDSA is 384", bits == 384, std::to_string(bits));
    Bstr ed25519(fixtures + "ec\\ed25519_pkcs8.pem");
    CheckHr("Load of an Ed25519 key", keys->Load(ed25519.get(), Missing()), S_OK);
    Bstr edLine;
    CheckHr("PublicKeyOpenSSH of Ed25519", keys->get_PublicKeyOpenSSH(Ed25519key, edLine.Out()), S_OK);
    const auto edWords = Words(ReadFirstLine(fixtures + "ec\\ed25519.pub"));
    Check("PublicKeyOpenSSH of Ed25519 as ssh-keygen",
          edWords.size() >= 2 && edLine.Text() == edWords[0] + " " + edWords[1], edLine.Text());
    CheckHr("BitCount Ed25519", keys->get_BitCount(Ed25519key, &bits), S_OK);
    Check("BitCount Ed25519 is 256", bits == 256, std::to_string(bits));
    CheckFailure("BitCount(4) through the vtable", keys->get_BitCount(static_cast<SSHKeyTypes>(4), &bits),
                 static_cast<HRESULT>(0x800A7532), "Invalid key type.", "Halvard.Keys.1");
    SAFEARRAY* none = nullptr;
    CheckHr("PrivateKeyData put without an array", keys->put_PrivateKeyData(RSAkey, &none), E_FAIL);
    CheckHr("PrivateKeyData put with a null reference", keys->put_PrivateKeyData(RSAkey, nullptr), E_FAIL);
    Bstr text;
    CheckHr("PublicKeyOpenSSH", keys->get_PublicKeyOpenSSH(RSAkey, text.Out()), S_OK);
    const auto words = Words(ReadFirstLine(fixtures + "putty\\rsa.pub"));
    Check("PublicKeyOpenSSH as puttygen", words.size() >= 2 && text.Text() == words[0] + " " + words[1],
          text.Text());
    CheckHr("PublicKey", keys->get_PublicKey(RSAkey, text.Out()), S_OK);
    const auto blob = words.size() >= 2 ? Base64Decode(words[1]) : std::vector<unsigned char>{};
    Check("PublicKey keeps every byte, U+0000 included",
          AnsiOf(text.get()) == std::string(blob.begin(), blob.end()),
          std::to_string(SysStringLen(text.get())) + " characters");
    // Password: a string or a reference to a string; a number is none.
    Bstr pem(fixtures + "openssl\\rsa_trad_des3.pem");
    Bstr passPhrase(ReadFirstLine(fixtures + "openssl\\PASS"));
    BSTR held = passPhrase.get();
    VARIANT byReference;
    VariantInit(&byReference);
    V_VT(&byReference) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&byReference) = &held;
    CheckHr("Load of a PEM file with Password by reference returns S_OK", keys->Load(pem.get(), byReference),
            S_OK);
    VARIANT byValue;
    VariantInit(&byValue);
    V_VT(&byValue) = VT_BSTR;
    V_BSTR(&byValue) = passPhrase.get();
    CheckHr("Load of a PEM file with Password as a string", keys->Load(pem.get(), byValue), S_OK);
    CheckFailure("Load of a PEM file with Password as a number", keys->Load(pem.get(), Int(1234)),
                 static_cast<HRESULT>(0x800A7536), "Failed to import key from file.", "Halvard.Keys.1");
    CheckHr("Load of the PuTTY file again", keys->Load(ppk.get(), Missing()), S_FALSE);
}

// ---- IDispatch ----

DISPID IdOf(IDispatch* dispatch, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
    if (FAILED(dispatch->GetIDsOfNames(IID_NULL, names, 1, 1033, &id))) return DISPID_UNKNOWN;
    return id;
}

// A property get with the arguments given last to first, as Invoke takes them.
HRESULT Get(IDispatch* dispatch, DISPID id, std::vector<VARIANT> args, VARIANT* result,
            EXCEPINFO* exception = nullptr) {
    DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO ignored = {};
    UINT argError = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, 1033, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params,
                                        result, exception != nullptr ? exception : &ignored, &argError);
    if (exception == nullptr) {
        SysFreeString(ignored.bstrSource);
        SysFreeString(ignored.bstrDescription);
        SysFreeString(ignored.bstrHelpFile);
    }
    return hr;
}

HRESULT Put(IDispatch* dispatch, DISPID id, VARIANT keyType, VARIANT value) {
    VARIANT args[] = {value, keyType};
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {args, &named, 2, 1};
    EXCEPINFO exception = {};
    UINT argError = 0;
    const HRESULT hr =
        dispatch->Invoke(id, IID_NULL, 1033, DISPATCH_PROPERTYPUT, &params, nullptr, &exception, &argError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

void CheckNames(IDispatch* dispatch) {
    struct Case {
        const char16_t* name;
        DISPID expected;
    };
    const Case cases[] = {
        {u"FingerPrint", 1},
        {u"FINGERPRINT", 1},
        {u"BitCount", 2},
        {u"FingerPrintData", 3},
        {u"Generate", 4},
        {u"Load", 5},
        {u"Save", 6},
        {u"PrivateKey", 7},
        {u"PublicKey", 8},
        {u"PublicKeyOpenSSH", 9},
        {u"PublicKeySSH", 10},
        {u"PublicKeyRSA1", 11},
        {u"PrivateKeyData", 12},
        {u"publickeydata", 13},
        {u"Version", 14},
        {u"BubbleBabble", 15},
        {u"PublicKeyLoad", 16},
        {u"PublicKeySave", 17},
        {u"ToXmlString", 18},
        {u"fromxmlstring", 19},
    };
    for (const auto& c : cases) {
        const std::u16string name(c.name);
        const DISPID id = IdOf(dispatch, c.name);
        Check("GetIDsOfNames " + std::string(name.begin(), name.end()), id == c.expected, std::to_string(id));
    }
    DISPID id = 0;
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"NoSuchMember"))};
    CheckHr("GetIDsOfNames of an unknown name", dispatch->GetIDsOfNames(IID_NULL, unknown, 1, 1033, &id),
            DISP_E_UNKNOWNNAME);
    UINT count = 0;
    dispatch->GetTypeInfoCount(&count);
    Check("GetTypeInfoCount is 1", count == 1);
    ITypeInfo* info = nullptr;
    CheckHr("GetTypeInfo", dispatch->GetTypeInfo(0, 1033, &info), S_OK);
    Release(info);
    CheckHr("GetTypeInfo without an out pointer", dispatch->GetTypeInfo(0, 1033, nullptr), E_POINTER);
}

void CheckByteArrays(IDispatch* dispatch, IDispatch* other, const std::string& fixtures) {
    const auto words = Words(ReadFirstLine(fixtures + "putty\\rsa.pub"));
    const auto publicBlob = words.size() >= 2 ? Base64Decode(words[1]) : std::vector<unsigned char>{};
    LONG lower = 0;
    {
        Variant result;
        CheckHr("Invoke PublicKeyData", Get(dispatch, 13, {Int(RSAkey)}, &result.v), S_OK);
        Check("PublicKeyData is a byte array", V_VT(&result.v) == (VT_ARRAY | VT_UI1),
              std::to_string(V_VT(&result.v)));
        const auto bytes = V_VT(&result.v) == (VT_ARRAY | VT_UI1) ? ArrayBytes(V_ARRAY(&result.v), lower)
                                                                  : std::vector<unsigned char>{};
        Check("PublicKeyData lower bound 1", lower == 1, std::to_string(lower));
        Check("PublicKeyData bytes are the blob puttygen wrote", bytes == publicBlob, HexBytes(bytes));
    }
    struct DigestCase {
        const char* name;
        VARIANT digestType;
        const char* file;
    };
    const DigestCase digests[] = {
        {"FingerPrintData MD5 (DigestType left out)", Missing(), "putty\\rsa.md5"},
        {"FingerPrintData SHA-1", Int(1), "putty\\rsa.sha1"},
    };
    for (const auto& d : digests) {
        Variant result;
        CheckHr(std::string("Invoke ") + d.name, Get(dispatch, 3, {d.digestType, Int(RSAkey)}, &result.v),
                S_OK);
        const bool isArray = V_VT(&result.v) == (VT_ARRAY | VT_UI1);
        const auto bytes = isArray ? ArrayBytes(V_ARRAY(&result.v), lower) : std::vector<unsigned char>{};
        Check(std::string(d.name) + " lower bound 0", isArray && lower == 0, std::to_string(lower));
        const auto expected = DigestOf(fixtures + d.file);
        Check(std::string(d.name) + " as ssh-keygen", !expected.empty() && bytes == expected,
              HexBytes(bytes));
    }
    Variant privateData;
    CheckHr("Invoke PrivateKeyData get", Get(dispatch, 12, {Int(RSAkey)}, &privateData.v), S_OK);
    const bool isArray = V_VT(&privateData.v) == (VT_ARRAY | VT_UI1);
    const auto privateBytes =
        isArray ? ArrayBytes(V_ARRAY(&privateData.v), lower) : std::vector<unsigned char>{};
    Check("PrivateKeyData lower bound 1", isArray && lower == 1, std::to_string(lower));
    const unsigned char rsaName[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a'};
    Check("PrivateKeyData starts with the type name",
          privateBytes.size() > sizeof rsaName &&
              std::memcmp(privateBytes.data(), rsaName, sizeof rsaName) == 0);
    if (!isArray) return;

    CheckHr("Invoke PrivateKeyData put", Put(other, 12, Int(RSAkey), privateData.v), S_OK);
    Check("the caller's array is left alone by a put",
          V_VT(&privateData.v) == (VT_ARRAY | VT_UI1) &&
              ArrayBytes(V_ARRAY(&privateData.v), lower) == privateBytes);
    Check("the caller's array is left alone by a put",
          V_VT(&privateData.v) == (VT_ARRAY | VT_UI1) &&
              ArrayBytes(V_ARRAY(&privateData.v), lower) == privateBytes);
    Variant copied;
    Get(other, 12, {Int(RSAkey)}, &copied.v);
    const auto copiedBytes = V_VT(&copied.v) == (VT_ARRAY | VT_UI1) ? ArrayBytes(V_ARRAY(&copied.v), lower)
                                                                    : std::vector<unsigned char>{};
    Check("PrivateKeyData put restores the key", copiedBytes == privateBytes);

    // As VBScript passes a variable: a reference to a VARIANT holding the array.
    VARIANT reference;
    VariantInit(&reference);
    V_VT(&reference) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&reference) = &privateData.v;
    CheckHr("Invoke PrivateKeyData put of an RSA blob as DSA through a VARIANT reference",
            Put(other, 12, Int(DSAkey), reference), DISP_E_EXCEPTION);
    Check("the caller's array is left alone", V_VT(&privateData.v) == (VT_ARRAY | VT_UI1) &&
                                                  ArrayBytes(V_ARRAY(&privateData.v), lower) == privateBytes);
    CheckHr("Invoke PrivateKeyData put of the same key through a reference",
            Put(other, 12, Int(RSAkey), reference), S_OK);
}

void CheckException(IDispatch* dispatch) {
    Variant result;
    EXCEPINFO exception = {};
    const HRESULT hr = Get(dispatch, 2, {Int(5)}, &result.v, &exception);
    CheckHr("late-bound BitCount(5)", hr, DISP_E_EXCEPTION);
    Check("EXCEPINFO scode", exception.scode == static_cast<SCODE>(0x800A7532), HexOf(exception.scode));
    Check("EXCEPINFO description", Narrow(exception.bstrDescription) == "Invalid key type.",
          Narrow(exception.bstrDescription));
    Check("EXCEPINFO source", Narrow(exception.bstrSource) == "Halvard.Keys.1", Narrow(exception.bstrSource));
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

// ---- the type library ----

struct MemberRow {
    const char16_t* name;
    DISPID id;
    INVOKEKIND kind;
    DWORD helpContext;
    const char* helpString;
    const char16_t* parameters;  // names, blank separated
    int optional;                // number of optional parameters
};

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

void CheckTypeLibrary() {
    ITypeLib* library = nullptr;
    // Asked for as a client compiled against version 1.0 asks for it.
    if (FAILED(LoadRegTypeLib(LIBID_HLVSSHKeyLib, 1, 0, 1033, &library))) {
        Check("type library loads", false);
        return;
    }
    TLIBATTR* attr = nullptr;
    library->GetLibAttr(&attr);
    Check("library version 1.1 for a request of 1.0", attr->wMajorVerNum == 1 && attr->wMinorVerNum == 1,
          std::to_string(attr->wMajorVerNum) + "." + std::to_string(attr->wMinorVerNum));
    Check("library locale 1033", attr->lcid == 1033, std::to_string(attr->lcid));
    library->ReleaseTLibAttr(attr);
    Bstr name, doc, helpFile;
    DWORD context = 0;
    library->GetDocumentation(-1, name.Out(), doc.Out(), &context, helpFile.Out());
    Check("library name", name.Text() == "HLVSSHKeyLib", name.Text());
    Check("library help string", doc.Text() == "Halvard! SSH Key Management Component", doc.Text());
    const std::string file = helpFile.Text();
    Check("library help file", file.size() >= 10 && file.substr(file.size() - 10) == "Varnel.chm", file);

    ITypeInfo* coclass = nullptr;
    library->GetTypeInfoOfGuid(CLSID_Keys, &coclass);
    if (coclass != nullptr) {
        coclass->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr);
        Check("coclass Keys", name.Text() == "Keys" && doc.Text() == "Keys Class",
              name.Text() + " " + doc.Text());
        HREFTYPE ref = 0;
        ITypeInfo* defaultInterface = nullptr;
        int flags = 0;
        coclass->GetImplTypeFlags(0, &flags);
        coclass->GetRefTypeOfImplType(0, &ref);
        coclass->GetRefTypeInfo(ref, &defaultInterface);
        TYPEATTR* ta = nullptr;
        if (defaultInterface != nullptr) defaultInterface->GetTypeAttr(&ta);
        Check("Keys implements IKeys2 as default",
              ta != nullptr && IsEqualIID(ta->guid, IID_IKeys2) && (flags & IMPLTYPEFLAG_FDEFAULT));
        if (ta != nullptr) defaultInterface->ReleaseTypeAttr(ta);
        Release(defaultInterface);
        Release(coclass);
    }

    ITypeInfo* keysInfo = nullptr;
    library->GetTypeInfoOfGuid(IID_IKeys, &keysInfo);
    ITypeInfo* methods = nullptr;
    if (keysInfo != nullptr) {
        TYPEATTR* ta = nullptr;
        keysInfo->GetTypeAttr(&ta);
        const WORD dispatchFlags = ta->wTypeFlags;
        keysInfo->ReleaseTypeAttr(ta);
        keysInfo->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr);
        Check("IKeys help string", doc.Text() == "IKeys Interface", doc.Text());
        HREFTYPE ref = 0;
        keysInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
        keysInfo->GetRefTypeInfo(ref, &methods);
        WORD interfaceFlags = 0;
        if (methods != nullptr && SUCCEEDED(methods->GetTypeAttr(&ta))) {
            interfaceFlags = ta->wTypeFlags;
            methods->ReleaseTypeAttr(ta);
        }
        // The dispatch side of a dual interface carries no oleautomation
        // flag of its own; the method table's side carries all three.
        const WORD wanted = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE;
        Check("IKeys is dual and dispatchable",
              (dispatchFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ==
                  (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
              HexOf(dispatchFlags));
        Check("IKeys is dual, oleautomation, nonextensible", (interfaceFlags & wanted) == wanted,
              HexOf(interfaceFlags));
    }
    const MemberRow rows[] = {
        {u"FingerPrint", 1, INVOKE_PROPERTYGET, 400,
         "Returns fingerprint of the private key, as string expression.", u"KeyType DigestType", 1},
        {u"BitCount", 2, INVOKE_PROPERTYGET, 401, "Determines number of bits in the key.", u"KeyType", 0},
        {u"FingerPrintData", 3, INVOKE_PROPERTYGET, 402,
         "Returns fingerprint of the private key, as byte array.", u"KeyType DigestType", 1},
        {u"Generate", 4, INVOKE_FUNC, 403, "Generate new pair of keys.", u"KeyType BitCount", 1},
        {u"Load", 5, INVOKE_FUNC, 404, "Loads key from the file.", u"Filename Password", 1},
        {u"Save", 6, INVOKE_FUNC, 405, "Saves key to the file.", u"KeyType Filename Password", 1},
        {u"PrivateKey", 7, INVOKE_PROPERTYGET, 406, "Holds private key.", u"KeyType", 0},
        {u"PrivateKey", 7, INVOKE_PROPERTYPUT, 406, "Holds private key.", u"KeyType", 0},
        {u"PublicKey", 8, INVOKE_PROPERTYGET, 407, "Returns public key.", u"KeyType", 0},
        {u"PublicKeyOpenSSH", 9, INVOKE_PROPERTYGET, 408, "Returns public key in OpenSSH format", u"KeyType",
         0},
        {u"PublicKeySSH", 10, INVOKE_PROPERTYGET, 409, "Returns public key in SSH format", u"KeyType", 0},
        {u"PublicKeyRSA1", 11, INVOKE_PROPERTYGET, 410, "Returns public key in SSH1 RSA format.", u"", 0},
        {u"PrivateKeyData", 12, INVOKE_PROPERTYGET, 411, "Holds private key - as byte array.", u"KeyType", 0},
        {u"PrivateKeyData", 12, INVOKE_PROPERTYPUT, 411, "Holds private key - as byte array.", u"KeyType", 0},
        {u"PublicKeyData", 13, INVOKE_PROPERTYGET, 412, "Returns public key  - as byte array.", u"KeyType",
         0},
        {u"Version", 14, INVOKE_PROPERTYGET, 413, "Holds version information.", u"", 0},
        {u"BubbleBabble", 15, INVOKE_PROPERTYGET, 414,
         "Returns BubbleBabble printout of the key, as string expression.", u"KeyType", 0},
        {u"PublicKeyLoad", 16, INVOKE_FUNC, 414, "Loads public key from the file.", u"Filename", 0},
        {u"PublicKeySave", 17, INVOKE_FUNC, 415, "Saves public key a the file.", u"KeyType Filename", 0},
        {u"ToXmlString", 18, INVOKE_FUNC, 416,
         "Creates and returns an XML string representation of the current RSA/DSA key.",
         u"KeyType IncludePrivate", 0},
        {u"FromXmlString", 19, INVOKE_FUNC, 417, "Reconstructs an RSA/DSA key from an XML string.", u"XmlKey",
         0},
    };
    TYPEATTR* ta = nullptr;
    if (methods != nullptr) methods->GetTypeAttr(&ta);
    Check("IKeys has 21 members", ta != nullptr && ta->cFuncs == 21,
          ta != nullptr ? std::to_string(ta->cFuncs) : "no info");
    const UINT count = ta != nullptr ? ta->cFuncs : 0;
    if (ta != nullptr) methods->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < count && i < 21; ++i) {
        const MemberRow& row = rows[i];
        FUNCDESC* func = nullptr;
        methods->GetFuncDesc(i, &func);
        Bstr help;
        DWORD helpContext = 0;
        methods->GetDocumentation(func->memid, name.Out(), help.Out(), &helpContext, nullptr);
        // The names of the parameters the caller passes (the result left out).
        BSTR names[8] = {};
        UINT got = 0;
        methods->GetNames(func->memid, names, 8, &got);
        std::u16string parameters;
        for (UINT n = 1; n < got; ++n) {
            const bool result =
                static_cast<SHORT>(n - 1) < func->cParams &&
                (func->lprgelemdescParam[n - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0;
            if (result) continue;
            if (!parameters.empty()) parameters += u' ';
            parameters += reinterpret_cast<const char16_t*>(names[n]);
        }
        for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
        int optional = 0;
        for (SHORT p = 0; p < func->cParams; ++p)
            if (func->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FOPT) ++optional;
        const std::string label = "member " + std::to_string(i + 1) + " " + Utf8(row.name);
        Check(label + " name, DISPID, kind",
              name.Text() == Utf8(row.name) && func->memid == row.id && func->invkind == row.kind,
              name.Text() + " " + std::to_string(func->memid) + " " + std::to_string(func->invkind));
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about a short literal followed by operator+.
        std::string helpDetail(1, '\'');
        helpDetail += help.Text();
        helpDetail += "' ";
        helpDetail += std::to_string(helpContext);
        Check(label + " help", help.Text() == row.helpString && helpContext == row.helpContext, helpDetail);
        if (row.kind != INVOKE_PROPERTYPUT)
            Check(label + " parameters", Utf8(parameters) == Utf8(row.parameters) && optional == row.optional,
                  Utf8(parameters) + " optional " + std::to_string(optional));
        methods->ReleaseFuncDesc(func);
    }
    Release(methods);
    Release(keysInfo);

    ITypeInfo* enumInfo = nullptr;
    UINT index = 0;
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        library->GetDocumentation(static_cast<INT>(i), name.Out(), nullptr, nullptr, nullptr);
        if (name.Text() == "SSHKeyTypes") index = i + 1;
    }
    if (index != 0) library->GetTypeInfo(index - 1, &enumInfo);
    Check("enumeration SSHKeyTypes", enumInfo != nullptr);
    const char* enumHelp[] = {"Uses RSA cipher to create keys.", "Uses DSA cipher to create keys.",
                              "Uses ECDSA to create keys.", "Uses Ed25519 to create keys."};
    const char* enumNames[] = {"RSAkey", "DSAkey", "ECDSAkey", "Ed25519key"};
    TYPEATTR* enumAttr = nullptr;
    if (enumInfo != nullptr && SUCCEEDED(enumInfo->GetTypeAttr(&enumAttr))) {
        Check("SSHKeyTypes has four members", enumAttr->cVars == 4, std::to_string(enumAttr->cVars));
        enumInfo->ReleaseTypeAttr(enumAttr);
    }
    for (UINT v = 0; enumInfo != nullptr && v < 4; ++v) {
        VARDESC* var = nullptr;
        if (FAILED(enumInfo->GetVarDesc(v, &var))) {
            Check(std::string("enumeration member ") + enumNames[v], false, "no VARDESC");
            continue;
        }
        Bstr help;
        enumInfo->GetDocumentation(var->memid, name.Out(), help.Out(), nullptr, nullptr);
        const bool value = var->varkind == VAR_CONST && V_VT(var->lpvarValue) == VT_I4 &&
                           V_I4(var->lpvarValue) == static_cast<LONG>(v);
        Check(std::string("enumeration member ") + enumNames[v],
              name.Text() == enumNames[v] && value && help.Text() == enumHelp[v],
              name.Text() + " '" + help.Text() + "'");
        enumInfo->ReleaseVarDesc(var);
    }
    Release(enumInfo);
    Release(library);
}

#ifndef __WINE__
// The type library read from the DLL file as a resource, before the DLL is
// loaded: LoadTypeLib maps a PE file as data.
void CheckTypeLibraryFile(const std::string& dllPath) {
    const std::u16string wide = Wide(dllPath);
    ITypeLib* library = nullptr;
    CheckHr("LoadTypeLib on the DLL file", LoadTypeLib(reinterpret_cast<LPCOLESTR>(wide.c_str()), &library),
            S_OK);
    if (library == nullptr) return;
    ITypeInfo* keysInfo = nullptr;
    ITypeInfo* methods = nullptr;
    library->GetTypeInfoOfGuid(IID_IKeys, &keysInfo);
    if (keysInfo != nullptr) {
        HREFTYPE ref = 0;
        keysInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
        keysInfo->GetRefTypeInfo(ref, &methods);
    }
    TYPEATTR* ta = nullptr;
    if (methods != nullptr) methods->GetTypeAttr(&ta);
    Check("the file's IKeys has 21 members", ta != nullptr && ta->cFuncs == 21,
          ta != nullptr ? std::to_string(ta->cFuncs) : "no type information");
    if (ta != nullptr) methods->ReleaseTypeAttr(ta);
    for (const char16_t* member : {u"Load", u"Save", u"FingerPrint", u"ToXmlString"}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(member))};
        MEMBERID id = MEMBERID_NIL;
        const bool found = methods != nullptr && SUCCEEDED(methods->GetIDsOfNames(names, 1, &id));
        Check("the file's IKeys has " + Utf8(member), found && id != MEMBERID_NIL);
    }
    Release(methods);
    Release(keysInfo);
    Release(library);
    Check("reading the type library did not load the DLL", GetModuleHandleA(dllPath.c_str()) == nullptr);
}

// The version resource holds the component's version, as Version says it.
void CheckVersionResource(const std::string& dllPath, IKeys* keys) {
    const std::u16string wide = Wide(dllPath);
    const auto* name = reinterpret_cast<LPCWSTR>(wide.c_str());
    DWORD ignored = 0;
    std::vector<unsigned char> block(GetFileVersionInfoSizeW(name, &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    const bool read =
        !block.empty() && GetFileVersionInfoW(name, 0, static_cast<DWORD>(block.size()), block.data()) &&
        VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) && fixed != nullptr;
    Check("version resource", read);
    if (!read) return;
    const std::string resource = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                 std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                 std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                 std::to_string(LOWORD(fixed->dwFileVersionLS));
    Bstr version;
    keys->get_Version(version.Out());
    Check("version resource is the component's version", resource == version.Text(),
          resource + " / " + version.Text());
}

// Save to and Load from a name that the ANSI code page cannot hold.
void CheckWideFileNames(IKeys* keys, IKeys* other) {
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        Check("temporary folder", false);
        return;
    }
    const std::wstring folder =
        std::wstring(base, length) + L"varnel-ключи-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\ключ-鍵.pem";
    VARIANT bits;
    VariantInit(&bits);
    V_VT(&bits) = VT_I4;
    V_I4(&bits) = 1024;
    CheckHr("Generate RSA for a wide file name", keys->Generate(RSAkey, bits), S_OK);
    BSTR name = SysAllocString(file.c_str());
    CheckHr("Save to a name beyond the ANSI code page", keys->Save(RSAkey, name, Missing()), S_OK);
    Check("the file has that name", GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
    CheckHr("Load it back", other->Load(name, Missing()), S_OK);
    Bstr first, second;
    keys->get_PublicKeyOpenSSH(RSAkey, first.Out());
    other->get_PublicKeyOpenSSH(RSAkey, second.Out());
    Check("the key loaded back is the one saved", !first.Text().empty() && first.Text() == second.Text());
    SysFreeString(name);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}
#endif

void CheckWithoutProgId(const Server& server, const std::string& dllPath) {
    CheckHr("DllUnregisterServer", server.unregisterServer(), S_OK);
    CheckUnregistered("after DllUnregisterServer");
    IKeys* keys = NewKeys(server);
    Check("object made through the class object while unregistered", keys != nullptr);
    if (keys != nullptr) {
        short bits = 0;
        CheckFailure("BitCount(5) with no ProgID registered",
                     keys->get_BitCount(static_cast<SSHKeyTypes>(5), &bits), static_cast<HRESULT>(0x800A7532),
                     "Invalid key type.", "");
        Release(keys);
    }
    // A stale subkey under the class id key does not survive registration.
    HKEY stale = nullptr;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidText(CLSID_Keys) + "\\Stale").c_str(), 0, nullptr, 0,
                    KEY_WRITE, nullptr, &stale, nullptr);
    if (stale != nullptr) RegCloseKey(stale);
    CheckHr("DllRegisterServer", server.registerServer(), S_OK);
    CheckRegistered("after DllRegisterServer", dllPath);
    Check("registration rewrites the class id key", !KeyExists("CLSID\\" + GuidText(CLSID_Keys) + "\\Stale"));
}

// ---- IKeys2: the interface beside IKeys ----

// The HRESULTs of the error table that these checks expect.
constexpr HRESULT kPasswordTooShort = static_cast<HRESULT>(0x800A7530);
constexpr HRESULT kInvalidKeyType = static_cast<HRESULT>(0x800A7532);

template <class T>
T* Query(IUnknown* object, REFIID iid) {
    void* out = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(iid, &out))) return nullptr;
    return static_cast<T*>(out);
}

IKeys2* NewKeys2(const Server& server) {
    IClassFactory* factory = nullptr;
    IKeys2* keys = nullptr;
    if (SUCCEEDED(server.getClassObject(CLSID_Keys, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        factory->CreateInstance(nullptr, IID_IKeys2, reinterpret_cast<void**>(&keys));
        factory->Release();
    }
    return keys;
}

// The MD5 fingerprint's bytes through the vtable of IKeys; empty on failure.
std::string FingerPrintOf(IKeys* keys) {
    Bstr digest;
    if (FAILED(keys->get_FingerPrint(RSAkey, Missing(), digest.Out()))) return {};
    return AnsiOf(digest.get());
}

VARIANT Text(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
}

// A folder of its own under the temporary folder, removed with its files.
class ScratchFolder {
public:
    ScratchFolder() {
        char base[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathA(MAX_PATH + 1, base);
        if (length == 0 || length > MAX_PATH) return;
        path_ = std::string(base, length) + "varnel-keys2-" + std::to_string(GetCurrentProcessId());
        if (!CreateDirectoryA(path_.c_str(), nullptr)) path_.clear();
    }
    ~ScratchFolder() {
        for (const auto& file : files_) DeleteFileA(file.c_str());
        if (!path_.empty()) RemoveDirectoryA(path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool Ready() const { return !path_.empty(); }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "\\" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// QueryInterface for IKeys and IKeys2 on one object; the members of IKeys
// through a pointer asked for as IKeys, as a client compiled against IKeys
// alone calls them.
void CheckKeys2Identity(const Server& server, const std::string& fixtures) {
    IKeys2* keys2 = NewKeys2(server);
    Check("CreateInstance IKeys2", keys2 != nullptr);
    if (keys2 == nullptr) return;
    IKeys* keys = Query<IKeys>(keys2, IID_IKeys);
    Check("QueryInterface IKeys2 for IKeys", keys != nullptr);
    IKeys2* again = Query<IKeys2>(keys, IID_IKeys2);
    Check("QueryInterface IKeys for IKeys2", again != nullptr);
    IUnknown* fromKeys = Query<IUnknown>(keys, IID_IUnknown);
    IUnknown* fromKeys2 = Query<IUnknown>(keys2, IID_IUnknown);
    Check("IKeys and IKeys2 have one IUnknown", fromKeys != nullptr && fromKeys == fromKeys2);
    IDispatch* dispatch = Query<IDispatch>(keys, IID_IDispatch);
    Check("IDispatch is IKeys2's", dispatch != nullptr && dispatch == static_cast<IDispatch*>(keys2));
    ISupportErrorInfo* support = Query<ISupportErrorInfo>(keys2, IID_ISupportErrorInfo);
    if (support != nullptr)
        CheckHr("InterfaceSupportsErrorInfo IKeys2", support->InterfaceSupportsErrorInfo(IID_IKeys2), S_OK);
    Release(support);
    Release(dispatch);
    Release(fromKeys);
    Release(fromKeys2);
    Release(again);
    if (keys == nullptr) {
        Release(keys2);
        return;
    }

    // Through the IKeys pointer only.
    CheckHr("IKeys vtable: Generate RSA", keys->Generate(RSAkey, Int(512)), S_OK);
    short bits = 0;
    CheckHr("IKeys vtable: BitCount", keys->get_BitCount(RSAkey, &bits), S_OK);
    Check("IKeys vtable: BitCount is 512", bits == 512, std::to_string(bits));
    Bstr version;
    CheckHr("IKeys vtable: Version", keys->get_Version(version.Out()), S_OK);
    Check("IKeys vtable: Version text", version.Text() == "1.2.2.10", version.Text());
    CheckFailure("IKeys vtable: BitCount(5)", keys->get_BitCount(static_cast<SSHKeyTypes>(5), &bits),
                 kInvalidKeyType, "Invalid key type.", "Halvard.Keys.1");
    Bstr ppk(fixtures + "putty\\rsa.ppk");
    CheckHr("IKeys vtable: Load of a PuTTY file", keys->Load(ppk.get(), Missing()), S_FALSE);
    Bstr line;
    CheckHr("IKeys vtable: PublicKeyOpenSSH", keys->get_PublicKeyOpenSSH(RSAkey, line.Out()), S_OK);
    const auto words = Words(ReadFirstLine(fixtures + "putty\\rsa.pub"));
    Check("IKeys vtable: the key puttygen wrote",
          words.size() >= 2 && line.Text() == words[0] + " " + words[1], line.Text());
    // The same object seen through IKeys2.
    Bstr comment("set through IKeys2");
    CheckHr("IKeys2 vtable: Comment put on the key loaded through IKeys",
            keys2->put_Comment(RSAkey, comment.get()), S_OK);
    Bstr back;
    CheckHr("IKeys2 vtable: Comment get", keys2->get_Comment(RSAkey, back.Out()), S_OK);
    Check("IKeys2 vtable: Comment as put", back.Text() == "set through IKeys2", back.Text());
    Release(keys);
    Release(keys2);
}

// SaveAs and Comment through the vtable: every format written, read back
// with the same key and its comment.
void CheckKeys2Vtable(const Server& server) {
    ScratchFolder scratch;
    Check("scratch folder", scratch.Ready());
    IKeys2* keys = NewKeys2(server);
    IKeys2* other = NewKeys2(server);
    if (!scratch.Ready() || keys == nullptr || other == nullptr) {
        Release(keys);
        Release(other);
        return;
    }
    CheckHr("Generate RSA 1024 for SaveAs", keys->Generate(RSAkey, Int(1024)), S_OK);
    const std::string digest = FingerPrintOf(keys);
    Bstr passPhrase("pass phrase");

    struct SaveCase {
        const char* name;
        const char* file;
        KeyFileFormat format;
        bool encrypted;
        const char* header;
    };
    const SaveCase saves[] = {
        {"SaveAs PEM", "plain.pem", PemFormat, false, "-----BEGIN RSA PRIVATE KEY-----"},
        {"SaveAs PEM with Password", "encrypted.pem", PemFormat, true, "-----BEGIN RSA PRIVATE KEY-----"},
        {"SaveAs PKCS#8", "plain.p8", Pkcs8Format, false, "-----BEGIN PRIVATE KEY-----"},
        {"SaveAs PKCS#8 with Password", "encrypted.p8", Pkcs8Format, true,
         "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
    };
    for (const auto& c : saves) {
        const std::string path = scratch.File(c.file);
        Bstr file(path);
        CheckHr(c.name,
                keys->SaveAs(RSAkey, file.get(), c.format, c.encrypted ? Text(passPhrase.get()) : Missing()),
                S_OK);
        Check(std::string(c.name) + ": first line", ReadFirstLine(path) == c.header, ReadFirstLine(path));
        if (c.encrypted)
            CheckHr(std::string(c.name) + ": no Load without it", other->Load(file.get(), Missing()),
                    static_cast<HRESULT>(0x800A7536));
        SetErrorInfo(0, nullptr);
        CheckHr(std::string(c.name) + ": Load back",
                other->Load(file.get(), c.encrypted ? Text(passPhrase.get()) : Missing()), S_OK);
        Check(std::string(c.name) + ": the same key", !digest.empty() && FingerPrintOf(other) == digest);
    }

    Bstr shortFile(scratch.File("short.p8"));
    Bstr shortPass("abc");
    CheckFailure("SaveAs with a 3-character Password",
                 keys->SaveAs(RSAkey, shortFile.get(), Pkcs8Format, Text(shortPass.get())), kPasswordTooShort,
                 "Password too short. It should be at least 4 bytes.", "Halvard.Keys.1");
    Bstr unknownFile(scratch.File("unknown_format"));
    CheckFailure("SaveAs with Format 9",
                 keys->SaveAs(RSAkey, unknownFile.get(), static_cast<KeyFileFormat>(9), Missing()),
                 kInvalidKeyType, "Invalid key type.", "Halvard.Keys.1");
    Check("no file for Format 9",
          GetFileAttributesA(scratch.File("unknown_format").c_str()) == INVALID_FILE_ATTRIBUTES);

    // The comment the formats that carry one write.
    Bstr comment("client comment");
    CheckHr("Comment put", keys->put_Comment(RSAkey, comment.get()), S_OK);
    struct LaterCase {
        const char* name;
        const char* file;
        KeyFileFormat format;
        const char* header;
    };
    const LaterCase later[] = {
        {"SaveAs OpenSSH", "key_openssh", OpenSshFormat, "-----BEGIN OPENSSH PRIVATE KEY-----"},
        {"SaveAs PuTTY 3", "key3.ppk", Ppk3Format, "PuTTY-User-Key-File-3: ssh-rsa"},
        {"SaveAs PuTTY 2", "key2.ppk", Ppk2Format, "PuTTY-User-Key-File-2: ssh-rsa"},
    };
    for (const auto& c : later) {
        const std::string path = scratch.File(c.file);
        Bstr file(path);
        const HRESULT hr = keys->SaveAs(RSAkey, file.get(), c.format, Missing());
        CheckHr(c.name, hr, S_OK);
        if (hr != S_OK) continue;
        Check(std::string(c.name) + ": first line", ReadFirstLine(path) == c.header, ReadFirstLine(path));
        Check(std::string(c.name) + ": Load back", SUCCEEDED(other->Load(file.get(), Missing())));
        Check(std::string(c.name) + ": the same key", FingerPrintOf(other) == digest);
        Bstr loaded;
        other->get_Comment(RSAkey, loaded.Out());
        Check(std::string(c.name) + ": the comment comes back", loaded.Text() == "client comment",
              loaded.Text());
    }

    // Comment: any text of the ANSI code page, both ways; its errors.
    BSTR accented = SysAllocString(reinterpret_cast<const OLECHAR*>(u"caf\u00e9 \u20ac"));
    CheckHr("Comment put beyond ASCII", keys->put_Comment(RSAkey, accented), S_OK);
    Bstr back;
    CheckHr("Comment get beyond ASCII", keys->get_Comment(RSAkey, back.Out()), S_OK);
    Check("Comment beyond ASCII comes back",
          back.get() != nullptr && SysStringLen(back.get()) == SysStringLen(accented) &&
              std::memcmp(back.get(), accented, SysStringLen(accented) * sizeof(OLECHAR)) == 0);
    SysFreeString(accented);
    CheckFailure("Comment of a missing DSA key", keys->get_Comment(DSAkey, back.Out()),
                 static_cast<HRESULT>(0x800A753A), "Keys not loaded or generated.", "Halvard.Keys.1");
    CheckFailure("Comment put with key type 6", keys->put_Comment(static_cast<SSHKeyTypes>(6), comment.get()),
                 kInvalidKeyType, "Invalid key type.", "Halvard.Keys.1");
    CheckHr("Comment without an out pointer", keys->get_Comment(RSAkey, nullptr), E_POINTER);
    Release(keys);
    Release(other);
}

// The new members late-bound: their DISPIDs, SaveAs and Comment by Invoke.
void CheckKeys2Dispatch(const Server& server) {
    IKeys2* keys = NewKeys2(server);
    IKeys2* other = NewKeys2(server);
    ScratchFolder scratch;
    if (keys == nullptr || other == nullptr || !scratch.Ready()) {
        Check("objects and folder for Invoke", false);
        Release(keys);
        Release(other);
        return;
    }
    struct NameCase {
        const char16_t* name;
        DISPID expected;
    };
    const NameCase names[] = {{u"SaveAs", 20},  {u"saveas", 20},     {u"Comment", 21},
                              {u"COMMENT", 21}, {u"FingerPrint", 1}, {u"FromXmlString", 19}};
    for (const auto& c : names) {
        const DISPID id = IdOf(keys, c.name);
        Check("GetIDsOfNames " + Utf8(c.name), id == c.expected, std::to_string(id));
    }
    // A member with its named arguments, as a caller that names them asks.
    LPOLESTR withArguments[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"SaveAs")),
                                const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"Password")),
                                const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"Format"))};
    DISPID ids[3] = {};
    CheckHr("GetIDsOfNames SaveAs with named arguments",
            keys->GetIDsOfNames(IID_NULL, withArguments, 3, 1033, ids), S_OK);
    Check("SaveAs: Password is argument 3, Format argument 2", ids[0] == 20 && ids[1] == 3 && ids[2] == 2,
          std::to_string(ids[0]) + " " + std::to_string(ids[1]) + " " + std::to_string(ids[2]));

    CheckHr("Generate RSA 1024 for Invoke", keys->Generate(RSAkey, Int(1024)), S_OK);
    const std::string digest = FingerPrintOf(keys);
    const std::string path = scratch.File("invoked.p8");
    Bstr file(path);
    Bstr passPhrase("pass phrase");
    {
        // Arguments last to first: Password, Format, Filename, KeyType.
        VARIANT args[] = {Text(passPhrase.get()), Int(Pkcs8Format), Text(file.get()), Int(RSAkey)};
        DISPPARAMS params = {args, nullptr, 4, 0};
        EXCEPINFO exception = {};
        UINT argError = 0;
        CheckHr("Invoke SaveAs PKCS#8 with Password",
                keys->Invoke(20, IID_NULL, 1033, DISPATCH_METHOD, &params, nullptr, &exception, &argError),
                S_OK);
        Check("Invoke SaveAs: an encrypted PKCS#8 file",
              ReadFirstLine(path) == "-----BEGIN ENCRYPTED PRIVATE KEY-----", ReadFirstLine(path));
        CheckHr("Invoke SaveAs: Load back", other->Load(file.get(), Text(passPhrase.get())), S_OK);
        Check("Invoke SaveAs: the same key", !digest.empty() && FingerPrintOf(other) == digest);
    }
    {
        // Password left out, Format unknown.
        VARIANT args[] = {Int(12), Text(file.get()), Int(RSAkey)};
        DISPPARAMS params = {args, nullptr, 3, 0};
        EXCEPINFO exception = {};
        UINT argError = 0;
        CheckHr("Invoke SaveAs with Format 12",
                keys->Invoke(20, IID_NULL, 1033, DISPATCH_METHOD, &params, nullptr, &exception, &argError),
                DISP_E_EXCEPTION);
        Check("Invoke SaveAs with Format 12: EXCEPINFO",
              exception.scode == kInvalidKeyType &&
                  Narrow(exception.bstrDescription) == "Invalid key type." &&
                  Narrow(exception.bstrSource) == "Halvard.Keys.1",
              HexOf(exception.scode) + " " + Narrow(exception.bstrDescription));
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    Bstr comment("invoked comment");
    CheckHr("Invoke Comment put", Put(keys, 21, Int(RSAkey), Text(comment.get())), S_OK);
    Variant result;
    CheckHr("Invoke Comment get", Get(keys, 21, {Int(RSAkey)}, &result.v), S_OK);
    Check("Invoke Comment get gives the text put",
          V_VT(&result.v) == VT_BSTR && Narrow(V_BSTR(&result.v)) == "invoked comment");
    Variant missing;
    CheckHr("Invoke Comment get of a missing DSA key", Get(keys, 21, {Int(DSAkey)}, &missing.v),
            DISP_E_EXCEPTION);
    Release(keys);
    Release(other);
}

// The descriptions of one function of a method table.
struct FunctionFacts {
    std::string name;
    std::string help;
    DWORD helpContext = 0;
    MEMBERID id = MEMBERID_NIL;
    INVOKEKIND kind = INVOKE_FUNC;
    SHORT vtableOffset = -1;
    std::u16string parameters;  // names of the caller's parameters, blank separated
    int optional = 0;
    std::string formatType;  // the type name of the third parameter, when it is a user type
};

FunctionFacts FactsOf(ITypeInfo* info, UINT index) {
    FunctionFacts facts;
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(index, &func))) return facts;
    facts.id = func->memid;
    facts.kind = func->invkind;
    facts.vtableOffset = func->oVft;
    Bstr name, help;
    info->GetDocumentation(func->memid, name.Out(), help.Out(), &facts.helpContext, nullptr);
    facts.name = name.Text();
    facts.help = help.Text();
    BSTR names[8] = {};
    UINT got = 0;
    info->GetNames(func->memid, names, 8, &got);
    for (UINT n = 1; n < got; ++n) {
        const bool result = static_cast<SHORT>(n - 1) < func->cParams &&
                            (func->lprgelemdescParam[n - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) != 0;
        if (!result) {
            if (!facts.parameters.empty()) facts.parameters += u' ';
            facts.parameters += reinterpret_cast<const char16_t*>(names[n]);
        }
    }
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    for (SHORT p = 0; p < func->cParams; ++p)
        if (func->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FOPT) ++facts.optional;
    if (func->cParams >= 3 && func->lprgelemdescParam[2].tdesc.vt == VT_USERDEFINED) {
        ITypeInfo* user = nullptr;
        if (SUCCEEDED(info->GetRefTypeInfo(func->lprgelemdescParam[2].tdesc.hreftype, &user))) {
            Bstr typeName;
            user->GetDocumentation(MEMBERID_NIL, typeName.Out(), nullptr, nullptr, nullptr);
            facts.formatType = typeName.Text();
            user->Release();
        }
    }
    info->ReleaseFuncDesc(func);
    return facts;
}

// IKeys2 in the type library: derived from IKeys, its three functions after
// IKeys' vtable, KeyFileFormat with its members, the coclass's interfaces.
void CheckKeys2TypeLibrary() {
    ITypeLib* library = nullptr;
    if (FAILED(LoadRegTypeLib(LIBID_HLVSSHKeyLib, 1, 1, 1033, &library))) {
        Check("type library 1.1 loads", false);
        return;
    }
    Bstr name, doc;
    ITypeInfo* dispatchInfo = nullptr;
    library->GetTypeInfoOfGuid(IID_IKeys2, &dispatchInfo);
    Check("IKeys2 in the type library", dispatchInfo != nullptr);
    ITypeInfo* methods = nullptr;
    ITypeInfo* base = nullptr;
    if (dispatchInfo != nullptr) {
        dispatchInfo->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr);
        Check("IKeys2 name and help string", name.Text() == "IKeys2" && doc.Text() == "IKeys2 Interface",
              name.Text() + " '" + doc.Text() + "'");
        TYPEATTR* ta = nullptr;
        dispatchInfo->GetTypeAttr(&ta);
        Check("IKeys2 is dual and dispatchable",
              ta != nullptr && (ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ==
                                   (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE));
        if (ta != nullptr) dispatchInfo->ReleaseTypeAttr(ta);
        HREFTYPE ref = 0;
        if (SUCCEEDED(dispatchInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)))
            dispatchInfo->GetRefTypeInfo(ref, &methods);
    }
    UINT ownFunctions = 0;
    WORD size = 0;
    if (methods != nullptr) {
        TYPEATTR* ta = nullptr;
        methods->GetTypeAttr(&ta);
        const WORD wanted = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE;
        Check("IKeys2 is dual, oleautomation, nonextensible",
              ta != nullptr && (ta->wTypeFlags & wanted) == wanted);
        Check("IKeys2 has three functions of its own",
              ta != nullptr && ta->cFuncs == 3 && ta->cImplTypes == 1,
              ta != nullptr ? std::to_string(ta->cFuncs) : "no attributes");
        ownFunctions = ta != nullptr ? ta->cFuncs : 0;
        size = ta != nullptr ? ta->cbSizeVft : 0;
        if (ta != nullptr) methods->ReleaseTypeAttr(ta);
        HREFTYPE ref = 0;
        if (SUCCEEDED(methods->GetRefTypeOfImplType(0, &ref))) methods->GetRefTypeInfo(ref, &base);
    }
    WORD baseSize = 0;
    if (base != nullptr) {
        TYPEATTR* ta = nullptr;
        base->GetTypeAttr(&ta);
        Check("IKeys2 derives from IKeys",
              ta != nullptr && IsEqualIID(ta->guid, IID_IKeys) && ta->typekind == TKIND_INTERFACE);
        // IUnknown's 3 functions, IDispatch's 4, IKeys' 21: the vtable of old.
        Check("IKeys keeps its 28 vtable entries", ta != nullptr && ta->cbSizeVft == 28 * sizeof(void*),
              ta != nullptr ? std::to_string(ta->cbSizeVft) : "no attributes");
        baseSize = ta != nullptr ? ta->cbSizeVft : 0;
        if (ta != nullptr) base->ReleaseTypeAttr(ta);
    } else {
        Check("IKeys2 derives from IKeys", false, "no base interface");
    }
    Check("IKeys2's vtable is IKeys' and three entries more", size == baseSize + 3 * sizeof(void*),
          std::to_string(size) + " / " + std::to_string(baseSize));

    const MemberRow rows[] = {
        {u"SaveAs", 20, INVOKE_FUNC, 418, "Saves key to the file in the given format.",
         u"KeyType Filename Format Password", 1},
        {u"Comment", 21, INVOKE_PROPERTYGET, 419, "Holds comment of the key.", u"KeyType", 0},
        {u"Comment", 21, INVOKE_PROPERTYPUT, 419, "Holds comment of the key.", u"KeyType", 0},
    };
    for (UINT i = 0; i < ownFunctions && i < 3; ++i) {
        const MemberRow& row = rows[i];
        const FunctionFacts facts = FactsOf(methods, i);
        const std::string label = "IKeys2 member " + std::to_string(i + 1) + " " + Utf8(row.name);
        Check(label + " name, DISPID, kind",
              facts.name == Utf8(row.name) && facts.id == row.id && facts.kind == row.kind,
              facts.name + " " + std::to_string(facts.id) + " " + std::to_string(facts.kind));
        Check(label + " help", facts.help == row.helpString && facts.helpContext == row.helpContext,
              facts.help + " " + std::to_string(facts.helpContext));
        Check(label + " vtable entry after IKeys'",
              facts.vtableOffset == static_cast<SHORT>(baseSize + i * sizeof(void*)),
              std::to_string(facts.vtableOffset));
        if (row.kind != INVOKE_PROPERTYPUT)
            Check(label + " parameters", facts.parameters == row.parameters && facts.optional == row.optional,
                  Utf8(facts.parameters) + " optional " + std::to_string(facts.optional));
        if (i == 0)
            Check(label + " Format is a KeyFileFormat", facts.formatType == "KeyFileFormat",
                  facts.formatType);
    }
    Release(base);
    Release(methods);
    Release(dispatchInfo);

    ITypeInfo* coclass = nullptr;
    library->GetTypeInfoOfGuid(CLSID_Keys, &coclass);
    if (coclass != nullptr) {
        TYPEATTR* ta = nullptr;
        coclass->GetTypeAttr(&ta);
        Check("Keys lists two interfaces", ta != nullptr && ta->cImplTypes == 2,
              ta != nullptr ? std::to_string(ta->cImplTypes) : "no attributes");
        if (ta != nullptr) coclass->ReleaseTypeAttr(ta);
        struct ImplCase {
            UINT index;
            const GUID* iid;
            bool isDefault;
            const char* label;
        };
        const ImplCase impls[] = {{0, &IID_IKeys2, true, "Keys: IKeys2, the default"},
                                  {1, &IID_IKeys, false, "Keys: IKeys, not the default"}};
        for (const auto& c : impls) {
            int flags = 0;
            HREFTYPE ref = 0;
            ITypeInfo* implemented = nullptr;
            TYPEATTR* ia = nullptr;
            if (SUCCEEDED(coclass->GetImplTypeFlags(c.index, &flags)) &&
                SUCCEEDED(coclass->GetRefTypeOfImplType(c.index, &ref)) &&
                SUCCEEDED(coclass->GetRefTypeInfo(ref, &implemented)))
                implemented->GetTypeAttr(&ia);
            Check(c.label, ia != nullptr && IsEqualIID(ia->guid, *c.iid) &&
                               ((flags & IMPLTYPEFLAG_FDEFAULT) != 0) == c.isDefault);
            if (ia != nullptr) implemented->ReleaseTypeAttr(ia);
            Release(implemented);
        }
        Release(coclass);
    }

    ITypeInfo* enumInfo = nullptr;
    for (UINT i = 0; i < library->GetTypeInfoCount() && enumInfo == nullptr; ++i) {
        library->GetDocumentation(static_cast<INT>(i), name.Out(), nullptr, nullptr, nullptr);
        if (name.Text() == "KeyFileFormat") library->GetTypeInfo(i, &enumInfo);
    }
    Check("enumeration KeyFileFormat", enumInfo != nullptr);
    struct EnumRow {
        const char* name;
        const char* help;
    };
    const EnumRow members[] = {
        {"PemFormat", "Saves the key in PEM format, as Save does."},
        {"Pkcs8Format", "Saves the key in PKCS#8 format."},
        {"OpenSshFormat", "Saves the key in OpenSSH format."},
        {"Ppk3Format", "Saves the key in PuTTY format, version 3."},
        {"Ppk2Format", "Saves the key in PuTTY format, version 2."},
    };
    TYPEATTR* enumAttr = nullptr;
    if (enumInfo != nullptr && SUCCEEDED(enumInfo->GetTypeAttr(&enumAttr))) {
        Check("KeyFileFormat has five members", enumAttr->typekind == TKIND_ENUM && enumAttr->cVars == 5,
              std::to_string(enumAttr->cVars));
        enumInfo->ReleaseTypeAttr(enumAttr);
    }
    for (UINT v = 0; enumInfo != nullptr && v < 5; ++v) {
        VARDESC* var = nullptr;
        if (FAILED(enumInfo->GetVarDesc(v, &var))) {
            Check(std::string("KeyFileFormat member ") + members[v].name, false, "no VARDESC");
            continue;
        }
        Bstr help;
        enumInfo->GetDocumentation(var->memid, name.Out(), help.Out(), nullptr, nullptr);
        const bool value = var->varkind == VAR_CONST && V_VT(var->lpvarValue) == VT_I4 &&
                           V_I4(var->lpvarValue) == static_cast<LONG>(v);
        Check(std::string("KeyFileFormat member ") + members[v].name,
              name.Text() == members[v].name && value && help.Text() == members[v].help,
              name.Text() + " '" + help.Text() + "'");
        enumInfo->ReleaseVarDesc(var);
    }
    Release(enumInfo);
    Release(library);
}

// The registration of both interfaces: the automation marshaler as their
// proxy, the library 1.1 as their type library.
void CheckInterfaceKeys(const std::string& stage, bool registered) {
    struct InterfaceCase {
        const GUID* iid;
        const char* name;
    };
    const InterfaceCase interfaces[] = {{&IID_IKeys, "IKeys"}, {&IID_IKeys2, "IKeys2"}};
    const std::string marshaler = "{00020424-0000-0000-C000-000000000046}";
    for (const auto& c : interfaces) {
        const std::string key = "Interface\\" + GuidText(*c.iid);
        if (!registered) {
            Check(stage + ": HKCR\\" + key + " (" + c.name + ") removed", !KeyExists(key));
            continue;
        }
        const std::string name = ValueOf(key);
        const std::string proxy = ValueOf(key + "\\ProxyStubClsid32");
        const std::string library = ValueOf(key + "\\TypeLib");
        const std::string version = ValueOf(key + "\\TypeLib", "Version");
        Check(stage + ": HKCR\\" + key + " names " + c.name, name == c.name, name);
        Check(stage + ": " + c.name + " ProxyStubClsid32 is the automation marshaler",
              SameText(proxy, marshaler), proxy);
        Check(stage + ": " + c.name + " TypeLib is the library 1.1",
              SameText(library, GuidText(LIBID_HLVSSHKeyLib)) && version == "1.1", library + " " + version);
    }
}

void CheckInterfaceRegistration(const Server& server) {
    CheckInterfaceKeys("registered", true);
    CheckHr("DllUnregisterServer for the interface keys", server.unregisterServer(), S_OK);
    CheckInterfaceKeys("after DllUnregisterServer", false);
    CheckHr("DllRegisterServer for the interface keys", server.registerServer(), S_OK);
    CheckInterfaceKeys("after DllRegisterServer", true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: client_test <varnel.dll> <fixtures dir>\\\n");
        return 2;
    }
    const std::string dllPath = argv[1];
    const std::string fixtures = argv[2];
    CoInitialize(nullptr);

    CheckRegistered("after regsvr32", dllPath);

#ifndef __WINE__
    CheckTypeLibraryFile(dllPath);
#endif
    // The registered library loads before any object of the class exists,
    // before the DLL is loaded at all.
    CheckTypeLibrary();
    HMODULE module = LoadLibraryA(dllPath.c_str());
    Check("LoadLibrary varnel.dll", module != nullptr);
    if (module == nullptr) return 1;
    Server server;
    server.getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    server.canUnloadNow =
        reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    server.registerServer =
        reinterpret_cast<PlainFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    server.unregisterServer = reinterpret_cast<PlainFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    Check("the four exports",
          server.getClassObject && server.canUnloadNow && server.registerServer && server.unregisterServer);
    if (!server.getClassObject || !server.canUnloadNow || !server.registerServer || !server.unregisterServer)
        return 1;

    CheckUnloadRule(server);
    CheckAggregation(server);

    IKeys* keys = NewKeys(server);
    IKeys* other = NewKeys(server);
    Check("objects created", keys != nullptr && other != nullptr);
    if (keys != nullptr && other != nullptr) {
        CheckInterfaces(keys);
        CheckVtable(keys, fixtures);
        CheckNames(keys);
        CheckByteArrays(keys, other, fixtures);
        CheckException(keys);
#ifndef __WINE__
        CheckVersionResource(dllPath, keys);
        CheckWideFileNames(keys, other);
#endif
    }
    Release(keys);
    Release(other);

    // Through the COM runtime: the registered class by its ProgID.
    CLSID clsid = {};
    IDispatch* created = nullptr;
    CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(u"Halvard.Keys"), &clsid);
    CheckHr("CoCreateInstance by ProgID",
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&created)),
            S_OK);
    Release(created);

    // IKeys2 beside IKeys, on a library that is registered.
    CheckKeys2TypeLibrary();
    CheckKeys2Identity(server, fixtures);
    CheckKeys2Vtable(server);
    CheckKeys2Dispatch(server);
    CheckInterfaceRegistration(server);

    CheckWithoutProgId(server, dllPath);
    CheckHr("DllCanUnloadNow at the end", server.canUnloadNow(), S_OK);

    CoUninitialize();
    std::printf("END %d\n", g_checks);
    return g_failures == 0 ? 0 : 1;
}
