// The private fields of each key type the PuTTY key file carries, read into
// the key its public blob gave and written from a complete key: one row per
// type name, for the reader and the writer alike.
//
//   ssh-rsa               mpint d, mpint p, mpint q, mpint iqmp (q^-1 mod p)
//   ssh-dss               mpint x
//   ecdsa-sha2-nistp*     mpint d
//   ssh-ed25519           string seed (32 bytes)
#pragma once

#include <string_view>

#include <varnel/result.hpp>

#include "model/key.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"

namespace varnel::ppk {

struct PrivateFields {
    std::string_view name;
    // Reads the fields into `key`; each number present and not zero.
    Outcome (*read)(ByteReader& blob, Key& key);
    // Appends the fields of `key`, which holds its private half.
    Outcome (*write)(const Key& key, SshBuffer& out);
};

// The row of a key file header's type name: the name itself, or for the two
// oldest types ("ssh-rsa", "ssh-dss") its first seven characters.
const PrivateFields* FieldsOfHeaderName(std::string_view name) noexcept;

// The row of a key's type; null for a type the format does not carry.
const PrivateFields* FieldsOf(const Key& key) noexcept;

}  // namespace varnel::ppk
