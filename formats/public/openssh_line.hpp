// The OpenSSH public key line: the type name, one blank, and the Base64 text
// of the SSH2 public key blob. No comment and no line end.
#pragma once

#include <string>

#include "crypto/key_numbers.hpp"

namespace varnel {

std::string OpenSshLine(const RsaKey& key);
std::string OpenSshLine(const DsaKey& key);

}  // namespace varnel
