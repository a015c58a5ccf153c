// SSH signatures through the public API: OpenSSH's published vectors,
// ssh-keygen's own signatures byte for byte, every malformed object, and
// allowed_signers lines as ssh-keygen reads them.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Vector(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/sshsig/openssh/" + name;
}
std::string Keygen(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/sshsig/keygen/" + name;
}
std::string OpenSshKey(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/openssh/" + name + ".key";
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The fingerprint field of an "ssh-keygen -l" line.
std::string KeygenFingerprint(const std::string& path) {
    std::istringstream line(ReadText(path));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

class OpenSshVector : public ::testing::TestWithParam<const char*> {};

// Each of OpenSSH's vectors: its signer is the key of KEY.pub, it verifies
// over signed-data under the namespace, and neither a changed message nor
// another namespace passes.
TEST_P(OpenSshVector, VerifiesAndRefusesChanges) {
    const std::string stem = GetParam();
    auto signature = varnel::ParseArmoredSshSignature(ReadText(Vector(stem + ".sig")));
    if (!signature && signature.reason() == varnel::Reason::UnsupportedKeyType)
        GTEST_SKIP() << stem << ": the key type is not read yet (" << signature.error().Describe() << ")";
    ASSERT_TRUE(signature) << signature.error().Describe();
    auto pub = varnel::ParseOpenSshPublicLine(Trimmed(ReadText(Vector(stem + ".pub"))));
    ASSERT_TRUE(pub) << pub.error().Describe();
    EXPECT_TRUE(signature->key.SamePublicKey(*pub));
    EXPECT_EQ(varnel::GetFingerprint(signature->key).ToString(), KeygenFingerprint(Vector(stem + ".sha256")));

    const std::string name_space = Trimmed(ReadText(Vector("namespace")));
    const std::string message = ReadText(Vector("signed-data"));
    const varnel::Outcome good = varnel::VerifyMessage(*signature, name_space, Bytes(message));
    EXPECT_TRUE(good) << good.error().Describe();

    std::string tampered = message;
    tampered[tampered.size() / 2] ^= 0x01;
    const varnel::Outcome changed = varnel::VerifyMessage(*signature, name_space, Bytes(tampered));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.reason(), varnel::Reason::SignatureInvalid);
    const varnel::Outcome elsewhere = varnel::VerifyMessage(*signature, name_space + "x", Bytes(message));
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().detail.find("namespace"), std::string::npos);

    // Read back from our own blob, the object is the same bytes.
    EXPECT_EQ(varnel::ArmorSshSignature(*signature), ReadText(Vector(stem + ".sig")));
}

INSTANTIATE_TEST_SUITE_P(Vectors, OpenSshVector,
                         ::testing::Values("rsa", "dsa", "ecdsa", "ed25519", "ecdsa_sk", "ed25519_sk",
                                           "ecdsa_sk_webauthn"));

// Ed25519 and RSA (PKCS#1 v1.5) signatures are deterministic: the same key,
// namespace, hash and message give ssh-keygen's bytes exactly.
TEST(SshSig, SignaturesAreSshKeygensByteForByte) {
    const std::string message = ReadText(Keygen("message"));
    for (const char* key_name : {"ed25519", "rsa"}) {
        auto key = varnel::LoadPrivateKey(OpenSshKey(key_name));
        ASSERT_TRUE(key) << key.error().Describe();
        for (const auto hash : {varnel::SigHash::Sha512, varnel::SigHash::Sha256}) {
            const std::string file =
                std::string(key_name) + "_" + std::string(varnel::SigHashName(hash)) + ".sig";
            SCOPED_TRACE(file);
            auto signature = varnel::SignMessage(*key, "file", Bytes(message), hash);
            ASSERT_TRUE(signature) << signature.error().Describe();
            EXPECT_EQ(varnel::ArmorSshSignature(*signature), ReadText(Keygen(file)));
        }
    }
}

// A message read in pieces of any size hashes as the whole does.
TEST(SshSig, StreamedMessageVerifiesAsTheWhole) {
    auto key = varnel::LoadPrivateKey(OpenSshKey("p256"));
    ASSERT_TRUE(key) << key.error().Describe();
    std::string message(700 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 31 + 7);
    std::size_t at = 0;
    const varnel::MessageReader dribble = [&](std::span<std::uint8_t> room) -> varnel::Result<std::size_t> {
        const std::size_t n = std::min({room.size(), message.size() - at, std::size_t{4093}});
        std::copy_n(message.data() + at, n, room.data());
        at += n;
        return n;
    };
    auto signature = varnel::SignStream(*key, "file", dribble);
    ASSERT_TRUE(signature) << signature.error().Describe();
    EXPECT_EQ(signature->hash_algorithm, "sha512");
    EXPECT_TRUE(varnel::VerifyMessage(*signature, "file", Bytes(message)));

    const varnel::MessageReader broken = [](std::span<std::uint8_t>) -> varnel::Result<std::size_t> {
        return varnel::MakeError(varnel::Reason::Io, "read failed");
    };
    const varnel::Outcome unread = varnel::VerifyStream(*signature, "file", broken);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.reason(), varnel::Reason::Io);
}

