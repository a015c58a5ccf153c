// One budget of key-derivation work per load, counted by the derivations'
// work counter (crypto/kdf_budget.hpp), for each layout that derives: how
// many derivations a right, a wrong and a missing pass phrase cost, and the
// hostile layouts that once went past the ceilings (a NUL before a block's
// line end, a damaged block before a costly one, a PKCS#12 file of many key
// bags or of derivations that add up) refused with their limit named.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "crypto/kdf_budget.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/load_cascade.hpp"
#include "support/openssl_fixtures.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

std::string Fixture(const std::string& name) {
    return test::ReadFile(std::string(VARNEL_FIXTURES_DIR) + "/" + name);
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Outcome {
    std::optional<Reason> reason;  // none: loaded
    std::string detail;
    kdf::Work work;
};

Outcome Load(const std::string& text, const std::string& passphrase) {
    const kdf::Work before = kdf::WorkDone();
    auto loaded = LoadPrivateKey(Bytes(text), false, passphrase, nullptr);
    const kdf::Work after = kdf::WorkDone();
    Outcome outcome;
    if (!loaded) {
        outcome.reason = loaded.reason();
        outcome.detail = loaded.error().detail;
    }
    outcome.work = {after.units - before.units, after.derivations - before.derivations};
    return outcome;
}

// A PKCS#12 file made by the crypto library's own PKCS#12 builder: `bags`
// shrouded key bags of one RSA key under the empty password, each and the
// MAC at `iterations`.
std::string Pkcs12OfKeyBags(int bags, int iterations) {
    const std::string pem = Fixture("openssl/rsa_trad_plain.pem");
    const ossl::Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const ossl::Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) return {};
    STACK_OF(PKCS12_SAFEBAG)* safebags = nullptr;
    for (int i = 0; i < bags; ++i) {
        if (PKCS12_add_key(&safebags, key.get(), 0, iterations, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "") ==
            nullptr)
            return {};
    }
    STACK_OF(PKCS7)* safes = nullptr;
    const bool added = PKCS12_add_safe(&safes, safebags, -1, 0, nullptr) == 1;
    sk_PKCS12_SAFEBAG_pop_free(safebags, PKCS12_SAFEBAG_free);
    if (!added) return {};
    const ossl::Pkcs12 p12(PKCS12_add_safes(safes, 0));
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (!p12 || PKCS12_set_mac(p12.get(), "", 0, nullptr, 0, iterations, nullptr) != 1) return {};
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// The last line end of a PEM text made a NUL: the END line ends in NUL.
std::string EndLineEndingInNul(std::string pem) {
    if (!pem.empty() && pem.back() == '\n') pem.back() = '\0';
    return pem;
}

// A clear PKCS#8 block with Base64 lines cut out of it: it decodes, its DER
// does not.
std::string DamagedBlock() {
    const std::string pem = Fixture("openssl/rsa_pkcs8_plain.pem");
    std::string out;
    std::size_t line = 0;
    for (std::size_t at = 0; at < pem.size();) {
        const std::size_t end = pem.find('\n', at);
        const std::size_t next = end == std::string::npos ? pem.size() : end + 1;
        if (line < 3 || line > 6) out += pem.substr(at, next - at);
        at = next;
        ++line;
    }
    return out;
}

// What each layout that derives costs for a right, a wrong and a missing
// pass phrase: a missing one derives nothing, except where the empty one is
// tried (DER PKCS#8 once; PKCS#12 in its two forms of the empty password),
// a wrong one once.
TEST(KdfBudget, EachLayoutDerivesOnceForAPassPhraseAndNotForNone) {
    const std::string pass = test::FixturePassphrase();
    const std::string kdf_pass = Fixture("kdf/PASS");
    const std::string wrong = "not the pass phrase";
    const struct Case {
        const char* layout;
        std::string file;
        std::string passphrase;
        std::optional<Reason> reason;
        std::uint64_t derivations;
    } kCases[] = {
        {"PEM PKCS#8, right", Fixture("limits/rsa_pkcs8_2048.pem"), Fixture("limits/PASS"), std::nullopt, 1},
        {"PEM PKCS#8, wrong", Fixture("limits/rsa_pkcs8_2048.pem"), wrong, Reason::PassphraseWrongOrDamaged,
         1},
        {"PEM PKCS#8, missing", Fixture("limits/rsa_pkcs8_2048.pem"), "", Reason::PassphraseMissing, 0},
        {"PEM PKCS#8 after a certificate, wrong",
         Fixture("openssl/rsa_cert.pem") + Fixture("openssl/rsa_pkcs8_aes.pem"), wrong,
         Reason::PassphraseWrongOrDamaged, 1},
        {"PEM PKCS#8 PBES1, wrong", Fixture("openssl/rsa_pkcs8_pbe3des.pem"), wrong,
         Reason::PassphraseWrongOrDamaged, 1},
        {"DER PKCS#8, right", Fixture("openssl/rsa_pkcs8_enc.der"), pass, std::nullopt, 1},
        {"DER PKCS#8, wrong", Fixture("openssl/rsa_pkcs8_enc.der"), wrong, Reason::PassphraseWrongOrDamaged,
         1},
        {"DER PKCS#8, missing (the empty one tried)", Fixture("openssl/rsa_pkcs8_enc.der"), "",
         Reason::PassphraseMissing, 1},
        {"PKCS#12, wrong (the MAC tells)", Fixture("openssl/rsa_default.p12"), wrong, Reason::PassphraseWrong,
         1},
        {"PKCS#12, missing (both empty forms)", Fixture("openssl/rsa_default.p12"), "",
         Reason::PassphraseMissing, 2},
        {"PPK v3, right", Fixture("ppk3/ed25519_enc.ppk"), Fixture("ppk3/PASS"), std::nullopt, 1},
        {"PPK v3, wrong", Fixture("ppk3/ed25519_enc.ppk"), wrong, Reason::PassphraseWrong, 1},
        {"PPK v3, missing", Fixture("ppk3/ed25519_enc.ppk"), "", Reason::PassphraseMissing, 0},
        {"OpenSSH bcrypt, right", Fixture("kdf/ed25519_aes256-ctr"), kdf_pass, std::nullopt, 1},
        {"OpenSSH bcrypt, wrong", Fixture("kdf/ed25519_aes256-ctr"), wrong, Reason::PassphraseWrong, 1},
        {"OpenSSH bcrypt, missing", Fixture("kdf/ed25519_aes256-ctr"), "", Reason::PassphraseMissing, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.layout);
        ASSERT_FALSE(c.file.empty());
        const Outcome got = Load(c.file, c.passphrase);
        EXPECT_EQ(got.reason, c.reason) << got.detail;
        EXPECT_EQ(got.work.derivations, c.derivations);
        EXPECT_LE(got.work.units, kdf::kLoadUnits);
    }
}

// A block with bytes no Base64 holds at the end of its third line: the
// ceiling check cannot read it, the crypto library's laxer reader can.
std::string BadBase64Line(std::string pem) {
    std::size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) at = pem.find('\n', at + 1);
    if (at != std::string::npos) pem.insert(at, "\xff\xff\xff");
    return pem;
}

