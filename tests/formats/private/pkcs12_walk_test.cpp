// The PKCS#12 walk that reads the PFX over the caller's bytes: the MAC it
// computes itself must accept what the library accepts and refuse a file
// changed anywhere it covers, with the same number of derivations; a file
// the strict walk does not take (a long-form length, a digest it does not
// know) must come out of the library's reader as it always did.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "crypto/kdf_budget.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/load_cascade.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

std::string Fixture(const std::string& name) {
    return test::ReadFile(std::string(VARNEL_FIXTURES_DIR) + "/" + name);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ossl::Pkey RsaKey() {
    const std::string pem = Fixture("openssl/rsa_trad_plain.pem");
    const ossl::Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return ossl::Pkey(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
}

// One key bag of the fixture's RSA key (clear, or shrouded under
// `password`) in one plain-data content, the MAC by `md` under `password`;
// made by the crypto library's own PKCS#12 builder.
std::string Pkcs12Of(bool clear, const EVP_MD* md, const char* password) {
    const ossl::Pkey key = RsaKey();
    if (!key) return {};
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int nid_key = clear ? -1 : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    if (PKCS12_add_key(&bags, key.get(), 0, 2048, nid_key, password) == nullptr) return {};
    STACK_OF(PKCS7)* safes = nullptr;
    const bool added = PKCS12_add_safe(&safes, bags, -1, 0, nullptr) == 1;
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    if (!added) return {};
    const ossl::Pkcs12 p12(PKCS12_add_safes(safes, 0));
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (!p12 || PKCS12_set_mac(p12.get(), password, static_cast<int>(std::strlen(password)), nullptr, 0, 2048,
                               md) != 1)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// keybag_nopass.p12 ends in macData: the MAC (20 bytes of SHA-1), an
// OCTET STRING of 8 salt bytes, then the iterations (02 02 08 00).
constexpr std::size_t kMacEndFromBack = 4 + 2 + 8;

std::string Flipped(std::string bytes, std::size_t at) {
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    return bytes;
}

// The same PFX with its outer SEQUENCE length in a longer form than DER
// allows (30 82 hh ll -> 30 83 00 hh ll): BER the library reads.
std::string LongFormOuterLength(std::string bytes) {
    if (bytes.size() < 4 || static_cast<std::uint8_t>(bytes[1]) != 0x82) return {};
    bytes[1] = static_cast<char>(0x83);
    bytes.insert(2, 1, '\0');
    return bytes;
}

struct Case {
    const char* name;
    std::string file;
    const char* passphrase;
    std::optional<Reason> reason;  // none: the fixture's RSA key loads
    std::uint64_t derivations;
};

TEST(Pkcs12Walk, TheComponentsMacAndTheLibrarysReaderAgree) {
    const std::string clear = Fixture("openssl/keybag_nopass.p12");
    const std::size_t mac_last = clear.size() - kMacEndFromBack - 1;
    const std::vector<Case> cases = {
        {"a clear key bag, MAC keyed with no password (both empty forms tried)", clear, "", std::nullopt, 2},
        {"a clear key bag under a SHA-256 MAC and the empty password", Pkcs12Of(true, EVP_sha256(), ""), "",
         std::nullopt, 1},
        {"a shrouded key bag under a SHA-512 MAC", Pkcs12Of(false, EVP_sha512(), "secret"), "secret",
         std::nullopt, 2},
        // The MAC proves the pass phrase: a wrong one derives only the MAC.
        {"a SHA-512 MAC, wrong pass phrase", Pkcs12Of(false, EVP_sha512(), "secret"), "wrong",
         Reason::PassphraseWrong, 1},
        // A digest the walk does not know: the library's reader, as before.
        {"a SHA-384 MAC", Pkcs12Of(true, EVP_sha384(), ""), "", std::nullopt, 1},
        // A changed MAC, or a changed byte of the key it covers, fails both
        // forms of the empty password.
        {"the MAC's last byte changed", Flipped(clear, mac_last), "", Reason::PassphraseMissing, 2},
        {"a byte of the clear key changed", Flipped(clear, clear.size() / 2), "", Reason::PassphraseMissing,
         2},
        {"bytes after the PFX, ignored as the library ignores them", clear + std::string(7, '\x5a'), "",
         std::nullopt, 2},
        // Not DER: the library's reader, the same key and the same work.
        {"the outer length in a long form", LongFormOuterLength(clear), "", std::nullopt, 2},
    };
    auto reference = LoadPrivateKey(Bytes(Fixture("openssl/rsa_trad_plain.pem")), false, "", nullptr);
    ASSERT_TRUE(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file.empty()) {
            ADD_FAILURE() << "the library's builder failed";
            continue;
        }
        const kdf::Work before = kdf::WorkDone();
        auto loaded = LoadPrivateKey(Bytes(c.file), false, c.passphrase, nullptr);
        EXPECT_EQ(kdf::WorkDone().derivations - before.derivations, c.derivations);
        if (c.reason) {
            EXPECT_FALSE(loaded);
            if (!loaded) {
                EXPECT_EQ(loaded.reason(), *c.reason);
            }
            continue;
        }
        if (!loaded) {
            ADD_FAILURE() << "not loaded: " << loaded.error().detail;
            continue;
        }
        EXPECT_EQ(loaded->source, KeySource::Pkcs12);
        EXPECT_TRUE(SamePublicKey(loaded->key, reference->key));
    }
}

}  // namespace
}  // namespace varnel
