#include "formats/public/pem_public.hpp"

#include <climits>
#include <string_view>

#include <openssl/pem.h>

namespace varnel {
namespace {

// Public keys need no pass phrase: any request for one is refused.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*user*/) { return -1; }

}  // namespace

// -----BEGIN PUBLIC KEY-----
// Base64 of SubjectPublicKeyInfo { algorithm AlgorithmIdentifier
//   (rsaEncryption, or id-dsa with its p, q, g), subjectPublicKey BIT STRING }
// -----END PUBLIC KEY-----
ossl::Pkey ReadPemPublicKey(std::span<const std::uint8_t> text) {
    if (text.empty() || text.size() > INT_MAX) return nullptr;
    // The library's PEM reader starts only at a "-----BEGIN " line: text
    // without one is refused here unread (a large junk file would otherwise
    // be scanned line by line by the library).
    const std::string_view begin = "-----BEGIN ";
    if (std::string_view(reinterpret_cast<const char*>(text.data()), text.size()).find(begin) ==
        std::string_view::npos)
        return nullptr;
    ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return nullptr;
    return ossl::Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
}

bool WritePemPublicKey(BIO* out, const EVP_PKEY* key) {
    if (out == nullptr || key == nullptr) return false;
    return PEM_write_bio_PUBKEY(out, key) == 1;
}

}  // namespace varnel
