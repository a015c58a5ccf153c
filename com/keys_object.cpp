#include "com/keys_object.hpp"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "com/convert.hpp"
#include "com/error_report.hpp"
#include "com/file_names.hpp"
#include "com/type_info.hpp"

namespace varnel::com {
namespace {

// Runs a member's body; nothing the key pair object throws (only a failed
// allocation can) crosses the interface.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ReportError(kErrResultAllocation);
    }
}

HRESULT Failed(Status status) { return ReportError(status); }

// Save and SaveAs refuse pass phrases shorter than the library's shortest,
// counted here in the caller's characters.
constexpr std::size_t kMinSaveCharacters = kMinPassphraseLength;

std::int32_t KeyTypeOf(::SSHKeyTypes keyType) noexcept { return static_cast<std::int32_t>(keyType); }

// Stores a new BSTR through the out parameter.
HRESULT Deliver(BSTR value, BSTR* out) {
    if (value == nullptr) return ReportError(kErrResultAllocation);
    *out = value;
    return S_OK;
}

// The pass phrase as the key pair object takes it: absent, or the text up
// to its first NUL.
std::optional<std::string_view> PassPhrase(const std::optional<SecureString>& password) {
    if (!password) return std::nullopt;
    return UpToNul(*password);
}

}  // namespace

// ---- creation and IUnknown ----

KeysObject::KeysObject(IUnknown* outer) : inner_(*this), controlling_(outer != nullptr ? outer : &inner_) {}

HRESULT KeysObject::Create(IUnknown* outer, REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    KeysObject* object = nullptr;
    try {
        object = new KeysObject(outer);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = object->InnerQueryInterface(iid, out);
    if (FAILED(hr)) delete object;
    return hr;
}

HRESULT KeysObject::InnerQueryInterface(REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(&inner_);
    } else if (IsEqualIID(iid, IID_IKeys2) || IsEqualIID(iid, IID_IKeys) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IKeys2*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

HRESULT KeysObject::InnerUnknown::QueryInterface(REFIID iid, void** out) {
    return owner_.InnerQueryInterface(iid, out);
}

ULONG KeysObject::InnerUnknown::AddRef() { return ++owner_.references_; }

ULONG KeysObject::InnerUnknown::Release() {
    const ULONG left = --owner_.references_;
    if (left == 0) delete &owner_;
    return left;
}

HRESULT KeysObject::QueryInterface(REFIID iid, void** out) { return controlling_->QueryInterface(iid, out); }

ULONG KeysObject::AddRef() { return controlling_->AddRef(); }

ULONG KeysObject::Release() { return controlling_->Release(); }

// ---- IDispatch ----

HRESULT KeysObject::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT KeysObject::GetTypeInfo(UINT, LCID locale, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    ITypeInfo* borrowed = nullptr;
    const HRESULT hr = KeysTypeInfo(locale, &borrowed);
    if (FAILED(hr)) return hr;
    borrowed->AddRef();
    *info = borrowed;
    return S_OK;
}

HRESULT KeysObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) {
    try {
        return KeysIdsOfNames(names, count, locale, ids);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT KeysObject::Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    try {
        return KeysInvoke(static_cast<IKeys2*>(this), member, locale, flags, params, result, exception,
                          argumentError);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---- ISupportErrorInfo ----

HRESULT KeysObject::InterfaceSupportsErrorInfo(REFIID iid) {
    return IsEqualIID(iid, IID_IKeys2) || IsEqualIID(iid, IID_IKeys) ? S_OK : S_FALSE;
}

// ---- IKeys ----

HRESULT KeysObject::get_FingerPrint(::SSHKeyTypes KeyType, VARIANT DigestType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string digest;
        const Status status = keys_.FingerPrint(KeyTypeOf(KeyType), OptionalInt32(DigestType), digest);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromBytes(digest), pVal);
    });
}

HRESULT KeysObject::get_BitCount(::SSHKeyTypes KeyType, short* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::int16_t bits = 0;
        const Status status = keys_.BitCount(KeyTypeOf(KeyType), bits);
        if (status != kOk) return Failed(status);
        *pVal = bits;
        return S_OK;
    });
}

