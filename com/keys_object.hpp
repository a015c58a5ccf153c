// The Keys object: the dual interface IKeys2 (and so IKeys, which it
// derives from) around one key pair object, with ISupportErrorInfo and an
// inner IUnknown for aggregation. IKeys and IKeys2 are one pointer: the
// vtable of IKeys is the first part of IKeys2's, so a caller that asked for
// IKeys sees exactly its own members.
#pragma once

#include <cstdint>
#include <optional>

#include <varnel/keys.hpp>

#include "com/server.hpp"
#include "com/win.hpp"

namespace varnel::com {

class KeysObject final : public IKeys2, public ISupportErrorInfo {
public:
    // Creates an object, aggregated inside `outer` when it is given (then
    // only IUnknown may be asked for), and asks it for `iid`. On failure no
    // object is left behind.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) noexcept;

    KeysObject(const KeysObject&) = delete;
    KeysObject& operator=(const KeysObject&) = delete;

    // IUnknown of IKeys2 and ISupportErrorInfo: the controlling unknown's.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, carried out by the registered type information of IKeys2.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IKeys.
    STDMETHODIMP get_FingerPrint(::SSHKeyTypes KeyType, VARIANT DigestType, BSTR* pVal) override;
    STDMETHODIMP get_BitCount(::SSHKeyTypes KeyType, short* pVal) override;
    STDMETHODIMP get_FingerPrintData(::SSHKeyTypes KeyType, VARIANT DigestType, VARIANT* pVal) override;
    STDMETHODIMP Generate(::SSHKeyTypes KeyType, VARIANT BitCount) override;
    STDMETHODIMP Load(BSTR Filename, VARIANT Password) override;
    STDMETHODIMP Save(::SSHKeyTypes KeyType, BSTR Filename, VARIANT Password) override;
    STDMETHODIMP get_PrivateKey(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP put_PrivateKey(::SSHKeyTypes KeyType, BSTR newVal) override;
    STDMETHODIMP get_PublicKey(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP get_PublicKeyOpenSSH(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP get_PublicKeySSH(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP get_PublicKeyRSA1(BSTR* pVal) override;
    STDMETHODIMP get_PrivateKeyData(::SSHKeyTypes KeyType, SAFEARRAY** pVal) override;
    STDMETHODIMP put_PrivateKeyData(::SSHKeyTypes KeyType, SAFEARRAY** newVal) override;
    STDMETHODIMP get_PublicKeyData(::SSHKeyTypes KeyType, SAFEARRAY** pVal) override;
    STDMETHODIMP get_Version(BSTR* pVal) override;
    STDMETHODIMP get_BubbleBabble(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP PublicKeyLoad(BSTR Filename) override;
    STDMETHODIMP PublicKeySave(::SSHKeyTypes KeyType, BSTR Filename) override;
    STDMETHODIMP ToXmlString(::SSHKeyTypes KeyType, VARIANT_BOOL IncludePrivate, BSTR* pVal) override;
    STDMETHODIMP FromXmlString(BSTR XmlKey) override;

    // IKeys2.
    STDMETHODIMP SaveAs(::SSHKeyTypes KeyType, BSTR Filename, ::KeyFileFormat Format,
                        VARIANT Password) override;
    STDMETHODIMP get_Comment(::SSHKeyTypes KeyType, BSTR* pVal) override;
    STDMETHODIMP put_Comment(::SSHKeyTypes KeyType, BSTR newVal) override;

    // ISupportErrorInfo.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

private:
    HRESULT SaveKeyFile(::SSHKeyTypes KeyType, BSTR Filename, VARIANT Password,
                        std::optional<std::int32_t> format);
    // The object's own IUnknown: the one an aggregating outer object holds,
    // and the one that keeps the object's reference count.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(KeysObject& owner) noexcept : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        KeysObject& owner_;
    };

    explicit KeysObject(IUnknown* outer);
    ~KeysObject() = default;

    // The interfaces of the object: IUnknown, IKeys2, IKeys, IDispatch (the
    // one of IKeys2), ISupportErrorInfo; E_NOINTERFACE for any other.
    HRESULT InnerQueryInterface(REFIID iid, void** out) noexcept;

    // First member, so that the module count drops only after the keys
    // below are released.
    ModuleReference module_;
    InnerUnknown inner_;
    IUnknown* controlling_;
    // Apartment model: one thread enters the object at a time.
    ULONG references_ = 0;
    Keys keys_;
};

}  // namespace varnel::com
