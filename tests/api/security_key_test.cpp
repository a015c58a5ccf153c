// Security-key (FIDO) public keys as values: read from OpenSSH's own test
// vectors, fingerprinted as ssh-keygen prints them, verifying the signatures
// OpenSSH's sk-dummy authenticator made; never signing, never held by Keys.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <varnel/keys.hpp>
#include <varnel/varnel.hpp>

#include "ssh/base64.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(VARNEL_FIXTURES_DIR) + "/sk/" + name; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The fingerprint of an "ssh-keygen -l" line: "bits FINGERPRINT comment (TYPE)".
std::string KeygenFingerprint(const std::string& path) {
    std::istringstream line(FirstLine(path));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

struct SkCase {
    const char* stem;
    const char* type_name;
    const char* display;
    varnel::KeyAlgorithm algorithm;
};

constexpr SkCase kCases[] = {
    {"ecdsa_sk1", "sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK", varnel::KeyAlgorithm::EcdsaSk},
    {"ecdsa_sk2", "sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK", varnel::KeyAlgorithm::EcdsaSk},
    {"sig_ecdsa_sk", "sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK", varnel::KeyAlgorithm::EcdsaSk},
    {"ed25519_sk1", "sk-ssh-ed25519@openssh.com", "ED25519-SK", varnel::KeyAlgorithm::Ed25519Sk},
    {"ed25519_sk2", "sk-ssh-ed25519@openssh.com", "ED25519-SK", varnel::KeyAlgorithm::Ed25519Sk},
    {"sig_ed25519_sk", "sk-ssh-ed25519@openssh.com", "ED25519-SK", varnel::KeyAlgorithm::Ed25519Sk},
};

// The line's key is a public value with ssh-keygen's name, size and
// fingerprints (over the whole blob, application included), written back as
// the same line; it cannot sign.
TEST(SecurityKey, PublicLinesReadAsSshKeygenListsThem) {
    for (const SkCase& c : kCases) {
        SCOPED_TRACE(c.stem);
        const std::string line = FirstLine(Fixture(std::string(c.stem) + ".pub"));
        auto key = varnel::ParseOpenSshPublicLine(line);
        ASSERT_TRUE(key) << key.error().Describe();
        EXPECT_EQ(key->TypeName(), c.type_name);
        EXPECT_EQ(key->DisplayName(), c.display);
        EXPECT_EQ(key->Algorithm(), c.algorithm);
        EXPECT_EQ(key->Bits(), 256);
        EXPECT_FALSE(key->HasPrivate());
        EXPECT_EQ(varnel::GetFingerprint(*key).ToString(),
                  KeygenFingerprint(Fixture(std::string(c.stem) + ".sha256")));
        EXPECT_EQ(varnel::GetFingerprint(*key, varnel::Digest::Md5).ToString(),
                  KeygenFingerprint(Fixture(std::string(c.stem) + ".md5")));
        EXPECT_EQ(varnel::OpenSshPublicLine(*key), line);

        auto reread = varnel::SshKey::FromPublicBlob(key->PublicBlob());
        ASSERT_TRUE(reread);
        EXPECT_TRUE(reread->SamePublicKey(*key));
        EXPECT_EQ(reread->PublicBlob(), key->PublicBlob());

        const std::vector<std::uint8_t> data{1, 2, 3};
        auto signed_data = varnel::SignData(*key, data);
        ASSERT_FALSE(signed_data);
        EXPECT_EQ(signed_data.error().reason, varnel::Reason::NoPrivateKey);
    }
    for (auto algorithm : {varnel::KeyAlgorithm::Ed25519Sk, varnel::KeyAlgorithm::EcdsaSk}) {
        auto made = varnel::GenerateKey({algorithm, 0, ""});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().reason, varnel::Reason::UnsupportedKeyType);
    }
}

