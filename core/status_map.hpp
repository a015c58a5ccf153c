// The one place where the reasons of the key model become the status codes
// of the automation-shaped interface.
#pragma once

#include <varnel/errors.hpp>
#include <varnel/result.hpp>

namespace varnel {

// Load and PublicKeyLoad: a key of a type the component does not hold is
// kErrUnknownFormat; every other failure is kErrImport.
Status LoadStatus(const Error& error) noexcept;

}  // namespace varnel
