// Writing private keys through the value interface: each format read back
// as the same key, the choices the formats leave, and what is refused; and
// the RSA public exponent of generated keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace {

using varnel::KeyAlgorithm;
using varnel::PrivateFormat;
using varnel::Reason;

std::string Text(const varnel::SecureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

varnel::WriteOptions Options(PrivateFormat format, const std::string& passphrase = {}) {
    varnel::WriteOptions options;
    options.format = format;
    options.passphrase = varnel::SecureString(passphrase);
    return options;
}

// The public exponent of an RSA public blob: string "ssh-rsa", mpint e, ...
std::vector<std::uint8_t> RsaExponent(const varnel::Bytes& blob) {
    const auto length = [&](std::size_t at) {
        return std::size_t{blob.at(at)} << 24 | std::size_t{blob.at(at + 1)} << 16 |
               std::size_t{blob.at(at + 2)} << 8 | blob.at(at + 3);
    };
    const std::size_t e_at = 4 + length(0);
    const std::size_t e_length = length(e_at);
    return {blob.begin() + static_cast<std::ptrdiff_t>(e_at + 4),
            blob.begin() + static_cast<std::ptrdiff_t>(e_at + 4 + e_length)};
}

varnel::SshKey Make(KeyAlgorithm algorithm, int bits = 0) {
    auto key = varnel::GenerateKey({.algorithm = algorithm, .bits = bits, .comment = "a comment"});
    EXPECT_TRUE(key) << key.error().Describe();
    return std::move(*key);
}

// The library keeps its exponent of 35 unless another is asked for; the
// command line asks for 65537, as every SSH tool makes.
TEST(GenerateKey, RsaExponentIsTheLibrarysUnlessChosen) {
    // The specs are built in the loop: GCC 12 at -O3 takes a designated
    // initializer of a KeySpec in a table for a comment read uninitialized.
    struct Case {
        const char* why;
        KeyAlgorithm algorithm;
        std::uint64_t rsa_exponent;
        std::vector<std::uint8_t> exponent;  // empty: refused with InvalidArgument
    };
    const Case kCases[] = {
        {"the library's default", KeyAlgorithm::Rsa, 0, {0x23}},
        {"F4", KeyAlgorithm::Rsa, varnel::kRsaExponentF4, {0x01, 0x00, 0x01}},
        {"3", KeyAlgorithm::Rsa, 3, {0x03}},
        // An even exponent has no inverse modulo an even phi(n); 1 is no cipher.
        {"an even exponent", KeyAlgorithm::Rsa, 65536, {}},
        {"1", KeyAlgorithm::Rsa, 1, {}},
        // Only RSA keys have a public exponent.
        {"an exponent for Ed25519", KeyAlgorithm::Ed25519, 65537, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        varnel::KeySpec spec;
        spec.algorithm = c.algorithm;
        spec.bits = c.algorithm == KeyAlgorithm::Rsa ? 1024 : 0;
        spec.rsa_exponent = c.rsa_exponent;
        auto key = varnel::GenerateKey(spec);
        if (c.exponent.empty()) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.reason(), Reason::InvalidArgument);
            continue;
        }
        ASSERT_TRUE(key) << key.error().Describe();
        EXPECT_EQ(key->Bits(), 1024);
        EXPECT_EQ(RsaExponent(key->PublicBlob()), c.exponent);
    }
}