// A field of an SSHSIG blob (PROTOCOL.sshsig): MAGIC, uint32 version,
// string key, string namespace, string reserved, string hash, string
// signature.
class Fields {
public:
    explicit Fields(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> Take(std::size_t n) {
        std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
        at_ += n;
        return out;
    }
    std::vector<std::uint8_t> String() {
        const auto length = Take(4);
        return Take(std::size_t{length[0]} << 24 | std::size_t{length[1]} << 16 |
                    std::size_t{length[2]} << 8 | length[3]);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

void PutString(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    out.insert(out.end(),
               {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    out.insert(out.end(), s.begin(), s.end());
}

// The message digest, SHA-512 as the sshsig blobs of the vectors name it.
std::vector<std::uint8_t> Sha512(const std::string& text) {
    std::vector<std::uint8_t> out(64);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha512(), nullptr);
    return out;
}

struct Signed {
    std::vector<std::uint8_t> key_blob;
    std::vector<std::uint8_t> signature;  // the key's SSH signature blob
    std::vector<std::uint8_t> data;       // what it signs
};

// What ssh-keygen -Y sign signed: "SSHSIG", namespace, reserved and hash
// name, and the hash of the message.
Signed ReadSshsig(const std::string& stem) {
    std::string armour = ReadAll(Fixture(stem + ".sig"));
    const std::string begin = "-----BEGIN SSH SIGNATURE-----\n";
    armour = armour.substr(begin.size(), armour.find("-----END") - begin.size());
    std::vector<std::uint8_t> raw(armour.size());
    const int n = varnel::Base64Decode(armour.c_str(), raw.data(), raw.size());
    raw.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    Fields in(raw);
    in.Take(6 + 4);  // magic, version
    Signed out;
    out.key_blob = in.String();
    const auto name_space = in.String();
    const auto reserved = in.String();
    const auto hash = in.String();
    out.signature = in.String();
    const std::string magic = "SSHSIG";
    out.data.assign(magic.begin(), magic.end());
    PutString(out.data, name_space);
    PutString(out.data, reserved);
    PutString(out.data, hash);
    PutString(out.data, Sha512(ReadAll(Fixture("MESSAGE"))));
    return out;
}

// The signatures OpenSSH's authenticator made verify over what was signed
// and nothing else: a changed message, flag, counter or signature byte
// fails; a blob with bytes after the counter, or of another algorithm, is
// refused as such.
TEST(SecurityKey, VerifiesOpenSshSignatures) {
    for (const char* stem : {"sig_ecdsa_sk", "sig_ed25519_sk"}) {
        SCOPED_TRACE(stem);
        const Signed sig = ReadSshsig(stem);
        auto key = varnel::SshKey::FromPublicBlob(sig.key_blob);
        ASSERT_TRUE(key) << key.error().Describe();
        auto line = varnel::ParseOpenSshPublicLine(FirstLine(Fixture(std::string(stem) + ".pub")));
        ASSERT_TRUE(line);
        EXPECT_TRUE(key->SamePublicKey(*line));

        auto verified = varnel::VerifySignature(*key, sig.data, sig.signature);
        EXPECT_TRUE(verified) << verified.error().Describe();
        auto algorithm = varnel::SignatureAlgorithm(sig.signature);
        ASSERT_TRUE(algorithm);
        EXPECT_EQ(*algorithm, key->TypeName());

        std::vector<std::uint8_t> other_data = sig.data;
        other_data.back() ^= 1;
        auto wrong = varnel::VerifySignature(*key, other_data, sig.signature);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().reason, varnel::Reason::SignatureInvalid);

        // The last five bytes are the flags and the counter; before them the
        // plain signature.
        for (std::size_t from_end : {1u, 5u, 6u}) {
            SCOPED_TRACE(from_end);
            std::vector<std::uint8_t> changed = sig.signature;
            changed[changed.size() - from_end] ^= 1;
            auto refused = varnel::VerifySignature(*key, sig.data, changed);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().reason, varnel::Reason::SignatureInvalid);
        }
        std::vector<std::uint8_t> longer = sig.signature;
        longer.push_back(0);
        auto trailing = varnel::VerifySignature(*key, sig.data, longer);
        ASSERT_FALSE(trailing);
        EXPECT_EQ(trailing.error().reason, varnel::Reason::Damaged);
        std::vector<std::uint8_t> shorter(sig.signature.begin(), sig.signature.end() - 1);
        auto cut = varnel::VerifySignature(*key, sig.data, shorter);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().reason, varnel::Reason::Damaged);
    }
    // The Ed25519-SK signature checked by the ECDSA-SK key: another algorithm.
    auto ecdsa = varnel::SshKey::FromPublicBlob(ReadSshsig("sig_ecdsa_sk").key_blob);
    ASSERT_TRUE(ecdsa);
    const Signed ed = ReadSshsig("sig_ed25519_sk");
    auto mixed = varnel::VerifySignature(*ecdsa, ed.data, ed.signature);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().reason, varnel::Reason::WrongKeyType);
}

// The automation interface numbers four key types; a security key is
// refused by its public key load as a type it does not know, holding
// nothing.
TEST(SecurityKey, KeysDoesNotHoldThem) {
    const varnel::test::TempDir temp;
    const fs::path& dir = temp.path();
    const std::string line = FirstLine(Fixture("ed25519_sk1.pub"));
    // The same blob under a name no row reads.
    auto key = varnel::ParseOpenSshPublicLine(line);
    ASSERT_TRUE(key);
    std::vector<std::uint8_t> unknown_blob;
    const std::string unknown_name = "sk-unknown@openssh.com";
    PutString(unknown_blob, {unknown_name.begin(), unknown_name.end()});
    const auto blob = key->PublicBlob();
    unknown_blob.insert(unknown_blob.end(), blob.begin() + 4 + static_cast<long>(key->TypeName().size()),
                        blob.end());
    std::string unknown_base64(varnel::Base64EncodedLength(unknown_blob.size()) + 1, '\0');
    unknown_base64.resize(static_cast<std::size_t>(varnel::Base64Encode(
        unknown_blob.data(), unknown_blob.size(), unknown_base64.data(), unknown_base64.size())));
    std::ofstream(dir / "sk.pub") << line << "\n";
    std::ofstream(dir / "unknown.pub") << unknown_name << " " << unknown_base64 << "\n";

    varnel::Keys keys;
    const auto sk_status = keys.PublicKeyLoad((dir / "sk.pub").string());
    EXPECT_NE(sk_status, varnel::kOk);
    EXPECT_EQ(sk_status, keys.PublicKeyLoad((dir / "unknown.pub").string()));
    EXPECT_NE(keys.Load((dir / "sk.pub").string(), std::nullopt), varnel::kOk);
    for (std::int32_t type = 0; type < 4; ++type) EXPECT_FALSE(keys.HasKey(type));
}

}  // namespace