// The layouts that went past the ceilings: each refused with its limit, and
// the work done before the refusal within one load's budget.
TEST(KdfBudget, HostileLayoutsStayWithinOneBudget) {
    const std::string iter5m = Fixture("limits/rsa_pkcs8_iter5m.pem");
    const std::string pkcs8 = Fixture("limits/rsa_pkcs8_2048.pem");
    const std::string pass = Fixture("limits/PASS");
    const std::string scrypt_p64 = Fixture("limits/rsa_pkcs8_scrypt_p64.pem");
    const struct Case {
        const char* layout;
        std::string file;
        std::string passphrase;
        Reason reason;
        const char* detail;  // a part of it
        std::uint64_t most_derivations;
    } kCases[] = {
        // The END line ends in a NUL, not a line end: the library's reader
        // and the ceiling check would see different blocks.
        {"END line ending in NUL, 5,000,000 iterations", EndLineEndingInNul(iter5m), pass, Reason::Damaged,
         "NUL byte inside the PEM armour", 0},
        {"END line ending in NUL, no pass phrase", EndLineEndingInNul(iter5m), "", Reason::Damaged, "NUL", 0},
        {"NUL inside a block of 2048 iterations",
         pkcs8.substr(0, 100) + std::string(1, '\0') + pkcs8.substr(101), pass, Reason::Damaged, "NUL", 0},
        // Only the first private key block is handed to the library.
        {"a damaged block, then 5,000,000 iterations", DamagedBlock() + iter5m, pass, Reason::Damaged, "", 0},
        {"a damaged block, then 5,000,000 iterations, no pass phrase", DamagedBlock() + iter5m, "",
         Reason::Damaged, "", 0},
        // A block the check cannot read is not handed to the library, which
        // would derive its scrypt (p = 64) unchecked, without a pass phrase.
        {"scrypt p = 64 with a bad Base64 line, no pass phrase", BadBase64Line(scrypt_p64), "",
         Reason::Damaged, "PEM private key", 0},
        {"scrypt p = 64 with a bad Base64 line", BadBase64Line(scrypt_p64), pass, Reason::Damaged,
         "PEM private key", 0},
        {"17 key bags under the empty password", Pkcs12OfKeyBags(17, 2048), "", Reason::LimitExceeded,
         "at most 16 key bags", 17},
        {"a MAC and key bags of 400,000 iterations each", Pkcs12OfKeyBags(3, 400'000), "",
         Reason::LimitExceeded, "together at most 1.1 times", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.layout);
        ASSERT_FALSE(c.file.empty());
        const Outcome got = Load(c.file, c.passphrase);
        ASSERT_TRUE(got.reason);
        EXPECT_EQ(*got.reason, c.reason) << got.detail;
        EXPECT_NE(got.detail.find(c.detail), std::string::npos) << got.detail;
        EXPECT_LE(got.work.derivations, c.most_derivations);
        EXPECT_LE(got.work.units, kdf::kLoadUnits);
    }
    // At the limit of key bags the file still loads, with its last key.
    const Outcome sixteen = Load(Pkcs12OfKeyBags(16, 2048), "");
    EXPECT_FALSE(sixteen.reason) << sixteen.detail;
    EXPECT_EQ(sixteen.work.derivations, 17u);
}

}  // namespace
}  // namespace varnel
