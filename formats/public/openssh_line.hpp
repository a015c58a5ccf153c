// The OpenSSH public key line: the type name, one blank, and the Base64 text
// of the SSH2 public key blob; a comment may follow after a blank.
#pragma once

#include <string>
#include <string_view>

#include "model/key.hpp"

namespace varnel {

// "type Base64", without comment and line end.
std::string OpenSshLine(const Key& key);
// The same with " comment" when the key has one.
std::string OpenSshLineWithComment(const Key& key);

// A line "type Base64 [comment]" (options or host names before it are the
// caller's), read as a public key with the comment in key.comment. Reasons:
// NotKeyFile (no type and Base64 field), UnsupportedKeyType (a type no row
// has; detail: the name), Damaged (Base64 that does not decode, a blob cut
// short), WrongKeyType (the blob holds a key of another type than the line
// names), and the key checks' own.
Result<Key> ReadOpenSshLine(std::string_view line);

}  // namespace varnel
