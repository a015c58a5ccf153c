#include "crypto/argon2_kdf.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <limits>

#include <varnel/secure.hpp>

namespace varnel {
namespace {

constexpr std::uint32_t kMinMemoryPerLaneKib = 8;  // two blocks per lane in each of the four slices
constexpr std::size_t kMinSaltLength = ARGON2_MIN_SALT_LENGTH;
constexpr std::size_t kMinOutputLength = ARGON2_MIN_OUTLEN;
// Every length goes to the library as a 32-bit count.
constexpr std::size_t kMaxInputLength = std::numeric_limits<std::uint32_t>::max();

argon2_type LibraryType(Argon2Flavour flavour) {
    switch (flavour) {
        case Argon2Flavour::Argon2d:
            return Argon2_d;
        case Argon2Flavour::Argon2i:
            return Argon2_i;
        case Argon2Flavour::Argon2id:
            break;
    }
    return Argon2_id;
}

KdfStatus Check(const Argon2Params& params, std::string_view passphrase, std::size_t out_length) {
    if (params.passes == 0 || params.parallelism == 0) return KdfStatus::Invalid;
    if (params.memory_kib > kMaxArgon2MemoryKib || params.passes > kMaxArgon2Passes ||
        params.parallelism > kMaxArgon2Parallelism ||
        std::uint64_t{params.memory_kib} * params.passes > kMaxArgon2WorkKib) {
        return KdfStatus::LimitExceeded;
    }
    if (params.memory_kib < kMinMemoryPerLaneKib * params.parallelism ||
        params.salt.size() < kMinSaltLength || out_length < kMinOutputLength ||
        out_length > kMaxArgon2OutputLength) {
        return KdfStatus::Invalid;
    }
    if (params.flavour != Argon2Flavour::Argon2d && params.flavour != Argon2Flavour::Argon2i &&
        params.flavour != Argon2Flavour::Argon2id) {
        return KdfStatus::Invalid;
    }
    if (passphrase.size() > kMaxInputLength || params.salt.size() > kMaxInputLength ||
        params.secret.size() > kMaxInputLength || params.associated_data.size() > kMaxInputLength) {
        return KdfStatus::LimitExceeded;
    }
    return KdfStatus::Ok;
}

KdfStatus Derive(const Argon2Params& params, std::string_view passphrase, std::span<std::uint8_t> out) {
    // The library takes writable pointers (it can clear its inputs); it gets
    // copies, wiped on release, so the caller's bytes are never written.
    SecureBytes pass(passphrase.begin(), passphrase.end());
    std::vector<std::uint8_t> salt(params.salt.begin(), params.salt.end());
    SecureBytes secret(params.secret.begin(), params.secret.end());
    std::vector<std::uint8_t> associated(params.associated_data.begin(), params.associated_data.end());

    argon2_context context{};
    context.out = out.data();
    context.outlen = static_cast<std::uint32_t>(out.size());
    context.pwd = pass.data();
    context.pwdlen = static_cast<std::uint32_t>(pass.size());
    context.salt = salt.data();
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.secret = secret.empty() ? nullptr : secret.data();
    context.secretlen = static_cast<std::uint32_t>(secret.size());
    context.ad = associated.empty() ? nullptr : associated.data();
    context.adlen = static_cast<std::uint32_t>(associated.size());
    context.t_cost = params.passes;
    context.m_cost = params.memory_kib;
    context.lanes = params.parallelism;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = nullptr;  // the library's allocator; it wipes the blocks before freeing them
    context.free_cbk = nullptr;
    context.flags = ARGON2_DEFAULT_FLAGS;

    // Every parameter was checked above: any error left is the library's
    // (memory that could not be allocated).
    return argon2_ctx(&context, LibraryType(params.flavour)) == ARGON2_OK ? KdfStatus::Ok : KdfStatus::Failed;
}

}  // namespace

KdfStatus Argon2Derive(const Argon2Params& params, std::string_view passphrase, std::span<std::uint8_t> out) {
    KdfStatus status = Check(params, passphrase, out.size());
    if (status == KdfStatus::Ok) status = Derive(params, passphrase, out);
    if (status != KdfStatus::Ok && !out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return status;
}

}  // namespace varnel
