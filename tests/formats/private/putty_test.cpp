// ReadPuttyPrivateKey on puttygen's version 2 files and on files built here
// from the layout (version 1, and the line rules), with the MAC and the
// encryption made by the crypto library directly.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <varnel/keys.hpp>
#include "crypto/key_numbers.hpp"
#include "crypto/ossl.hpp"
#include "formats/private/putty/ppk_crypto.hpp"
#include "formats/private/putty/ppk_text.hpp"
#include "formats/private/putty_key.hpp"
#include "model/key_blob.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "ssh/bignum_io.hpp"
#include "support/reader_fixtures.hpp"

namespace varnel {
namespace {

using testing::PuttygenNumbers;
using testing::ReadFixture;
using testing::SameNumber;

// The reader on the bytes of a file (whose last line needs its line end), or
// on a key text given in place of a file name.
Result<Key> Read(const std::string& bytes, std::string_view passphrase, bool in_place_of_name = false) {
    return ReadPuttyPrivateKey(AsBytes(bytes), in_place_of_name, passphrase);
}

// The reason of a failed read; none for a key.
std::optional<Reason> ReasonOf(const Result<Key>& r) {
    if (r) return std::nullopt;
    return r.reason();
}

void ExpectRsaFixture(const Result<Key>& r, const char* name) {
    ASSERT_TRUE(r) << r.error().Describe();
    ASSERT_EQ(r->kind(), KeyKind::Rsa);
    const RsaKey& key = r->get<RsaKey>();
    auto numbers = PuttygenNumbers(std::string("putty/") + name + ".txt");
    EXPECT_TRUE(SameNumber(key.n, numbers["public_modulus"]));
    EXPECT_TRUE(SameNumber(key.e, numbers["public_exponent"]));
    EXPECT_TRUE(SameNumber(key.d, numbers["private_exponent"]));
    EXPECT_TRUE(SameNumber(key.p, numbers["private_p"]));
    EXPECT_TRUE(SameNumber(key.q, numbers["private_q"]));
    EXPECT_TRUE(SameNumber(key.iqmp, numbers["private_inverse_q_mod_p"]));
    testing::ExpectCrtExponentsFromD(key);
    ossl::Pkey pkey = ToPrivatePkey(key);
    ASSERT_TRUE(pkey);
    ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
    EXPECT_EQ(testing::Md5Fingerprint(key),
              testing::RecordedFingerprint(std::string("putty/") + name + ".md5"));
    EXPECT_EQ(testing::Sha1Fingerprint(key),
              testing::RecordedFingerprint(std::string("putty/") + name + ".sha1"));
}

void ExpectDsaFixture(const Result<Key>& r, const char* name) {
    ASSERT_TRUE(r) << r.error().Describe();
    ASSERT_EQ(r->kind(), KeyKind::Dsa);
    const DsaKey& key = r->get<DsaKey>();
    auto numbers = PuttygenNumbers(std::string("putty/") + name + ".txt");
    EXPECT_TRUE(SameNumber(key.p, numbers["p"]));
    EXPECT_TRUE(SameNumber(key.q, numbers["q"]));
    EXPECT_TRUE(SameNumber(key.g, numbers["g"]));
    EXPECT_TRUE(SameNumber(key.pub_key, numbers["public_y"]));
    EXPECT_TRUE(SameNumber(key.priv_key, numbers["private_x"]));
    EXPECT_EQ(testing::Md5Fingerprint(key),
              testing::RecordedFingerprint(std::string("putty/") + name + ".md5"));
    EXPECT_EQ(testing::Sha1Fingerprint(key),
              testing::RecordedFingerprint(std::string("putty/") + name + ".sha1"));
}

TEST(PuttyReader, PuttygenVersion2Files) {
    struct Case {
        const char* file;
        const char* pass_file;  // null: a pass phrase that plays no part
        const char* key;
    };
    const Case cases[] = {
        {"rsa.ppk", nullptr, "rsa"},
        {"rsa_enc.ppk", "rsa_enc.pass", "rsa"},
        {"dsa.ppk", nullptr, "dsa"},
        {"dsa_enc.ppk", "dsa_enc.pass", "dsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = ReadFixture(std::string("putty/") + c.file);
        const std::string pass = c.pass_file ? ReadFixture(std::string("putty/") + c.pass_file) : "unused";
        const Result<Key> r = Read(file, pass);
        if (c.key == std::string("rsa")) {
            ExpectRsaFixture(r, c.key);
        } else {
            ExpectDsaFixture(r, c.key);
        }
        if (c.pass_file == nullptr) {
            EXPECT_TRUE(Read(file, ""));
        } else {
            // The MAC refuses a wrong pass phrase: no key at all.
            EXPECT_EQ(ReasonOf(Read(file, "")), Reason::PassphraseMissing);
            EXPECT_EQ(ReasonOf(Read(file, pass + " ")), Reason::PassphraseWrong);
            EXPECT_EQ(ReasonOf(Read(file, pass.substr(1))), Reason::PassphraseWrong);
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->comment, std::string("varnel ") + c.key + " fixture");
    }
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The 40 hex digits of the file's MAC line.
std::string MacOf(const std::string& file) {
    const auto at = file.find("Private-MAC: ");
    return file.substr(at + 13, 40);
}

TEST(PuttyReader, DamagedMacLinesAreRefused) {
    for (const char* name : {"rsa.ppk", "rsa_enc.ppk", "dsa.ppk"}) {
        SCOPED_TRACE(name);
        const std::string file = ReadFixture(std::string("putty/") + name);
        const std::string pass = ReadFixture("putty/rsa_enc.pass");
        ASSERT_TRUE(Read(file, pass));
        const std::string mac = MacOf(file);
        std::string flipped = mac;
        flipped[17] = flipped[17] == '0' ? '1' : '0';
        std::string upper = mac;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A MAC that does not match proves a wrong pass phrase only when the
        // pass phrase keys it.
        const Reason mismatch = file.find("Encryption: aes256-cbc") != std::string::npos
                                    ? Reason::PassphraseWrong
                                    : Reason::Damaged;

        struct Case {
            const char* why;
            std::string text;
            std::optional<Reason> refused;  // none: loads
        };
        const Case cases[] = {
            {"one digit changed", Replace(file, mac, flipped), mismatch},
            {"a digit missing", Replace(file, mac, mac.substr(1)), Reason::Damaged},
            {"a digit too many", Replace(file, mac, mac + "0"), Reason::Damaged},
            {"not hex", Replace(file, mac, "g" + mac.substr(1)), Reason::Damaged},
            {"no MAC line", file.substr(0, file.find("Private-MAC: ")), Reason::Damaged},
            {"the unkeyed hash line instead", Replace(file, "Private-MAC: ", "Private-Hash: "),
             Reason::Damaged},
            {"prefix in lower case", Replace(file, "Private-MAC: ", "private-MAC: "), Reason::Damaged},
            {"comment edited: the MAC covers it", Replace(file, "Comment: varnel", "Comment: Varnel"),
             mismatch},
            {"upper-case hex digits", Replace(file, mac, upper), std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(ReasonOf(Read(c.text, pass)), c.refused);
        }
    }
}

// Files built from their parts; the MAC and the encryption are made with
// the library's own HMAC-SHA-1 and AES-256-CBC.
struct PpkParts {
    std::string version_prefix = "PuTTY-User-Key-File-2: ";
    std::string key_type = "ssh-rsa";
    std::string encryption = "none";
    std::string comment = "varnel rsa fixture";
    std::string public_blob;
    std::string private_blob;   // plaintext, padded by the caller
    std::string passphrase;     // for the key derivation and the MAC key
    bool version1_mac = false;  // MAC over the private blob alone
    bool encrypt = false;       // encrypt the private blob
    std::string eol = "\n";
    std::string public_count;       // empty: the true number of lines
    std::string extra_public_line;  // appended to the public lines, not counted
};

std::string Sha1(const std::string& head, const std::string& passphrase) {
    const std::string data = head + passphrase;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string SshString(const std::string& s) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(s.size() >> shift));
    return out + s;
}

std::string Mac(const PpkParts& p, const std::string& plain_private) {
    const bool with_pass = p.encryption == "aes256-cbc";
    const std::string key = Sha1("putty-private-key-file-mac-key", with_pass ? p.passphrase : "");
    const std::string data = p.version1_mac
                                 ? plain_private
                                 : SshString(p.key_type) + SshString(p.encryption) + SshString(p.comment) +
                                       SshString(p.public_blob) + SshString(plain_private);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", mac[i]);
        hex += pair;
    }
    return hex;
}

std::string AesEncrypt(const std::string& plain, const std::string& passphrase) {
    const std::string material =
        Sha1(std::string("\0\0\0\0", 4), passphrase) + Sha1(std::string("\0\0\0\1", 4), passphrase);
    const unsigned char iv[16] = {};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(material.data()),
                        iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(plain.size(), '\0');
    int written = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EXPECT_EQ(static_cast<std::size_t>(written), plain.size());
    return out;
}

// Base64 in lines of 64 characters, as puttygen writes them.
std::vector<std::string> Base64Lines(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < text.size(); i += 64) lines.push_back(text.substr(i, 64));
    return lines;
}

std::string Build(const PpkParts& p) {
    const std::string stored = p.encrypt ? AesEncrypt(p.private_blob, p.passphrase) : p.private_blob;
    std::string out = p.version_prefix + p.key_type + p.eol + "Encryption: " + p.encryption + p.eol +
                      "Comment: " + p.comment + p.eol;
    std::vector<std::string> pub = Base64Lines(p.public_blob);
    const std::string count = p.public_count.empty() ? std::to_string(pub.size()) : p.public_count;
    if (!p.extra_public_line.empty()) pub.insert(pub.begin() + 1, p.extra_public_line);
    out += "Public-Lines: " + count + p.eol;
    for (const auto& line : pub) out += line + p.eol;
    const auto priv = Base64Lines(stored);
    out += "Private-Lines: " + std::to_string(priv.size()) + p.eol;
    for (const auto& line : priv) out += line + p.eol;
    return out + "Private-MAC: " + Mac(p, p.private_blob) + p.eol;
}

std::string Blob(std::initializer_list<const BIGNUM*> numbers, const char* type) {
    SshBuffer b;
    b.WriteText(type);
    for (const BIGNUM* n : numbers) WriteMpint(b, n);
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Remaining());
}

std::string PrivateBlob(std::initializer_list<const BIGNUM*> numbers) {
    SshBuffer b;
    for (const BIGNUM* n : numbers) WriteMpint(b, n);
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Remaining());
}

