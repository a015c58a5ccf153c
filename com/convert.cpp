#include "com/convert.hpp"

#include <cstring>
#include <limits>

namespace varnel::com {
namespace {

// Converts `length` UTF-16 units into `out` (resized to fit); empty on any
// failure.
template <class String>
void NarrowInto(const OLECHAR* text, int length, String& out) {
    out.clear();
    if (text == nullptr || length <= 0) return;
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return;
    out.resize(static_cast<std::size_t>(needed));
    const int written = WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), needed, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
}

int BstrLength(BSTR text) noexcept { return text == nullptr ? 0 : static_cast<int>(SysStringLen(text)); }

// The count of UTF-16 units `bytes` convert to; 0 for none or failure.
int WideLength(std::string_view bytes) noexcept {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
    return MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
}

}  // namespace

std::string AnsiFromBstr(BSTR text) {
    std::string out;
    NarrowInto(text, BstrLength(text), out);
    return out;
}

SecureString SecureAnsiFromBstr(BSTR text) {
    SecureString out;
    NarrowInto(text, BstrLength(text), out);
    return out;
}

std::string_view UpToNul(std::string_view text) noexcept {
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

BSTR BstrFromBytes(std::string_view bytes) {
    const int length = WideLength(bytes);
    // The result is written straight into the BSTR, so no copy of a secret
    // is left behind in a temporary.
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (out == nullptr || length == 0) return out;
    const int written =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, length);
    if (written != length) {
        SecureWipe(out, static_cast<std::size_t>(length) * sizeof(OLECHAR));
        SysFreeString(out);
        return SysAllocStringLen(nullptr, 0);
    }
    return out;
}

BSTR BstrFromText(std::string_view text) { return BstrFromBytes(UpToNul(text)); }

std::u16string WideFromAnsiText(std::string_view text) {
    text = UpToNul(text);
    const int length = WideLength(text);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    if (length == 0) return out;
    const int written = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                            reinterpret_cast<LPWSTR>(out.data()), length);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

const VARIANT& LookThrough(const VARIANT& argument) noexcept {
    if (V_VT(&argument) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&argument) != nullptr)
        return *V_VARIANTREF(&argument);
    return argument;
}

namespace {

// The argument changed to `type` (VT_I4 or VT_I2); false when it is missing
// or cannot be changed.
bool ChangedTo(const VARIANT& argument, VARTYPE type, VARIANT& out) {
    const VARIANT& value = LookThrough(argument);
    if (V_VT(&value) == VT_ERROR || V_VT(&value) == VT_EMPTY) return false;
    VariantInit(&out);
    // Windows' headers declare the source of both calls without const.
    VARIANT* source = const_cast<VARIANT*>(&value);
    if (V_VT(&value) == type) return SUCCEEDED(VariantCopy(&out, source));
    return SUCCEEDED(VariantChangeType(&out, source, 0, type));
}

}  // namespace

std::optional<std::int32_t> OptionalInt32(const VARIANT& argument) {
    VARIANT changed;
    if (!ChangedTo(argument, VT_I4, changed)) return std::nullopt;
    return static_cast<std::int32_t>(V_I4(&changed));
}

std::optional<std::int16_t> OptionalInt16(const VARIANT& argument) {
    VARIANT changed;
    if (!ChangedTo(argument, VT_I2, changed)) return std::nullopt;
    return static_cast<std::int16_t>(V_I2(&changed));
}

std::optional<SecureString> OptionalPassword(const VARIANT& argument) {
    const VARIANT& value = LookThrough(argument);
    if (V_VT(&value) == VT_BSTR) return SecureAnsiFromBstr(V_BSTR(&value));
    if (V_VT(&value) == (VT_BSTR | VT_BYREF) && V_BSTRREF(&value) != nullptr)
        return SecureAnsiFromBstr(*V_BSTRREF(&value));
    return std::nullopt;
}

std::size_t PasswordCharacters(const VARIANT& argument) noexcept {
    const VARIANT& value = LookThrough(argument);
    if (V_VT(&value) == VT_BSTR) return SysStringLen(V_BSTR(&value));
    if (V_VT(&value) == (VT_BSTR | VT_BYREF) && V_BSTRREF(&value) != nullptr)
        return SysStringLen(*V_BSTRREF(&value));
    return 0;
}

SAFEARRAY* ByteArrayFrom(std::span<const std::uint8_t> bytes, LONG lowerBound) {
    if (bytes.size() > std::numeric_limits<ULONG>::max()) return nullptr;
    SAFEARRAYBOUND bound;
    bound.cElements = static_cast<ULONG>(bytes.size());
    bound.lLbound = lowerBound;
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
    if (array == nullptr) return nullptr;
    if (bytes.empty()) return array;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

bool BytesOf(SAFEARRAY* array, SecureBytes& bytes) {
    LONG lower = 0;
    LONG upper = -1;
    if (SafeArrayGetDim(array) < 1 || SafeArrayGetElemsize(array) != 1) return false;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    bytes.clear();
    if (upper < lower) return true;
    const auto count = static_cast<std::size_t>(static_cast<long long>(upper) - lower + 1);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes.assign(first, first + count);
    SafeArrayUnaccessData(array);
    return true;
}

}  // namespace varnel::com
