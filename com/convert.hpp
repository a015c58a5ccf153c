// Conversions between the automation types (BSTR, VARIANT, SAFEARRAY) and
// the plain data of the key pair object. Text crosses through the system's
// ANSI code page (CP_ACP, no flags); binary values carried as strings keep
// one character per byte over their exact length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <varnel/secure.hpp>

#include "com/win.hpp"

namespace varnel::com {

// Lower bounds of the byte arrays handed out.
inline constexpr LONG kKeyBlobLowerBound = 1;
inline constexpr LONG kDigestLowerBound = 0;

// ---- BSTR to 8-bit ----

// The whole BSTR (SysStringLen characters) in the ANSI code page; a null,
// empty or unconvertible BSTR gives the empty text.
std::string AnsiFromBstr(BSTR text);
SecureString SecureAnsiFromBstr(BSTR text);

// The text as a NUL-terminated string reads it: up to its first NUL.
std::string_view UpToNul(std::string_view text) noexcept;

// ---- 8-bit to BSTR ----

// A new BSTR holding `bytes` converted over their exact length (byte 0
// becomes U+0000). Null when it cannot be allocated.
BSTR BstrFromBytes(std::string_view bytes);
// A new BSTR from NUL-terminated text, without the terminator.
BSTR BstrFromText(std::string_view text);
// The same conversion into a wide string, for texts that stay inside.
std::u16string WideFromAnsiText(std::string_view text);

// ---- VARIANT arguments ----

// A VBScript variable arrives as VT_BYREF|VT_VARIANT pointing at the value:
// the value behind that one level of reference, else the argument itself.
const VARIANT& LookThrough(const VARIANT& argument) noexcept;

// Missing (VT_ERROR) or empty (VT_EMPTY): none. VT_I4: its value. Anything
// else through VariantChangeType to VT_I4: its value, or none.
std::optional<std::int32_t> OptionalInt32(const VARIANT& argument);
// The same with VT_I2.
std::optional<std::int16_t> OptionalInt16(const VARIANT& argument);
// A string or a reference to a string: its text. Anything else, numbers
// included, is no pass phrase at all.
std::optional<SecureString> OptionalPassword(const VARIANT& argument);
// The length in characters of the caller's pass phrase string, before any
// conversion; 0 when the argument holds no pass phrase.
std::size_t PasswordCharacters(const VARIANT& argument) noexcept;

// ---- SAFEARRAY of VT_UI1 ----

// A new one-dimensional byte array with the given lower bound; null when it
// cannot be created.
SAFEARRAY* ByteArrayFrom(std::span<const std::uint8_t> bytes, LONG lowerBound);
// The bytes of the first dimension, lower to upper bound; false when the
// array cannot be read.
bool BytesOf(SAFEARRAY* array, SecureBytes& bytes);

}  // namespace varnel::com
