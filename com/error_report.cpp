#include "com/error_report.hpp"

#include <string>

#include <varnel/errors.hpp>

#include "com/convert.hpp"

namespace varnel::com {
namespace {

// Owns one COM interface pointer for the length of a call.
template <class T>
class Releasing {
public:
    Releasing() = default;
    ~Releasing() {
        if (p_ != nullptr) p_->Release();
    }
    Releasing(const Releasing&) = delete;
    Releasing& operator=(const Releasing&) = delete;
    T** Out() noexcept { return &p_; }
    T* operator->() const noexcept { return p_; }
    T* get() const noexcept { return p_; }

private:
    T* p_ = nullptr;
};

// The ProgID the registry gives for the class id; empty when none is
// registered.
std::u16string RegisteredProgId() {
    LPOLESTR text = nullptr;
    if (FAILED(ProgIDFromCLSID(CLSID_Keys, &text)) || text == nullptr) return {};
    std::u16string progId(reinterpret_cast<const char16_t*>(text));
    CoTaskMemFree(text);
    return progId;
}

void PublishErrorInfo(std::int32_t code) {
    const std::u16string description = WideFromAnsiText(ErrorMessage(code));
    Releasing<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Out())) || create.get() == nullptr) return;
    create->SetGUID(CLSID_Keys);
    const std::u16string source = RegisteredProgId();
    if (!source.empty()) create->SetSource(reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(source.c_str())));
    create->SetDescription(reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(description.c_str())));
    Releasing<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.Out()))) &&
        info.get() != nullptr) {
        SetErrorInfo(0, info.get());
    }
}

}  // namespace

HRESULT ReportError(std::int32_t code) noexcept {
    try {
        PublishErrorInfo(code);
    } catch (...) {
        // Less information, same HRESULT.
    }
    return ControlError(code);
}

}  // namespace varnel::com
