#include "formats/private/putty/ppk_fields.hpp"

#include <array>
#include <initializer_list>

#include <openssl/bn.h>

#include "crypto/rsa_crt.hpp"
#include "model/key_blob.hpp"
#include "model/key_type.hpp"
#include "model/number_fields.hpp"

namespace varnel::ppk {
namespace {

constexpr std::size_t kKeyTypeCompared = 7;
// The Ed25519 private key is its 32-byte seed.
constexpr std::size_t kEd25519SeedLength = Ed25519Key::kLength;

// Each number must be present and not zero.
Outcome ReadPrivateNumbers(ByteReader& in, std::initializer_list<ossl::Bignum*> fields) {
    if (auto read = ReadNumbers(in, fields); !read) return read;
    for (const ossl::Bignum* field : fields) {
        if (BN_is_zero(field->get())) return MakeError(Reason::Damaged, "a private number of zero");
    }
    return {};
}

// Every number present, then each written as an mpint.
Outcome WritePrivateNumbers(SshBuffer& out, std::initializer_list<const BIGNUM*> numbers) {
    for (const BIGNUM* n : numbers) {
        if (n == nullptr) return MakeError(Reason::NoPrivateKey);
    }
    WriteNumbers(out, numbers);
    return {};
}

Outcome ReadRsaFields(ByteReader& in, Key& key) {
    RsaKey& rsa = key.get<RsaKey>();
    if (auto read = ReadPrivateNumbers(in, {&rsa.d, &rsa.p, &rsa.q, &rsa.iqmp}); !read) return read;
    if (!ComputeCrtExponents(rsa)) return MakeError(Reason::InvalidKey, "RSA primes");
    return {};
}

Outcome WriteRsaFields(const Key& key, SshBuffer& out) {
    const RsaKey& rsa = key.get<RsaKey>();
    return WritePrivateNumbers(out, {rsa.d.get(), rsa.p.get(), rsa.q.get(), rsa.iqmp.get()});
}

Outcome ReadDsaFields(ByteReader& in, Key& key) {
    return ReadPrivateNumbers(in, {&key.get<DsaKey>().priv_key});
}

Outcome WriteDsaFields(const Key& key, SshBuffer& out) {
    return WritePrivateNumbers(out, {key.get<DsaKey>().priv_key.get()});
}

Outcome ReadEcdsaFields(ByteReader& in, Key& key) { return ReadPrivateNumbers(in, {&key.get<EcdsaKey>().d}); }

Outcome WriteEcdsaFields(const Key& key, SshBuffer& out) {
    return WritePrivateNumbers(out, {key.get<EcdsaKey>().d.get()});
}

Outcome ReadEd25519Fields(ByteReader& in, Key& key) {
    std::span<const std::uint8_t> seed;
    if (!in.ReadString(seed) || seed.size() != kEd25519SeedLength)
        return MakeError(Reason::Damaged, "Ed25519 private key");
    key.get<Ed25519Key>().seed.assign(seed.begin(), seed.end());
    return {};
}

Outcome WriteEd25519Fields(const Key& key, SshBuffer& out) {
    const SecureBytes& seed = key.get<Ed25519Key>().seed;
    if (seed.size() != kEd25519SeedLength) return MakeError(Reason::NoPrivateKey);
    out.WriteString(seed.data(), seed.size());
    return {};
}

constexpr std::array<PrivateFields, 6> kPrivateFields{{
    {kSshRsa, ReadRsaFields, WriteRsaFields},
    {kSshDss, ReadDsaFields, WriteDsaFields},
    {"ecdsa-sha2-nistp256", ReadEcdsaFields, WriteEcdsaFields},
    {"ecdsa-sha2-nistp384", ReadEcdsaFields, WriteEcdsaFields},
    {"ecdsa-sha2-nistp521", ReadEcdsaFields, WriteEcdsaFields},
    {"ssh-ed25519", ReadEd25519Fields, WriteEd25519Fields},
}};

}  // namespace

const PrivateFields* FieldsOfHeaderName(std::string_view name) noexcept {
    for (const PrivateFields& fields : kPrivateFields) {
        if (fields.name == name) return &fields;
    }
    const std::string_view head = name.substr(0, kKeyTypeCompared);
    for (const PrivateFields& fields : kPrivateFields) {
        if ((fields.name == kSshRsa || fields.name == kSshDss) && fields.name == head) return &fields;
    }
    return nullptr;
}

const PrivateFields* FieldsOf(const Key& key) noexcept {
    const std::string_view name = key.type().name;
    for (const PrivateFields& fields : kPrivateFields) {
        if (fields.name == name) return &fields;
    }
    return nullptr;
}

}  // namespace varnel::ppk
