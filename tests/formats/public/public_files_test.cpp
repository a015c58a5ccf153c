// Public key files as people keep them: every single-key file of
// tests/fixtures/public through ReadPublicKeyText (and PublicKeyLoad), its
// fingerprint checked against ssh-keygen's; and the key line reader over
// the awkward lines of authorized_keys and known_hosts.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "core/keys_access.hpp"
#include "formats/public/key_list.hpp"
#include "formats/public/public_key_file.hpp"
#include "formats/public/rsa1_line.hpp"
#include "formats/public/ssh2_public_file.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

fs::path PublicFixture(const std::string& name) { return fs::path(VARNEL_FIXTURES_DIR) / "public" / name; }

std::span<const std::uint8_t> Bytes(const std::string& text) { return AsBytes(text); }

std::string Sha256Text(const Key& key) {
    std::string text = Base64EncodeToString(Fingerprint(key, DigestKind::Sha256));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

// The words of ssh-keygen's line: bits, fingerprint, ..., "(TYPE)".
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Whether this build has a row for the key type ssh-keygen names ("(ECDSA)").
bool BuildHasType(const std::string& keygen_type) {
    const KeyKind kind = keygen_type == "(RSA)"     ? KeyKind::Rsa
                         : keygen_type == "(DSA)"   ? KeyKind::Dsa
                         : keygen_type == "(ECDSA)" ? KeyKind::Ecdsa
                                                    : KeyKind::Ed25519;
    return FirstKeyTypeOf(kind) != nullptr;
}

TEST(PublicKeyFiles, EverySingleKeyFileAgreesWithSshKeygen) {
    struct Case {
        const char* file;
        PublicKeyForm form;
        const char* comment;  // the comment the file keeps (ssh-keygen -l shows none for some)
    };
    const Case cases[] = {
        {"rsa.pub", PublicKeyForm::OpenSsh, "varnel rsa public fixture"},
        {"dsa.pub", PublicKeyForm::OpenSsh, "varnel dsa public fixture"},
        {"p256.pub", PublicKeyForm::OpenSsh, "varnel p256 public fixture"},
        {"p384.pub", PublicKeyForm::OpenSsh, "varnel p384 public fixture"},
        {"p521.pub", PublicKeyForm::OpenSsh, "varnel p521 public fixture"},
        {"ed25519.pub", PublicKeyForm::OpenSsh, "varnel ed25519 public fixture"},
        {"rsa_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"dsa_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"p256_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"p384_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"p521_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"ed25519_keygen.rfc4716", PublicKeyForm::Rfc4716, nullptr},
        {"puttyrsa.rfc4716", PublicKeyForm::Rfc4716, "varnel puttyrsa public fixture"},
        {"puttyecdsa.rfc4716", PublicKeyForm::Rfc4716, "varnel puttyecdsa public fixture"},
        {"puttyed25519.rfc4716", PublicKeyForm::Rfc4716, "varnel puttyed25519 public fixture"},
        {"handwritten.rfc4716", PublicKeyForm::Rfc4716,
         "a comment that is long enough to be continued on the next line, with \"quotes\" inside"},
        {"rsa1.ssh1", PublicKeyForm::Ssh1, "varnel rsa1 public fixture"},
        {"rsa_pkcs1.pem", PublicKeyForm::RsaPem, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = test::ReadFile(PublicFixture(c.file));
        const std::vector<std::string> expected =
            Words(test::ReadFile(PublicFixture(std::string(c.file) + ".l.sha256")));
        ASSERT_GE(expected.size(), 3u);
        auto read = ReadPublicKeyText(Bytes(text));
        if (!BuildHasType(expected.back())) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.reason(), Reason::UnsupportedKeyType);
            continue;
        }
        ASSERT_TRUE(read) << read.error().Describe();
        EXPECT_EQ(read->form, c.form);
        EXPECT_FALSE(read->key.HasPrivate());
        EXPECT_EQ(std::to_string(read->key.Bits()), expected[0]);
        EXPECT_EQ(Sha256Text(read->key), expected[1]);
        if (c.comment != nullptr) {
            EXPECT_EQ(read->key.comment, c.comment);
        }

        // The same through the automation member.
        Keys keys;
        EXPECT_EQ(keys.PublicKeyLoad(PublicFixture(c.file).string()), kOk);
        EXPECT_NE(KeysAccess::Get(keys, static_cast<std::int32_t>(read->key.kind())), nullptr);
    }
}

struct LineOutcome {
    std::size_t line;
    bool ok;
    Reason reason = Reason::Failed;
    std::string options, hosts, marker, comment;
};

std::vector<LineOutcome> ListLines(const std::string& text, std::size_t piece = 0) {
    std::vector<LineOutcome> out;
    KeyListReader reader([&out](std::size_t line, Result<KeyLine>&& r) {
        if (!r) {
            out.push_back({line, false, r.reason(), {}, {}, {}, {}});
            return;
        }
        out.push_back({line, true, Reason::Failed, r->options, r->hosts, r->marker, r->key.comment});
    });
    const auto bytes = Bytes(text);
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.Feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    reader.Finish();
    return out;
}

TEST(KeyListReader, OptionsHostsMarkersAndBrokenLines) {
    const std::string rsa = test::ReadFile(PublicFixture("rsa.pub"));
    const std::string key = rsa.substr(0, rsa.find(" varnel"));  // "ssh-rsa AAAA..."
    struct Case {
        const char* why;
        std::string line;
        bool ok;
        Reason reason;
        const char* options;
        const char* hosts;
        const char* marker;
        const char* comment;
    };
    const Case cases[] = {
        {"plain", key + " me@host", true, {}, "", "", "", "me@host"},
        {"blanks and CR at the end", "  " + key + " c \r", true, {}, "", "", "", "c"},
        {"quoted comma and blank in an option",
         "command=\"a, b\",no-pty " + key,
         true,
         {},
         "command=\"a, b\",no-pty",
         "",
         "",
         ""},
        {"escaped quote inside quotes",
         "command=\"echo \\\"x y\\\"\" " + key + " c",
         true,
         {},
         "command=\"echo \\\"x y\\\"\"",
         "",
         "",
         "c"},
        {"options named in any case", "NO-PTY " + key, true, {}, "NO-PTY", "", "", ""},
        {"host names", "a.example.com,10.0.0.1 " + key, true, {}, "", "a.example.com,10.0.0.1", "", ""},
        {"a host shaped like a type name", "ssh-gw " + key, true, {}, "", "ssh-gw", "", ""},
        {"hashed host", "|1|c2FsdA==|aGFzaA== " + key, true, {}, "", "|1|c2FsdA==|aGFzaA==", "", ""},
        {"port", "[h]:2222 " + key, true, {}, "", "[h]:2222", "", ""},
        {"marker",
         "@cert-authority *.example.com " + key,
         true,
         {},
         "",
         "*.example.com",
         "cert-authority",
         ""},
        // An option value whose quote never closes swallows the key.
        {"unterminated quote", "command=\"oops " + key, false, Reason::Damaged, "", "", "", ""},
        {"unknown marker", "@trusted h " + key, false, Reason::UnsupportedFormat, "", "", "", ""},
        {"type name alone", "ssh-rsa", false, Reason::NotKeyFile, "", "", "", ""},
        {"no key at all", "just some words here", false, Reason::NotKeyFile, "", "", "", ""},
        {"Base64 with a foreign character", "ssh-rsa AAAA*AAA", false, Reason::Damaged, "", "", "", ""},
        {"impossible Base64 length", "ssh-rsa AAAAB", false, Reason::Damaged, "", "", "", ""},
        {"SSH1 number past the limit", "2048 65537 " + std::string(kMaxSsh1Digits + 1, '7'), false,
         Reason::LimitExceeded, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<LineOutcome> out = ListLines(c.line + "\n");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].line, 1u);
        ASSERT_EQ(out[0].ok, c.ok) << ReasonToken(out[0].reason);
        if (!c.ok) {
            EXPECT_EQ(out[0].reason, c.reason) << ReasonToken(out[0].reason);
            continue;
        }
        EXPECT_EQ(out[0].options, c.options);
        EXPECT_EQ(out[0].hosts, c.hosts);
        EXPECT_EQ(out[0].marker, c.marker);
        EXPECT_EQ(out[0].comment, c.comment);
    }
}

