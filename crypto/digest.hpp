// The digests the component computes: one family of helpers for every
// fingerprint, MAC key and KDF that needs one.
//
// Where the crypto library still exports its plain digest functions, they
// are used directly: a fingerprint then costs no provider start-up, name
// map or configuration file (several million instructions, most of what a
// short-lived `varnel info` would do). Elsewhere the same calls go through
// EVP. DigestOf gives the EVP digest for code that hands one to the library
// (signatures, PBKDF2).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "crypto/ossl.hpp"

namespace varnel {

enum class DigestKind { Md5, Sha1, Sha256, Sha512 };

inline constexpr std::size_t kMaxDigestLength = 64;

// The library's digest (implicitly fetched from the default context).
const EVP_MD* DigestOf(DigestKind kind) noexcept;
std::size_t DigestLength(DigestKind kind) noexcept;
// The digest's input block: 64 bytes, 128 for SHA-512.
std::size_t DigestBlockLength(DigestKind kind) noexcept;

// A running digest. Its state is wiped when it goes (an HMAC's inner state
// derives from its key).
class DigestContext {
public:
    explicit DigestContext(DigestKind kind) noexcept;
    ~DigestContext();
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    // False once the library has failed; the context is then useless.
    bool ok() const noexcept { return ok_; }
    void Update(std::span<const std::uint8_t> data) noexcept;
    // Writes DigestLength bytes to `out` (which must hold them).
    bool Final(std::span<std::uint8_t> out) noexcept;

private:
    DigestKind kind_;
    bool ok_ = true;
    alignas(16) std::array<std::uint8_t, 256> state_{};  // the plain functions' context, or an EVP_MD_CTX*
};

// The digest of the concatenated parts into `out` (which must hold
// DigestLength bytes); false when the library fails.
bool DigestInto(DigestKind kind, std::initializer_list<std::span<const std::uint8_t>> parts,
                std::span<std::uint8_t> out);
// The same as a new vector; empty when the library fails.
std::vector<std::uint8_t> DigestBytes(DigestKind kind, std::span<const std::uint8_t> data);

// HMAC (RFC 2104) over the digests above.
class Hmac {
public:
    Hmac(DigestKind kind, std::span<const std::uint8_t> key) noexcept;
    bool ok() const noexcept { return key_ok_ && inner_.ok() && outer_.ok(); }
    void Update(std::span<const std::uint8_t> data) noexcept { inner_.Update(data); }
    bool Final(std::span<std::uint8_t> out) noexcept;

private:
    DigestKind kind_;
    bool key_ok_ = true;
    DigestContext inner_;
    DigestContext outer_;
};

// HMAC through the library's EVP_MAC (host-name hashing takes its MACs
// from the library's MAC interface). The MAC is
// fetched once and its context kept, so that many short MACs under
// different keys (one per hashed host name of a known_hosts file) pay for
// the set-up once.
class EvpHmac {
public:
    explicit EvpHmac(DigestKind kind);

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