std::string Padded(std::string blob) {
    while (blob.size() % 16 != 0) blob.push_back('\x5a');
    return blob;
}

// The parts of the RSA fixture, from puttygen's numbers.
PpkParts RsaParts() {
    auto numbers = PuttygenNumbers("putty/rsa.txt");
    PpkParts p;
    p.public_blob = Blob({numbers["public_exponent"].get(), numbers["public_modulus"].get()}, "ssh-rsa");
    p.private_blob = PrivateBlob({numbers["private_exponent"].get(), numbers["private_p"].get(),
                                  numbers["private_q"].get(), numbers["private_inverse_q_mod_p"].get()});
    return p;
}

// A PuTTY file stores no CRT exponents: the reader derives them from d, and
// the check still finds a d that is not e's inverse (through them) and a q
// that is not n's other factor.
TEST(PuttyReader, RsaNumbersThatMakeNoKeyAreRefused) {
    auto numbers = PuttygenNumbers("putty/rsa.txt");
    const BIGNUM* d = numbers["private_exponent"].get();
    const BIGNUM* p = numbers["private_p"].get();
    const BIGNUM* q = numbers["private_q"].get();
    ossl::Bignum other_d(BN_dup(d));
    ASSERT_TRUE(other_d);
    ASSERT_EQ(BN_add_word(other_d.get(), 2), 1);
    const struct {
        const char* why;
        const BIGNUM* d;
        const BIGNUM* q;
        const char* words;
    } cases[] = {
        {"d + 2", other_d.get(), q, "private exponent does not match"},
        {"p for q", d, p, "not the product of its primes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PpkParts parts = RsaParts();
        parts.private_blob = PrivateBlob({c.d, p, c.q, numbers["private_inverse_q_mod_p"].get()});
        const std::string file = Build(parts);
        ASSERT_TRUE(Read(file, "")) << "the file itself is sound";
        Keys keys;
        EXPECT_EQ(keys.Load(file), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, Reason::InvalidKey);
        EXPECT_NE(keys.LastError()->detail.find(c.words), std::string::npos) << keys.LastError()->Describe();
    }
}

// The builder writes what puttygen writes: it is fit to make the cases below.
TEST(PuttyReader, BuilderReproducesThePuttygenFile) {
    EXPECT_EQ(Build(RsaParts()), ReadFixture("putty/rsa.ppk"));
}

TEST(PuttyReader, Version1FilesUseTheirOwnMacRule) {
    const std::string pass = "version 1 pass phrase";
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        PpkParts v2 = RsaParts();
        if (encrypted) {
            v2.encryption = "aes256-cbc";
            v2.encrypt = true;
            v2.passphrase = pass;
            v2.private_blob = Padded(v2.private_blob);
        }
        PpkParts v1 = v2;
        v1.version_prefix = "PuTTY-User-Key-File-1: ";
        v1.version1_mac = true;

        ExpectRsaFixture(Read(Build(v2), pass), "rsa");
        ExpectRsaFixture(Read(Build(v1), pass), "rsa");
        // Each version's MAC under the other's header does not match.
        const std::string v1_file = Build(v1), v2_file = Build(v2);
        const Reason mismatch = encrypted ? Reason::PassphraseWrong : Reason::Damaged;
        EXPECT_EQ(ReasonOf(Read(Replace(v1_file, "File-1: ", "File-2: "), pass)), mismatch);
        EXPECT_EQ(ReasonOf(Read(Replace(v2_file, "File-2: ", "File-1: "), pass)), mismatch);
        if (encrypted) {
            EXPECT_EQ(ReasonOf(Read(v1_file, "wrong")), Reason::PassphraseWrong);
        }
    }
}