TEST(KeyListReader, LineNumbersPiecesAndTheLineLimit) {
    const std::string rsa = test::ReadFile(PublicFixture("rsa.pub"));  // ends with a line end
    const std::string too_long =
        "command=\"" + std::string(kMaxKeyListLine, 'x') + "\" " + rsa.substr(0, rsa.size() - 1);
    const std::string text =
        "# comment\n\n" + rsa + "junk line\n" + too_long + "\r\n" + rsa.substr(0, rsa.size() - 1);
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        const std::vector<LineOutcome> out = ListLines(text, piece);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0].line, 3u);
        EXPECT_TRUE(out[0].ok);
        EXPECT_EQ(out[1].line, 4u);
        EXPECT_EQ(out[1].reason, Reason::NotKeyFile);
        EXPECT_EQ(out[2].line, 5u);
        EXPECT_EQ(out[2].reason, Reason::LimitExceeded);
        EXPECT_EQ(out[3].line, 6u);  // the last line has no line end
        EXPECT_TRUE(out[3].ok);
    }
}

TEST(Ssh2PublicKeyFile, CommentRoundTripsThroughTheWriter) {
    const std::string rsa = test::ReadFile(PublicFixture("rsa.pub"));
    auto key = ReadPublicKeyText(Bytes(rsa));
    ASSERT_TRUE(key);
    // Long enough to be continued several times, with quotes and backslashes
    // at every place a line may be cut.
    std::string comment;
    for (int i = 0; i < 40; ++i) comment += i % 3 == 0 ? "\\\"" : (i % 3 == 1 ? "ab\\" : "c d");
    const std::string text = Ssh2PublicKeyFile(PublicBlob(key->key), comment);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 72u) << line;
    auto back = ReadSsh2PublicKeyFile(Bytes(text));
    ASSERT_TRUE(back) << back.error().Describe();
    EXPECT_EQ(back->comment, comment);
    EXPECT_TRUE(SamePublicKey(*back, key->key));
}

}  // namespace
}  // namespace varnel
