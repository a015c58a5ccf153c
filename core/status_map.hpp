// The one place where the reasons of the key model become the status codes
// of the automation-shaped interface.
#pragma once

#include <varnel/errors.hpp>
#include <varnel/keys.hpp>
#include <varnel/result.hpp>

namespace varnel {

// Load and PublicKeyLoad: a key the crypto library read but of a type the
// component does not hold is kErrUnknownFormat; every other failure (the own
// readers' unknown key types among them, as always) is kErrImport.
Status LoadStatus(const Error& error, bool library_stage) noexcept;

}  // namespace varnel
