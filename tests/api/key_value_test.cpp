#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace {

std::string Fixture(const std::string& name) { return std::string(VARNEL_FIXTURES_DIR) + "/openssh/" + name; }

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

struct TypeCase {
    const char* stem;
    const char* type_name;
    const char* display;
    int bits;
};

class KeyValue : public ::testing::TestWithParam<TypeCase> {};

// Each ssh-keygen key: the fingerprints ssh-keygen printed beside it, the
// public line it wrote, and signatures that verify only over the data
// signed, by the key that signed.
TEST_P(KeyValue, FingerprintsLineAndSignaturesAgreeWithSshKeygen) {
    const TypeCase& c = GetParam();
    auto key = varnel::LoadPrivateKey(Fixture(std::string(c.stem) + ".key"));
    ASSERT_TRUE(key) << key.error().Describe();
    EXPECT_EQ(key->TypeName(), c.type_name);
    EXPECT_EQ(key->DisplayName(), c.display);
    EXPECT_EQ(key->Bits(), c.bits);
    EXPECT_TRUE(key->HasPrivate());
    EXPECT_EQ(varnel::GetFingerprint(*key, varnel::Digest::Sha256).ToString(),
              KeygenFingerprint(Fixture(std::string(c.stem) + ".sha256")));
    EXPECT_EQ(varnel::GetFingerprint(*key, varnel::Digest::Md5).ToString(),
              KeygenFingerprint(Fixture(std::string(c.stem) + ".md5")));
    EXPECT_EQ(varnel::OpenSshPublicLine(*key), FirstLine(Fixture(std::string(c.stem) + ".pub")));
    // The same of the key's blob.
    const varnel::Bytes blob = key->PublicBlob();
    for (const auto digest : {varnel::Digest::Md5, varnel::Digest::Sha1, varnel::Digest::Sha256})
        EXPECT_EQ(varnel::GetFingerprint(blob, digest), varnel::GetFingerprint(*key, digest));
    EXPECT_EQ(varnel::BubbleBabble(blob), varnel::BubbleBabble(*key));

    const varnel::SshKey pub = key->PublicOnly();
    EXPECT_FALSE(pub.HasPrivate());
    EXPECT_TRUE(pub.SamePublicKey(*key));
    auto reread = varnel::SshKey::FromPublicBlob(pub.PublicBlob());
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->SamePublicKey(*key));

    const std::string message = "signed data";
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    auto sig = varnel::SignData(*key, data);
    ASSERT_TRUE(sig) << sig.error().Describe();
    EXPECT_TRUE(varnel::VerifySignature(pub, data, *sig));
    const std::string other = "signed datA";
    const auto other_data = std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size());
    EXPECT_EQ(varnel::VerifySignature(pub, other_data, *sig).reason(), varnel::Reason::SignatureInvalid);
    EXPECT_EQ(varnel::SignData(pub, data).reason(), varnel::Reason::NoPrivateKey);

    auto truncated = *sig;
    truncated.pop_back();
    EXPECT_FALSE(varnel::VerifySignature(pub, data, truncated));
    auto trailing = *sig;
    trailing.push_back(0);
    EXPECT_EQ(varnel::VerifySignature(pub, data, trailing).reason(), varnel::Reason::Damaged);
}

// A signature blob with the same signature bytes under the algorithm `name`.
varnel::Bytes Renamed(const varnel::Bytes& blob, std::string_view name) {
    const std::size_t name_length = (std::size_t{blob.at(0)} << 24) | (std::size_t{blob.at(1)} << 16) |
                                    (std::size_t{blob.at(2)} << 8) | std::size_t{blob.at(3)};
    varnel::Bytes renamed{0, 0, 0, static_cast<std::uint8_t>(name.size())};
    renamed.insert(renamed.end(), name.begin(), name.end());
    renamed.insert(renamed.end(), blob.begin() + static_cast<std::ptrdiff_t>(4 + name_length), blob.end());
    return renamed;
}

