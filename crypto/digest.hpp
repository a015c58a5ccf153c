// The digests the component computes, through the crypto library: one
// family of helpers for every fingerprint, MAC key and KDF that needs one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "crypto/ossl.hpp"

namespace varnel {

enum class DigestKind { Md5, Sha1, Sha256, Sha512 };

// The library's digest (implicitly fetched from the default context).
const EVP_MD* DigestOf(DigestKind kind) noexcept;
std::size_t DigestLength(DigestKind kind) noexcept;

// The digest of the concatenated parts into `out` (which must hold
// DigestLength bytes); false when the library fails.
bool DigestInto(DigestKind kind, std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t> out);
// The same as a new vector; empty when the library fails.
std::vector<std::uint8_t> DigestBytes(DigestKind kind, std::span<const std::uint8_t> data);

// HMAC over one of the digests, through the library's EVP_MAC. The MAC is
// fetched once and its context kept, so that many short MACs under
// different keys (one per hashed host name of a known_hosts file) pay for
// the set-up once.
class Hmac {
public:
    explicit Hmac(DigestKind kind);

    // False when the library could not fetch the MAC.
    explicit operator bool() const noexcept { return ctx_ != nullptr; }
    std::size_t length() const noexcept { return DigestLength(kind_); }

    // The MAC of `data` under `key` into `out` (which must hold length()
    // bytes); false when the library fails.
    bool Compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::span<std::uint8_t> out);

private:
    DigestKind kind_;
    ossl::Mac mac_;
    ossl::MacCtx ctx_;
};

}  // namespace varnel
