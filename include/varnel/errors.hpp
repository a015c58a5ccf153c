// Status codes of the key pair object and their messages.
#pragma once

#include <varnel/export.hpp>

#include <cstdint>

namespace VARNEL_PUBLIC varnel {

// Every operation returns one of these: 0 on success (Load also 1), or an
// error code. Outputs are written only on success.
using Status = std::int32_t;

inline constexpr Status kOk = 0;
// Load only: the key came from a PuTTY, VanDyke or SSH.com private key file.
inline constexpr Status kOkForeignFormat = 1;

inline constexpr Status kErrPasswordTooShort = 30000;
inline constexpr Status kErrCreateFile = 30001;
inline constexpr Status kErrInvalidKeyType = 30002;
inline constexpr Status kErrWriteKey = 30003;
inline constexpr Status kErrGenerate = 30004;
inline constexpr Status kErrOpenFile = 30005;
inline constexpr Status kErrImport = 30006;
inline constexpr Status kErrUnknownFormat = 30007;
inline constexpr Status kErrNotLoaded = 30010;
inline constexpr Status kErrPublicOnly = 30011;
inline constexpr Status kErrXmlImport = 30012;

// The message of a status code; "Unrecognized Error." for a code the table
// does not hold. Never fails; the text is static.
const char* ErrorMessage(std::int32_t code) noexcept;

inline bool Succeeded(Status s) noexcept { return s == kOk || s == kOkForeignFormat; }

}  // namespace varnel