// A key takes the algorithm names its type signs with and no other: its
// signature under another type's name is another type's signature; under
// another of its own names (another hash) it does not verify. Only a type
// whose signer chooses the hash has more than one name.
TEST_P(KeyValue, SignaturesUnderAnotherAlgorithmNameAreRefused) {
    auto key = varnel::LoadPrivateKey(Fixture(std::string(GetParam().stem) + ".key"));
    ASSERT_TRUE(key) << key.error().Describe();
    const std::uint8_t byte = 3;
    const auto data = std::span(&byte, 1);
    std::set<std::string> own;
    for (auto hash : {varnel::RsaHash::Sha1, varnel::RsaHash::Sha256, varnel::RsaHash::Sha512}) {
        auto sig = varnel::SignData(*key, data, hash);
        ASSERT_TRUE(sig) << sig.error().Describe();
        own.insert(*varnel::SignatureAlgorithm(*sig));
    }
    EXPECT_EQ(own.size() > 1, key->Type().signs_with_chosen_hash);

    auto sig = varnel::SignData(*key, data);
    ASSERT_TRUE(sig);
    const std::string signed_as = *varnel::SignatureAlgorithm(*sig);
    std::set<std::string> names(own);
    for (const varnel::KeyTypeInfo& type : varnel::KeyTypes()) names.emplace(type.name);
    names.insert({"rsa-sha2-256", "rsa-sha2-512", "ssh-ed448"});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const varnel::Outcome verified = varnel::VerifySignature(*key, data, Renamed(*sig, name));
        if (name == signed_as)
            EXPECT_TRUE(verified) << verified.error().Describe();
        else
            EXPECT_EQ(verified.reason(),
                      own.contains(name) ? varnel::Reason::SignatureInvalid : varnel::Reason::WrongKeyType);
    }
}

INSTANTIATE_TEST_SUITE_P(SshKeygenKeys, KeyValue,
                         ::testing::Values(TypeCase{"rsa", "ssh-rsa", "RSA", 2048},
                                           TypeCase{"dsa", "ssh-dss", "DSA", 1024},
                                           TypeCase{"p256", "ecdsa-sha2-nistp256", "ECDSA", 256},
                                           TypeCase{"p384", "ecdsa-sha2-nistp384", "ECDSA", 384},
                                           TypeCase{"p521", "ecdsa-sha2-nistp521", "ECDSA", 521},
                                           TypeCase{"ed25519", "ssh-ed25519", "ED25519", 256}),
                         [](const auto& test) { return std::string(test.param.stem); });

TEST(KeyValueRsa, SignsWithEachHashAndNamesIt) {
    auto key = varnel::LoadPrivateKey(Fixture("rsa.key"));
    ASSERT_TRUE(key);
    const std::uint8_t byte = 7;
    for (auto [hash, name] :
         {std::pair{varnel::RsaHash::Sha1, "ssh-rsa"}, std::pair{varnel::RsaHash::Sha256, "rsa-sha2-256"},
          std::pair{varnel::RsaHash::Sha512, "rsa-sha2-512"}}) {
        auto sig = varnel::SignData(*key, std::span(&byte, 1), hash);
        ASSERT_TRUE(sig);
        EXPECT_EQ(*varnel::SignatureAlgorithm(*sig), name);
        EXPECT_TRUE(varnel::VerifySignature(*key, std::span(&byte, 1), *sig));
    }
}

TEST(KeyValueSignature, AnotherKeysSignatureOrAlgorithmIsRefused) {
    auto ed = varnel::LoadPrivateKey(Fixture("ed25519.key"));
    auto p256 = varnel::LoadPrivateKey(Fixture("p256.key"));
    ASSERT_TRUE(ed && p256);
    const std::uint8_t byte = 1;
    auto sig = varnel::SignData(*ed, std::span(&byte, 1));
    ASSERT_TRUE(sig);
    EXPECT_EQ(varnel::VerifySignature(*p256, std::span(&byte, 1), *sig).reason(),
              varnel::Reason::WrongKeyType);
    auto generated = varnel::GenerateKey({varnel::KeyAlgorithm::Ed25519, 0, "new"});
    ASSERT_TRUE(generated);
    EXPECT_EQ(varnel::VerifySignature(*generated, std::span(&byte, 1), *sig).reason(),
              varnel::Reason::SignatureInvalid);
}