TEST(SshSig, SigningNeedsAPrivateKeyAndANamespace) {
    auto key = varnel::LoadPrivateKey(OpenSshKey("ed25519"));
    ASSERT_TRUE(key);
    EXPECT_EQ(varnel::SignMessage(key->PublicOnly(), "file", Bytes("m")).reason(),
              varnel::Reason::NoPrivateKey);
    EXPECT_EQ(varnel::SignMessage(*key, "", Bytes("m")).reason(), varnel::Reason::InvalidArgument);
}

// A signer whose signatures come from elsewhere (an agent): what it gives
// is checked before a signature carries it, and its errors are passed on.
TEST(SshSig, SignersOfElsewhereAreChecked) {
    auto ed25519 = varnel::LoadPrivateKey(OpenSshKey("ed25519"));
    auto rsa = varnel::LoadPrivateKey(OpenSshKey("rsa"));
    auto other = varnel::LoadPrivateKey(OpenSshKey("p256"));
    ASSERT_TRUE(ed25519 && rsa && other);
    const auto by = [](const varnel::SshKey& key, varnel::RsaHash hash = varnel::RsaHash::Sha512) {
        return varnel::SignFunction(
            [key, hash](std::span<const std::uint8_t> data) { return varnel::SignData(key, data, hash); });
    };
    struct Case {
        const char* what;
        const varnel::SshKey& key;
        varnel::SignFunction sign;
        std::optional<varnel::Reason> refused;
    };
    const Case cases[] = {
        {"the key's own signature", *ed25519, by(*ed25519), std::nullopt},
        {"RSA over SHA-512", *rsa, by(*rsa), std::nullopt},
        // An old agent that ignores the flag signs ssh-rsa (SHA-1), which no
        // verifier of signatures takes.
        {"RSA over SHA-1", *rsa, by(*rsa, varnel::RsaHash::Sha1), varnel::Reason::SignatureInvalid},
        {"RSA over SHA-256", *rsa, by(*rsa, varnel::RsaHash::Sha256), varnel::Reason::SignatureInvalid},
        // Another key's signature would make an object that never verifies.
        {"another key's signature", *ed25519, by(*other), varnel::Reason::SignatureInvalid},
        {"the signer refuses", *ed25519,
         [](std::span<const std::uint8_t>) -> varnel::Result<varnel::Bytes> {
             return varnel::MakeError(varnel::Reason::AgentRefused, "signing");
         },
         varnel::Reason::AgentRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const varnel::SshSigner signer(c.key.PublicOnly(), c.sign);
        EXPECT_FALSE(signer.key().HasPrivate());
        auto signature = varnel::SignMessage(signer, "file", Bytes("message"));
        if (c.refused) {
            ASSERT_FALSE(signature);
            EXPECT_EQ(signature.reason(), *c.refused) << signature.error().Describe();
            continue;
        }
        ASSERT_TRUE(signature) << signature.error().Describe();
        EXPECT_TRUE(varnel::VerifyMessage(*signature, "file", Bytes("message")));
        // Deterministic keys: the same bytes as signing with the key here.
        auto here = varnel::SignMessage(c.key, "file", Bytes("message"));
        ASSERT_TRUE(here);
        EXPECT_EQ(varnel::ArmorSshSignature(*signature), varnel::ArmorSshSignature(*here));
    }
}

// The blob of a good ssh-keygen signature, changed one way at a time.
TEST(SshSig, MalformedObjectsAreRefusedWithTheirReason) {
    auto good = varnel::ParseArmoredSshSignature(ReadText(Keygen("ed25519_sha512.sig")));
    ASSERT_TRUE(good);
    const varnel::Bytes blob = varnel::SshSignatureBlob(*good);
    // Offsets: magic 6, version 4, then strings.
    struct Case {
        const char* name;
        varnel::Bytes blob;
        varnel::Reason reason;
        const char* detail;
    };
    auto with = [&](std::size_t at, std::uint8_t value) {
        varnel::Bytes b = blob;
        b[at] = value;
        return b;
    };
    auto cut = [&](std::size_t n) {
        return varnel::Bytes(blob.begin(), blob.begin() + static_cast<long>(n));
    };
    varnel::Bytes trailing = blob;
    trailing.push_back(0);
    varnel::Bytes md5 = blob;
    {
        // Replace "sha512" (after key 4+51, namespace 4+4, reserved 4) by "md5xyz".
        const std::size_t at = 10 + 4 + 51 + 4 + 4 + 4 + 4;
        std::copy_n("md5xyz", 6, md5.begin() + static_cast<long>(at));
    }
    const Case cases[] = {
        {"wrong magic", with(0, 'X'), varnel::Reason::Damaged, "magic"},
        {"version 2", with(9, 2), varnel::Reason::UnsupportedFormat, "version 2"},
        {"cut in the version", cut(8), varnel::Reason::Damaged, "version"},
        {"cut in the key", cut(40), varnel::Reason::Damaged, "public key"},
        {"cut in the signature", cut(blob.size() - 1), varnel::Reason::Damaged, "signature"},
        {"trailing byte", trailing, varnel::Reason::Damaged, "after the signature"},
        {"unknown hash", md5, varnel::Reason::UnsupportedFormat, "md5xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = varnel::ParseSshSignatureBlob(c.blob);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.reason(), c.reason);
        EXPECT_NE(parsed.error().detail.find(c.detail), std::string::npos) << parsed.error().detail;
    }

    const std::string armored = varnel::ArmorSshSignature(*good);
    const std::string texts[] = {
        armored.substr(armored.find('\n') + 1),            // no BEGIN line
        armored.substr(0, armored.find("-----END")),       // no END line
        armored.substr(0, 40) + "*" + armored.substr(41),  // not Base64
        armored + "text after it\n",                       // something after END
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(varnel::ParseArmoredSshSignature(text).reason(), varnel::Reason::Damaged);
    }
    // CR LF line ends and blank lines around it are still the signature.
    std::string crlf;
    for (const char c : armored) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(varnel::ParseArmoredSshSignature("\n" + crlf + "\n"));
}

TEST(SshSig, RsaSignaturesOverSha1AreRefused) {
    auto key = varnel::LoadPrivateKey(OpenSshKey("rsa"));
    ASSERT_TRUE(key);
    auto signature = varnel::SignMessage(*key, "file", Bytes("message"));
    ASSERT_TRUE(signature);
    // The same object with a ssh-rsa signature over the same data.
    std::string data = "SSHSIG";
    auto put = [&](std::string_view s) {
        for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((s.size() >> shift) & 0xff);
        data += s;
    };
    auto digest = varnel::HashMessage(varnel::SigHash::Sha512, Bytes("message"));
    ASSERT_TRUE(digest);
    put("file");
    put("");
    put("sha512");
    put(std::string(digest->begin(), digest->end()));
    auto sha1 = varnel::SignData(*key, Bytes(data), varnel::RsaHash::Sha1);
    ASSERT_TRUE(sha1);
    signature->signature = *sha1;
    const varnel::Outcome refused = varnel::VerifyMessage(*signature, "file", Bytes("message"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().detail.find("ssh-rsa"), std::string::npos);
}

TEST(SshSig, Times) {
    EXPECT_EQ(*varnel::ParseSignatureTime("19700102Z"), 86400);
    EXPECT_EQ(*varnel::ParseSignatureTime("202001020304Z"), 1577934240);
    EXPECT_EQ(*varnel::ParseSignatureTime("20200102030405UTC"), 1577934245);
    for (const char* bad : {"", "2020", "2020010", "20201301", "20200132", "2020010a", "19600101Z", "Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(varnel::ParseSignatureTime(bad));
    }
}

TEST(SshSig, PatternLists) {
    struct Case {
        const char* name;
        const char* patterns;
        bool match;
    };
    const Case cases[] = {
        {"alice@example.com", "alice@example.com", true},
        {"alice@example.com", "bob@example.com,*@example.com", true},
        {"alice@example.com", "*@example.com,!alice@*", false},  // an exclusion wins
        {"alice@example.com", "?lice@example.co?", true},
        {"alice@example.com", "alice", false},
        {"git", "file,git*", true},
        {"a", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.patterns);
        EXPECT_EQ(varnel::MatchPatternList(c.name, c.patterns), c.match);
    }
}

class AllowedSignersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ed = varnel::LoadPrivateKey(OpenShKey("ed25519"));
        auto p256 = varnel::LoadPrivateKey(OpenShKey("p256"));
        ASSERT_TRUE(ed && p256);
        ed_ = varnel::OpenSshPublicLine(*ed, false);
        p256_ = varnel::OpenSshPublicLine(*p256, false);
        ed_key_.emplace(ed->PublicOnly());
        p256_key_.emplace(p256->PublicOnly());
    }
    static std::string OpenShKey(const char* name) { return OpenSshKey(name); }
    std::string ed_, p256_;
    std::optional<varnel::SshKey> ed_key_, p256_key_;
};

// One file, read as ssh-keygen reads it: every line with its options, the
// broken lines reported with their numbers and the rest still used.
TEST_F(AllowedSignersTest, LinesOptionsAndProblems) {
    const std::string text =
        "# team keys\n"
        "\n"
        "alice@example.com,*@ops.example.com " +
        ed_ +
        " alice's laptop\n"
        "bob@example.com namespaces=\"git,file\" " +
        p256_ +
        "\n"
        "carol@example.com valid-after=\"20200101Z\",valid-before=\"20300101Z\" " +
        p256_ +
        "\n"
        "\"dave smith\" cert-authority " +
        ed_ +
        "\n"
        "erin@example.com namespaces=git " +
        ed_ +
        "\n"
        "frank@example.com bogus " +
        ed_ +
        "\n"
        "gina@example.com ssh-ed25519 AAAAbroken\n"
        "henry@example.com\n"
        "ivan@example.com valid-after=\"20300101Z\",valid-before=\"20200101Z\" " +
        ed_ + "\n";
    const varnel::AllowedSigners signers = varnel::AllowedSigners::Parse(text, "signers");
    ASSERT_EQ(signers.entries().size(), 4u);
    EXPECT_EQ(signers.entries()[0].line, 3u);
    EXPECT_EQ(signers.entries()[2].valid_after, 1577836800);
    EXPECT_EQ(signers.entries()[3].principals, "dave smith");
    EXPECT_TRUE(signers.entries()[3].cert_authority);

    struct Problem {
        std::size_t line;
        const char* words;
    };
    const Problem problems[] = {
        {7, "missing start quote"},  // option values are quoted
        {8, "unknown key option"},
        {9, "invalid key"},
        {10, "invalid line"},  // no key at all
        {11, "\"valid-before\" time is before \"valid-after\""},
    };
    ASSERT_EQ(signers.problems().size(), std::size(problems));
    for (std::size_t i = 0; i < std::size(problems); ++i) {
        SCOPED_TRACE(problems[i].words);
        EXPECT_EQ(signers.problems()[i].line, problems[i].line);
        EXPECT_NE(signers.problems()[i].message.find(problems[i].words), std::string::npos)
            << signers.problems()[i].message;
    }

    const std::int64_t now = *varnel::ParseSignatureTime("20250601Z");
    struct Query {
        const char* principal;
        const char* name_space;
        std::int64_t time;
        bool ed25519;
        bool allowed;
        const char* note;
    };
    const Query queries[] = {
        {"alice@example.com", "git", now, true, true, nullptr},
        {"root@ops.example.com", "anything", now, true, true, nullptr},  // wildcard principal
        {"alice@example.com", "git", now, false, false, nullptr},        // another key
        {"bob@example.com", "file", now, false, true, nullptr},
        {"bob@example.com", "email", now, false, false, "not permitted for use in signature namespace"},
        {"carol@example.com", "git", now, false, true, nullptr},
        {"carol@example.com", "git", *varnel::ParseSignatureTime("20190101Z"), false, false, "not yet valid"},
        {"carol@example.com", "git", *varnel::ParseSignatureTime("20310101Z"), false, false, "has expired"},
        {"dave smith", "git", now, true, false, nullptr},  // a CA line never lets its own key sign
        {"mallory@example.com", "git", now, true, false, nullptr},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(std::string(q.principal) + " " + q.name_space);
        std::vector<varnel::AllowedSignersNote> notes;
        auto found =
            signers.Authorize(q.ed25519 ? *ed_key_ : *p256_key_, q.principal, q.name_space, q.time, &notes);
        EXPECT_EQ(found.ok(), q.allowed);
        if (!found) {
            EXPECT_EQ(found.reason(), varnel::Reason::NotAllowed);
        }
        if (q.note) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].message.find(q.note), std::string::npos) << notes[0].message;
        }
    }

    auto principals = signers.FindPrincipals(*ed_key_, now);
    ASSERT_TRUE(principals);
    EXPECT_EQ(*principals, (std::vector<std::string>{"alice@example.com", "*@ops.example.com"}));
    // carol's line is first for the P-256 key only while it is valid.
    EXPECT_EQ(signers.FindPrincipals(*p256_key_, now)->front(), "bob@example.com");
    EXPECT_EQ(signers.MatchPrincipals("x@ops.example.com"),
              (std::vector<std::string>{"alice@example.com,*@ops.example.com"}));
    EXPECT_TRUE(signers.MatchPrincipals("nobody").empty());
}

TEST(AllowedSignersFile, MissingFileIsAnError) {
    EXPECT_EQ(varnel::AllowedSigners::Load("/nonexistent/allowed_signers").reason(),
              varnel::Reason::NotFound);
}

}  // namespace