HRESULT KeysObject::get_FingerPrintData(::SSHKeyTypes KeyType, VARIANT DigestType, VARIANT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        Bytes digest;
        const Status status = keys_.FingerPrintData(KeyTypeOf(KeyType), OptionalInt32(DigestType), digest);
        if (status != kOk) return Failed(status);
        SAFEARRAY* array = ByteArrayFrom(digest, kDigestLowerBound);
        if (array == nullptr) return ReportError(kErrResultAllocation);
        V_VT(pVal) = VT_ARRAY | VT_UI1;
        V_ARRAY(pVal) = array;
        return S_OK;
    });
}

HRESULT KeysObject::Generate(::SSHKeyTypes KeyType, VARIANT BitCount) {
    return Guarded([&] {
        const Status status = keys_.Generate(KeyTypeOf(KeyType), OptionalInt16(BitCount));
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::Load(BSTR Filename, VARIANT Password) {
    return Guarded([&] {
        const std::string filename = NameOfExistingFileOrText(Filename);
        const std::optional<SecureString> password = OptionalPassword(Password);
        const Status status = keys_.Load(filename, PassPhrase(password));
        if (status == kOk) return S_OK;
        if (status == kOkForeignFormat) return S_FALSE;
        return Failed(status);
    });
}

HRESULT KeysObject::Save(::SSHKeyTypes KeyType, BSTR Filename, VARIANT Password) {
    return SaveKeyFile(KeyType, Filename, Password, std::nullopt);
}

// Save and SaveAs: the same argument rules, then the library's member. The
// shortest pass phrase is counted in the caller's characters: in a
// double-byte code page three characters may take four bytes.
HRESULT KeysObject::SaveKeyFile(::SSHKeyTypes KeyType, BSTR Filename, VARIANT Password,
                                std::optional<std::int32_t> format) {
    return Guarded([&] {
        if (const std::size_t length = PasswordCharacters(Password);
            length > 0 && length < kMinSaveCharacters)
            return Failed(kErrPasswordTooShort);
        const std::string filename = NameOfNewFile(Filename);
        const std::optional<SecureString> password = OptionalPassword(Password);
        const std::int32_t type = KeyTypeOf(KeyType);
        const Status status = format ? keys_.SaveAs(type, filename, *format, PassPhrase(password))
                                     : keys_.Save(type, filename, PassPhrase(password));
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::get_PrivateKey(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        SecureString blob;
        const Status status = keys_.PrivateKey(KeyTypeOf(KeyType), blob);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromBytes(blob), pVal);
    });
}

HRESULT KeysObject::put_PrivateKey(::SSHKeyTypes KeyType, BSTR newVal) {
    return Guarded([&] {
        const SecureString blob = SecureAnsiFromBstr(newVal);
        const Status status = keys_.PutPrivateKey(KeyTypeOf(KeyType), blob);
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::get_PublicKey(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string blob;
        const Status status = keys_.PublicKey(KeyTypeOf(KeyType), blob);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromBytes(blob), pVal);
    });
}

HRESULT KeysObject::get_PublicKeyOpenSSH(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string line;
        const Status status = keys_.PublicKeyOpenSSH(KeyTypeOf(KeyType), line);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(line), pVal);
    });
}

HRESULT KeysObject::get_PublicKeySSH(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string text;
        const Status status = keys_.PublicKeySSH(KeyTypeOf(KeyType), text);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(text), pVal);
    });
}

HRESULT KeysObject::get_PublicKeyRSA1(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string line;
        const Status status = keys_.PublicKeyRSA1(line);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(line), pVal);
    });
}