TEST(PuttyReader, LineRules) {
    struct Case {
        const char* why;
        std::function<void(PpkParts&)> edit;
        std::optional<Reason> refused;  // none: loads
    };
    const Case cases[] = {
        {"LF line ends", [](PpkParts&) {}, std::nullopt},
        {"CRLF line ends", [](PpkParts& p) { p.eol = "\r\n"; }, std::nullopt},
        // (A string, not a literal, is assigned: GCC 12 at -O3 takes the
        // literal's copy for an overlap, -Wrestrict, its bug 105329.)
        {"\"Encryption: none\" with a pass phrase given",
         [](PpkParts& p) { p.passphrase = std::string("x"); }, std::nullopt},
        // Only "none" and "aes256-cbc" are ciphers of the format: another
        // name is not read as a clear file.
        {"\"aes256-cbc \" is no cipher of the format", [](PpkParts& p) { p.encryption = "aes256-cbc "; },
         Reason::UnsupportedCipher},
        {"an unknown cipher name", [](PpkParts& p) { p.encryption = "3des-cbc"; }, Reason::UnsupportedCipher},
        {"key type compared on 7 characters", [](PpkParts& p) { p.key_type = "ssh-rsa-with-more"; },
         std::nullopt},
        {"a shorter key type", [](PpkParts& p) { p.key_type = "ssh-rs"; }, Reason::UnsupportedKeyType},
        {"an unknown key type", [](PpkParts& p) { p.key_type = "ssh-ed448"; }, Reason::UnsupportedKeyType},
        {"key type in upper case", [](PpkParts& p) { p.key_type = "SSH-RSA"; }, Reason::UnsupportedKeyType},
        // The public blob says RSA: the MAC matches, the file does not.
        {"DSA type over an RSA blob", [](PpkParts& p) { p.key_type = "ssh-dss"; }, Reason::Damaged},
        {"a version of no digits", [](PpkParts& p) { p.version_prefix = "PuTTY-User-Key-File-x: "; },
         Reason::Damaged},
        {"a later version", [](PpkParts& p) { p.version_prefix = "PuTTY-User-Key-File-4: "; },
         Reason::UnsupportedFormat},
        {"no blank after the colon", [](PpkParts& p) { p.version_prefix = "PuTTY-User-Key-File-2:"; },
         Reason::Damaged},
        {"another first line", [](PpkParts& p) { p.version_prefix = "PuTTY-Private-Key-File-2: "; },
         Reason::NotKeyFile},
        {"count with blanks and a sign", [](PpkParts& p) { p.public_count = "  +4"; }, std::nullopt},
        {"count followed by text", [](PpkParts& p) { p.public_count = "4 lines"; }, std::nullopt},
        {"count of 0: no public blob", [](PpkParts& p) { p.public_count = std::string("0"); },
         Reason::Damaged},
        {"negative count", [](PpkParts& p) { p.public_count = "-4"; }, Reason::Damaged},
        {"no digits", [](PpkParts& p) { p.public_count = "four"; }, Reason::Damaged},
        {"count beyond the file", [](PpkParts& p) { p.public_count = "99999999999999999999"; },
         Reason::Damaged},
        // Skipped silently, so the blob and its MAC stay as they were.
        {"a counted line that does not decode",
         [](PpkParts& p) {
             p.public_count = "5";
             p.extra_public_line = "not*base64";
         },
         std::nullopt},
        {"a line too long for the decode area",
         [](PpkParts& p) {
             p.public_count = "5";
             p.extra_public_line = std::string(12000, 'A');
         },
         std::nullopt},
        // 10,920 digits decode to 8,190 bytes, which the area holds: they
        // join the blob, which then holds more than its key. Four digits
        // more need 8,193.
        {"a line that fills the decode area",
         [](PpkParts& p) {
             p.public_count = "5";
             p.extra_public_line = std::string(10920, 'A');
         },
         Reason::Damaged},
        {"a line one group past the decode area",
         [](PpkParts& p) {
             p.public_count = "5";
             p.extra_public_line = std::string(10924, 'A');
         },
         std::nullopt},
        {"a line with a NUL byte in it",
         [](PpkParts& p) {
             p.public_count = "5";
             p.extra_public_line = std::string("AAAA\0AAAA", 9);
         },
         std::nullopt},
        {"empty private blob", [](PpkParts& p) { p.private_blob.clear(); }, Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PpkParts p = RsaParts();
        c.edit(p);
        const Result<Key> r = Read(Build(p), p.passphrase);
        EXPECT_EQ(ReasonOf(r), c.refused) << (r ? "" : r.error().Describe());
        if (!c.refused) {
            ExpectRsaFixture(r, "rsa");
        }
    }
}

TEST(PuttyReader, EncryptedBlobs) {
    struct Case {
        const char* why;
        std::string passphrase;
        std::function<void(PpkParts&)> edit;
        std::optional<Reason> refused;  // none: loads
    };
    const Case cases[] = {
        {"pass phrase", "a pass phrase", [](PpkParts&) {}, std::nullopt},
        // puttygen writes no such file, but the MAC proves the empty pass
        // phrase right.
        {"encrypted under the empty pass phrase", "", [](PpkParts&) {}, std::nullopt},
        // Not a whole number of blocks: the cipher would leave the tail
        // unwritten, so nothing is parsed.
        {"blob of 17 bytes", "p",
         [](PpkParts& p) {
             p.encrypt = false;
             p.private_blob = p.private_blob.substr(0, 17);
         },
         Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PpkParts p = RsaParts();
        p.encryption = "aes256-cbc";
        p.encrypt = true;
        p.passphrase = c.passphrase;
        p.private_blob = Padded(p.private_blob);
        c.edit(p);
        const Result<Key> r = Read(Build(p), c.passphrase);
        EXPECT_EQ(ReasonOf(r), c.refused);
        if (!c.refused) {
            ExpectRsaFixture(r, "rsa");
        }
    }
}

TEST(PuttyReader, LastLineNeedsItsLineEndInAFile) {
    std::string file = ReadFixture("putty/rsa.ppk");
    ASSERT_EQ(file.back(), '\n');
    file.pop_back();
    EXPECT_EQ(ReasonOf(Read(file, "")), Reason::Damaged);
    EXPECT_TRUE(Read(file + "\r\n", ""));
    // A key text given in place of a file name may end without one.
    EXPECT_TRUE(Read(file, "", true));
}

// Every prefix of a valid encrypted file: nothing is read past the data and
// only whole files load.
TEST(PuttyReader, TruncationsNeverReadPastTheData) {
    const std::string file = ReadFixture("putty/dsa_enc.ppk");
    const std::string pass = ReadFixture("putty/dsa_enc.pass");
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        // Each prefix in a buffer of its own size, so that a read past it is
        // seen by the sanitizers.
        const std::string prefix = file.substr(0, length);
        const auto r = Read(prefix, pass);
        EXPECT_FALSE(r);
        EXPECT_NE(ReasonOf(r), Reason::PassphraseWrong) << "a prefix is damaged, not wrongly unlocked";
    }
    EXPECT_TRUE(Read(file, pass));
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Load's cascade stops at the PuTTY reader once the first line is a PuTTY
// header, and Keys::LastError() gives its reason; Load's status for a key
// stays 1.
TEST(PuttyReader, LoadReportsTheReadersReason) {
    const std::string rsa_enc = testing::FixturePath("putty/rsa_enc.ppk");
    const std::string pass = ReadFixture("putty/rsa_enc.pass");
    const std::string clear = ReadFixture("putty/rsa.ppk");
    struct Case {
        const char* why;
        std::string name;  // a file name, or the key text itself
        std::optional<std::string> passphrase;
        std::optional<Reason> refused;  // none: loads
    };
    const Case cases[] = {
        {"with its pass phrase", rsa_enc, pass, std::nullopt},
        {"no pass phrase", rsa_enc, std::nullopt, Reason::PassphraseMissing},
        {"an empty pass phrase", rsa_enc, "", Reason::PassphraseMissing},
        {"a wrong pass phrase", rsa_enc, "not it", Reason::PassphraseWrong},
        {"the text in place of a name, without its last line end", clear.substr(0, clear.size() - 1),
         std::nullopt, std::nullopt},
        {"a clear file with its comment edited", Replace(clear, "Comment: varnel", "Comment: Varnel"),
         std::nullopt, Reason::Damaged},
        {"an unknown cipher", Replace(clear, "Encryption: none", "Encryption: aes128-ctr"), std::nullopt,
         Reason::UnsupportedCipher},
        {"an unknown key type", Replace(clear, "File-2: ssh-rsa", "File-2: ssh-foo"), std::nullopt,
         Reason::UnsupportedKeyType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Keys keys;
        KeySource source = KeySource::None;
        const Status status = keys.Load(c.name, c.passphrase, &source);
        if (!c.refused) {
            EXPECT_EQ(status, kOkForeignFormat);
            EXPECT_EQ(source, KeySource::Putty);
            EXPECT_FALSE(keys.LastError());
            EXPECT_TRUE(keys.HasPrivateKey(RSAkey));
            continue;
        }
        // Whatever the reason, a PuTTY file that does not load is 30006, as
        // it always was; the reason says more.
        EXPECT_EQ(status, kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, *c.refused) << keys.LastError()->Describe();
        EXPECT_FALSE(keys.HasKey(RSAkey));
    }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The private blob's cipher is AES-256-CBC without padding: the published
// CBC-AES256 example (SP 800-38A F.2.6) decrypts, in place, and a length
// that is not whole blocks is refused.
TEST(PuttyReader, PrivateBlobsDecryptAsAes256Cbc) {
    const auto hex = [](std::string_view text) {
        SecureBytes out(text.size() / 2);
        EXPECT_TRUE(ppk::ParseHex(text, out));
        return out;
    };
    ppk::FileKeys keys;
    keys.cipher_key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    keys.iv = hex("000102030405060708090a0b0c0d0e0f");
    const SecureBytes plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    SecureBytes data =
        hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    ASSERT_TRUE(ppk::DecryptCbc(keys, data));
    EXPECT_EQ(data, plain);

    SecureBytes partial(17, 0x5a);
    EXPECT_FALSE(ppk::DecryptCbc(keys, partial));
    EXPECT_EQ(partial, SecureBytes(17, 0x5a)) << "nothing written";
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The public blob of an OpenSSH public line.
std::string BlobOfPublicLine(const std::string& line) {
    const auto begin = line.find(' ') + 1;
    const std::string b64 = line.substr(begin, line.find(' ', begin) - begin);
    std::string blob(b64.size(), '\0');
    const int n = Base64Decode(b64.c_str(), reinterpret_cast<std::uint8_t*>(blob.data()), blob.size());
    EXPECT_GT(n, 0);
    blob.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return blob;
}

// A file whose MAC is right but whose private half is not the public key's:
// the reader builds the key, the model's check refuses it, and Load says so.
TEST(PuttyReader, PrivateHalvesThatDoNotMatchAreRefused) {
    const struct {
        const char* why;
        const char* key_type;
        const char* public_line;
        std::string private_blob;
    } cases[] = {
        {"Ed25519 seed of another key", "ssh-ed25519", "ec/ppked25519.pub",
         SshString(std::string(32, '\x42'))},
        {"P-256 scalar of another key", "ecdsa-sha2-nistp256", "ec/ppk256.pub",
         SshString("\x11" + std::string(31, '\x42'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PpkParts p;
        p.key_type = c.key_type;
        p.comment = "mismatched";
        p.public_blob = BlobOfPublicLine(ReadFixture(c.public_line));
        p.private_blob = c.private_blob;
        const std::string file = Build(p);
        ASSERT_TRUE(Read(file, "")) << "the file itself is sound";
        Keys keys;
        EXPECT_EQ(keys.Load(file), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, Reason::InvalidKey) << keys.LastError()->Describe();
    }
}

}  // namespace
}  // namespace varnel