// Every format written, clear and encrypted, reads back as the same key;
// the comment survives where the format keeps one.
TEST(EncodePrivateKey, EveryFormatReadsBackAsTheSameKey) {
    const varnel::SshKey keys[] = {Make(KeyAlgorithm::Rsa, 1024), Make(KeyAlgorithm::Ecdsa),
                                   Make(KeyAlgorithm::Ed25519)};
    struct Case {
        PrivateFormat format;
        const char* starts;
        bool keeps_comment;
    };
    const Case kCases[] = {
        {PrivateFormat::OpenSsh, "-----BEGIN OPENSSH PRIVATE KEY-----\n", true},
        {PrivateFormat::Pem, "-----BEGIN ", false},
        {PrivateFormat::Pkcs8, "-----BEGIN ", false},
        {PrivateFormat::Ppk3, "PuTTY-User-Key-File-3: ", true},
        {PrivateFormat::Ppk2, "PuTTY-User-Key-File-2: ", true},
    };
    const std::string pass = "pass phrase";
    for (const varnel::SshKey& key : keys) {
        for (const Case& c : kCases) {
            for (const std::string& used : {std::string(), pass}) {
                SCOPED_TRACE(std::string(key.TypeName()) + " " + c.starts +
                             (used.empty() ? " clear" : " encrypted"));
                auto text = varnel::EncodePrivateKey(key, Options(c.format, used));
                ASSERT_TRUE(text) << text.error().Describe();
                EXPECT_EQ(Text(*text).rfind(c.starts, 0), 0u) << Text(*text);
                auto back = varnel::ParsePrivateKey(
                    *text, [&](const varnel::KeyFileInfo&) { return varnel::SecureString(used); });
                ASSERT_TRUE(back) << back.error().Describe();
                EXPECT_TRUE(back->SamePublicKey(key));
                EXPECT_TRUE(back->HasPrivate());
                if (c.keeps_comment) {
                    EXPECT_EQ(back->Comment(), "a comment");
                }
            }
        }
    }
}

// Traditional PEM: AES-128-CBC unless DES-EDE3-CFB (what Keys::Save writes)
// is asked for; PKCS#8 for Ed25519, which has no traditional form.
TEST(EncodePrivateKey, TraditionalPemCipherIsTheOneChosen) {
    const varnel::SshKey rsa = Make(KeyAlgorithm::Rsa, 1024);
    const varnel::SshKey ed25519 = Make(KeyAlgorithm::Ed25519);
    struct Case {
        const varnel::SshKey* key;
        std::optional<varnel::PemCipher> cipher;  // none: the default
        const char* shows;
    };
    const Case kCases[] = {
        {&rsa, std::nullopt, "DEK-Info: AES-128-CBC,"},
        {&rsa, varnel::PemCipher::Aes128Cbc, "DEK-Info: AES-128-CBC,"},
        {&rsa, varnel::PemCipher::DesEde3Cfb, "DEK-Info: DES-EDE3-CFB,"},
        {&ed25519, varnel::PemCipher::Aes128Cbc, "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shows);
        varnel::WriteOptions options = Options(PrivateFormat::Pem, "pass phrase");
        if (c.cipher) options.pem_cipher = *c.cipher;
        auto text = varnel::EncodePrivateKey(*c.key, options);
        ASSERT_TRUE(text) << text.error().Describe();
        EXPECT_NE(Text(*text).find(c.shows), std::string::npos) << Text(*text);
    }
}

// The Argon2 cost of a PuTTY file: as given, or timed (a target of 1 ms is
// reached at once here: one pass or a few); one the reader would refuse is
// refused.
TEST(EncodePrivateKey, PuttyArgon2CostAsGivenOrTimed) {
    const varnel::SshKey key = Make(KeyAlgorithm::Ed25519);
    varnel::WriteOptions given = Options(PrivateFormat::Ppk3, "pass phrase");
    given.argon2_passes = 4;
    given.argon2_memory_kib = 1024;
    auto text = varnel::EncodePrivateKey(key, given);
    ASSERT_TRUE(text) << text.error().Describe();
    EXPECT_NE(Text(*text).find("\nArgon2-Memory: 1024\nArgon2-Passes: 4\n"), std::string::npos)
        << Text(*text);

    varnel::WriteOptions too_much = Options(PrivateFormat::Ppk3, "pass phrase");
    too_much.argon2_memory_kib = 512 * 1024;  // past the reader's 256 MiB
    too_much.argon2_passes = 1;
    auto refused = varnel::EncodePrivateKey(key, too_much);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), Reason::InvalidArgument);
}

}  // namespace