HRESULT KeysObject::get_PrivateKeyData(::SSHKeyTypes KeyType, SAFEARRAY** pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        SecureBytes blob;
        const Status status = keys_.PrivateKeyData(KeyTypeOf(KeyType), blob);
        if (status != kOk) return Failed(status);
        SAFEARRAY* array = ByteArrayFrom(blob, kKeyBlobLowerBound);
        if (array == nullptr) return E_FAIL;
        *pVal = array;
        return S_OK;
    });
}

HRESULT KeysObject::put_PrivateKeyData(::SSHKeyTypes KeyType, SAFEARRAY** newVal) {
    // Checked before anything else; the array stays the caller's.
    if (newVal == nullptr || *newVal == nullptr) return E_FAIL;
    return Guarded([&] {
        SecureBytes blob;
        if (!BytesOf(*newVal, blob)) return E_FAIL;
        const Status status = keys_.PutPrivateKeyData(KeyTypeOf(KeyType), blob);
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::get_PublicKeyData(::SSHKeyTypes KeyType, SAFEARRAY** pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        Bytes blob;
        const Status status = keys_.PublicKeyData(KeyTypeOf(KeyType), blob);
        if (status != kOk) return Failed(status);
        SAFEARRAY* array = ByteArrayFrom(blob, kKeyBlobLowerBound);
        if (array == nullptr) return E_FAIL;
        *pVal = array;
        return S_OK;
    });
}

HRESULT KeysObject::get_Version(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] { return Deliver(BstrFromText(keys_.Version()), pVal); });
}

HRESULT KeysObject::get_BubbleBabble(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string text;
        const Status status = keys_.BubbleBabble(KeyTypeOf(KeyType), text);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(text), pVal);
    });
}

HRESULT KeysObject::PublicKeyLoad(BSTR Filename) {
    return Guarded([&] {
        const std::string filename = NameOfExistingFileOrText(Filename);
        const Status status = keys_.PublicKeyLoad(filename);
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::PublicKeySave(::SSHKeyTypes KeyType, BSTR Filename) {
    return Guarded([&] {
        const std::string filename = NameOfNewFile(Filename);
        const Status status = keys_.PublicKeySave(KeyTypeOf(KeyType), filename);
        return status == kOk ? S_OK : Failed(status);
    });
}

HRESULT KeysObject::ToXmlString(::SSHKeyTypes KeyType, VARIANT_BOOL IncludePrivate, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        SecureString xml;
        const Status status = keys_.ToXmlString(KeyTypeOf(KeyType), IncludePrivate != 0, xml);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(xml), pVal);
    });
}

HRESULT KeysObject::FromXmlString(BSTR XmlKey) {
    return Guarded([&] {
        const SecureString xml = SecureAnsiFromBstr(XmlKey);
        const Status status = keys_.FromXmlString(UpToNul(xml));
        return status == kOk ? S_OK : Failed(status);
    });
}

// ---- IKeys2 ----

// Save's rules (the shortest pass phrase in the caller's characters, the
// Password VARIANT, the file name) with the format chosen. A format the key
// pair object cannot write, or cannot write for this key type, reports
// the invalid key type.
HRESULT KeysObject::SaveAs(::SSHKeyTypes KeyType, BSTR Filename, ::KeyFileFormat Format, VARIANT Password) {
    return SaveKeyFile(KeyType, Filename, Password, static_cast<std::int32_t>(Format));
}

HRESULT KeysObject::get_Comment(::SSHKeyTypes KeyType, BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Guarded([&] {
        std::string comment;
        const Status status = keys_.Comment(KeyTypeOf(KeyType), comment);
        if (status != kOk) return Failed(status);
        return Deliver(BstrFromText(comment), pVal);
    });
}

HRESULT KeysObject::put_Comment(::SSHKeyTypes KeyType, BSTR newVal) {
    return Guarded([&] {
        const std::string comment = AnsiFromBstr(newVal);
        const Status status = keys_.PutComment(KeyTypeOf(KeyType), UpToNul(comment));
        return status == kOk ? S_OK : Failed(status);
    });
}

}  // namespace varnel::com