TEST(KeyValuePublicFiles, ListsEveryKeyWithItsLineAndKeepsProblems) {
    const std::string text = "# keys\n" + FirstLine(Fixture("ed25519.pub")) + "\nnot a key line at all\n" +
                             "from=\"10.0.0.1\" " + FirstLine(Fixture("p256.pub")) + "\n";
    auto list =
        varnel::ParsePublicKeys(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(list) << list.error().Describe();
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[0].line, 2U);
    EXPECT_EQ((*list)[1].line, 4U);
    EXPECT_EQ((*list)[1].options, "from=\"10.0.0.1\"");
    EXPECT_EQ((*list)[1].key.TypeName(), "ecdsa-sha2-nistp256");
    ASSERT_EQ(list->problems().size(), 1U);
    EXPECT_EQ(list->problems()[0].line, 3U);
}

TEST(KeyValueLoad, PassphraseSourceIsAskedOnlyForAnEncryptedFile) {
    int asked = 0;
    const varnel::PassphraseSource source = [&](const varnel::KeyFileInfo& info) {
        ++asked;
        EXPECT_TRUE(info.encrypted);
        return std::optional<varnel::SecureString>(varnel::SecureString(FirstLine(Fixture("PASS")).c_str()));
    };
    ASSERT_TRUE(varnel::LoadPrivateKey(Fixture("ed25519.key"), source));
    EXPECT_EQ(asked, 0);
    auto key = varnel::LoadPrivateKey(Fixture("ed25519_enc.key"), source);
    ASSERT_TRUE(key) << key.error().Describe();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(varnel::LoadPrivateKey(Fixture("ed25519_enc.key")).reason(), varnel::Reason::PassphraseMissing);
}

}  // namespace

namespace {

// Each type's table entry is what a key of it shows, and the sizes it gives
// are the ones generation takes.
TEST(KeyTypes, EachEntryDescribesTheKeysItMakes) {
    ASSERT_EQ(varnel::KeyTypes().size(), 8U);
    for (const varnel::KeyTypeInfo& type : varnel::KeyTypes()) {
        SCOPED_TRACE(std::string(type.name));
        EXPECT_EQ(varnel::FindKeyTypeInfo(type.name), &type);
        // RSA and DSA take long to make at every size; a security key's
        // device makes its keys (no size is generated here).
        if (type.algorithm == varnel::KeyAlgorithm::Rsa || type.algorithm == varnel::KeyAlgorithm::Dsa ||
            type.max_bits == 0)
            continue;
        auto key = varnel::GenerateKey({type.algorithm, type.min_bits, {}});
        ASSERT_TRUE(key) << key.error().Describe();
        EXPECT_EQ(key->TypeName(), type.name);
        EXPECT_EQ(key->DisplayName(), type.display);
        EXPECT_EQ(&key->Type(), &type);
        EXPECT_EQ(key->Bits(), type.min_bits);
        EXPECT_EQ(type.name.ends_with(type.curve), true);
    }
    const varnel::KeyTypeInfo* rsa = varnel::FindKeyTypeInfo("ssh-rsa");
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->display, "RSA");
    EXPECT_EQ(rsa->weak_below_bits, 1024);
    auto made = varnel::GenerateKey({varnel::KeyAlgorithm::Rsa, 0, {}});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Bits(), rsa->default_bits);
    EXPECT_EQ(varnel::FindKeyTypeInfo("ssh-ed448"), nullptr);
}

}  // namespace
