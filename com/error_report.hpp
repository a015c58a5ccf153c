// Turns a status code of the key pair object into what an automation caller
// sees: an HRESULT of the control facility and the thread's error
// information carrying the code's message.
#pragma once

#include <cstdint>

#include "com/win.hpp"

namespace varnel::com {

// The automation layer's own code for a result that could not be
// allocated; the error table has no entry for it ("Unrecognized Error.").
inline constexpr std::int32_t kErrResultAllocation = 8;

// 0x800A0000 | code: severity error, facility 10 (control), code in the
// low 16 bits.
constexpr HRESULT ControlError(std::int32_t code) noexcept {
    return static_cast<HRESULT>(0x800A0000u | (static_cast<std::uint32_t>(code) & 0xFFFFu));
}

// Publishes error information for `code` (GUID: the class id of Keys;
// source: the ProgID the registry gives for it, if any; description: the
// code's message) and returns ControlError(code). A failure while building
// the error information never changes the returned value.
HRESULT ReportError(std::int32_t code) noexcept;

}  // namespace varnel::com
