// The OpenSSH public key line: the type name, one blank, and the Base64 text
// of the SSH2 public key blob. No comment and no line end.
#pragma once

#include <string>

#include "model/key.hpp"

namespace varnel {

std::string OpenSshLine(const Key& key);

}  // namespace varnel
