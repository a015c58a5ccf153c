// SSH.com private key reader: files written by puttygen, and files built here
// from the layout for the rules no tool exercises.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <varnel/keys.hpp>

#include "formats/private/sshcom_key.hpp"
#include "ssh/bignum_io.hpp"
#include "support/reader_fixtures.hpp"

namespace varnel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PuttygenNumbers;
using testing::ReadFixture;
using testing::SameNumber;

struct ReadResult {
    bool ok = false;
    std::optional<RsaKey> rsa;
    std::optional<DsaKey> dsa;
};

ReadResult Read(std::string_view file, std::string_view passphrase) {
    auto key = ReadSshComPrivateKey(KeyText{AsBytes(file)}, passphrase);
    ReadResult r;
    r.ok = key.ok();
    if (!key) return r;
    if (const auto* rsa = key->get_if<RsaKey>()) r.rsa = rsa->Clone();
    if (const auto* dsa = key->get_if<DsaKey>()) r.dsa = dsa->Clone();
    return r;
}

// ---------------------------------------------------------------------------
// Files written by puttygen 0.78 (tools/fixtures/sshcom.sh).

struct FixtureCase {
    const char* base;  // rsa / dsa
    const char* file;
    bool encrypted;
};

constexpr FixtureCase kFixtures[] = {
    {"rsa", "rsa.sshcom", false},
    {"rsa", "rsa_enc.sshcom", true},
    {"dsa", "dsa.sshcom", false},
    {"dsa", "dsa_enc.sshcom", true},
};

std::string PassphraseOf(const FixtureCase& c) {
    return c.encrypted ? ReadFixture(std::string("sshcom/") + c.base + "_enc.pass") : "";
}

std::string Fixture(const std::string& name) { return ReadFixture("sshcom/" + name); }

template <class Key>
void ExpectFingerprints(const Key& key, const std::string& base) {
    EXPECT_EQ(testing::Md5Fingerprint(key), testing::RecordedFingerprint("sshcom/" + base + ".md5"));
    EXPECT_EQ(testing::Sha1Fingerprint(key), testing::RecordedFingerprint("sshcom/" + base + ".sha1"));
}

void ExpectRsaNumbers(const RsaKey& key) {
    auto expected = PuttygenNumbers("sshcom/rsa.txt");
    EXPECT_TRUE(SameNumber(key.n, expected["public_modulus"]));
    EXPECT_TRUE(SameNumber(key.e, expected["public_exponent"]));
    EXPECT_TRUE(SameNumber(key.d, expected["private_exponent"]));
    EXPECT_TRUE(SameNumber(key.p, expected["private_p"]));
    EXPECT_TRUE(SameNumber(key.q, expected["private_q"]));
    EXPECT_TRUE(SameNumber(key.iqmp, expected["private_inverse_q_mod_p"]));

    // dmp1 and dmq1 are computed from d.
    testing::ExpectCrtExponentsFromD(key);

    // The library's own consistency check covers the CRT coefficient.
    ossl::Pkey pkey = ToPrivatePkey(key);
    ASSERT_TRUE(pkey);
    ossl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_private_check(check.get()), 1);
    EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
}

void ExpectDsaNumbers(const DsaKey& key) {
    auto expected = PuttygenNumbers("sshcom/dsa.txt");
    EXPECT_TRUE(SameNumber(key.p, expected["p"]));
    EXPECT_TRUE(SameNumber(key.q, expected["q"]));
    EXPECT_TRUE(SameNumber(key.g, expected["g"]));
    EXPECT_TRUE(SameNumber(key.pub_key, expected["public_y"]));
    EXPECT_TRUE(SameNumber(key.priv_key, expected["private_x"]));
}

TEST(SshComReader, LoadsPuttygenFiles) {
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.file);
        const ReadResult r = Read(Fixture(c.file), PassphraseOf(c));
        ASSERT_TRUE(r.ok);
        if (std::string_view(c.base) == "rsa") {
            ASSERT_TRUE(r.rsa && !r.dsa);
            ExpectFingerprints(*r.rsa, c.base);
            ExpectRsaNumbers(*r.rsa);
        } else {
            ASSERT_TRUE(r.dsa && !r.rsa);
            ExpectFingerprints(*r.dsa, c.base);
            ExpectDsaNumbers(*r.dsa);
        }
    }
}

TEST(SshComReader, ClearFileIgnoresPassphrase) {
    EXPECT_TRUE(Read(Fixture("rsa.sshcom"), "any pass phrase").ok);
    EXPECT_TRUE(Read(Fixture("dsa.sshcom"), "any pass phrase").ok);
}

TEST(SshComReader, RefusesWrongPassphrase) {
    for (const auto& c : kFixtures) {
        if (!c.encrypted) continue;
        const std::string right = PassphraseOf(c);
        for (const std::string& wrong : {std::string(), right + "x", right.substr(1), std::string("pass")}) {
            SCOPED_TRACE(std::string(c.file) + " with '" + wrong + "'");
            EXPECT_FALSE(Read(Fixture(c.file), wrong).ok);
        }
    }
}

TEST(SshComReader, RefusesTruncatedFiles) {
    for (const char* name : {"rsa.sshcom", "rsa_enc.sshcom", "dsa.sshcom", "dsa_enc.sshcom"}) {
        const std::string file = Fixture(name);
        const std::string pass = std::string_view(name).find("_enc") != std::string_view::npos
                                     ? Fixture(std::string(name).substr(0, 3) + "_enc.pass")
                                     : "";
        for (std::size_t cut = 0; cut < file.size(); cut += 7) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            EXPECT_FALSE(Read(file.substr(0, cut), pass).ok);
        }
    }
}

TEST(SshComReader, LoadInstallsTheKeyWithStatusOne) {
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.file);
        const bool is_rsa = std::string_view(c.base) == "rsa";
        Keys keys;
        KeySource source = KeySource::None;
        ASSERT_EQ(keys.Load(testing::FixturePath(std::string("sshcom/") + c.file), PassphraseOf(c), &source),
                  kOkForeignFormat);
        EXPECT_EQ(source, KeySource::SshCom);
        EXPECT_TRUE(keys.HasPrivateKey(is_rsa ? RSAkey : DSAkey));
        EXPECT_FALSE(keys.HasKey(is_rsa ? DSAkey : RSAkey));
        // The public line puttygen wrote: type and Base64, before the comment.
        std::string line;
        ASSERT_EQ(keys.PublicKeyOpenSSH(is_rsa ? RSAkey : DSAkey, line), kOk);
        const std::string pub = Fixture(std::string(c.base) + ".pub");
        EXPECT_EQ(line.substr(0, line.find(' ', line.find(' ') + 1)),
                  pub.substr(0, pub.find(' ', pub.find(' ') + 1)));
        if (c.encrypted) {
            EXPECT_EQ(keys.Load(testing::FixturePath(std::string("sshcom/") + c.file), "wrong"), kErrImport);
        }
    }
}

// ---------------------------------------------------------------------------
// Armour rules, on the lines of a real file.

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string Join(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

using Lines_t = std::vector<std::string>;
// Line 0 is BEGIN, 1 the comment header, 2 .. size-2 the Base64, last END.
struct ArmourCase {
    const char* name;
    std::function<std::string(Lines_t)> edit;
    bool loads;
};

TEST(SshComReader, ArmourRules) {
    const std::string original = Fixture("rsa.sshcom");
    const ArmourCase cases[] = {
        {"as written", [](Lines_t l) { return Join(l); }, true},
        {"CR LF line ends", [](Lines_t l) { return Join(l, "\r\n"); }, true},
        {"text after the BEGIN marker",
         [](Lines_t l) {
             l[0] += " and more";
             return Join(l);
         },
         true},
        // The marker must open the first line.
        {"no BEGIN line",
         [](Lines_t l) {
             l.erase(l.begin());
             return Join(l);
         },
         false},
        {"BEGIN in lower case",
         [](Lines_t l) {
             l[0] = "---- begin ssh2 encrypted private key ----";
             return Join(l);
         },
         false},
        {"BEGIN after a blank line",
         [](Lines_t l) {
             l.insert(l.begin(), "");
             return Join(l);
         },
         false},
        {"a continued header hides its next line",
         [](Lines_t l) {
             l.insert(l.begin() + 2, {"Subject: one\\", "!! not Base64 !!"});
             return Join(l);
         },
         true},
        // Only the line after a backslash is skipped: the third line of a
        // header is examined again and, without a colon, joins the Base64.
        {"three-line header, third line without colon",
         [](Lines_t l) {
             l.insert(l.begin() + 2, {"Subject: one\\", "two\\", "three"});
             return Join(l);
         },
         false},
        {"three-line header, third line with colon",
         [](Lines_t l) {
             l.insert(l.begin() + 2, {"Subject: one\\", "two\\", "three: 3"});
             return Join(l);
         },
         true},
        {"header lines between Base64 lines",
         [](Lines_t l) {
             l.insert(l.begin() + 4, "x-note: here");
             return Join(l);
         },
         true},
        // Empty lines are not allowed anywhere inside the armour.
        {"empty line after BEGIN",
         [](Lines_t l) {
             l.insert(l.begin() + 1, "");
             return Join(l);
         },
         false},
        {"empty line inside the Base64",
         [](Lines_t l) {
             l.insert(l.begin() + 5, "");
             return Join(l);
         },
         false},
        {"empty line before END",
         [](Lines_t l) {
             l.insert(l.end() - 1, "");
             return Join(l);
         },
         false},
        {"CR-only line before END",
         [](Lines_t l) {
             l.insert(l.end() - 1, "\r");
             return Join(l);
         },
         false},
        // A blank ends the Base64 text; what follows it is ignored.
        {"blank and a word after the last Base64 line",
         [](Lines_t l) {
             l[l.size() - 2] += " ignored!";
             return Join(l);
         },
         true},
        {"blank inside the first Base64 line",
         [](Lines_t l) {
             l[2].insert(20, " ");
             return Join(l);
         },
         false},
        {"leading blanks before the Base64",
         [](Lines_t l) {
             l[2] = "  \t" + l[2];
             return Join(l);
         },
         true},
        // END must be the whole line, exactly.
        {"END with a trailing blank",
         [](Lines_t l) {
             l.back() += " ";
             return Join(l);
         },
         false},
        {"no END line",
         [](Lines_t l) {
             l.pop_back();
             return Join(l);
         },
         false},
        {"END without its LF",
         [](Lines_t l) {
             std::string t = Join(l);
             t.pop_back();
             return t;
         },
         false},
        {"lines after END are not read",
         [](Lines_t l) {
             l.push_back("garbage");
             l.push_back("");
             return Join(l);
         },
         true},
        {"a Base64 line missing",
         [](Lines_t l) {
             l.erase(l.begin() + 5);
             return Join(l);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.edit(Lines(original)), "").ok, c.loads);
    }
}

// ---------------------------------------------------------------------------
// Files built from the layout.

constexpr std::uint32_t kMagic = 0x3F6FF9EB;
constexpr char kRsaType[] = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr char kDsaType[] = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";

// A number as the format stores it: bit count, then the magnitude.
void PutNumber(SshBuffer& out, const ossl::Bignum& n) {
    out.WriteUint32(static_cast<std::uint32_t>(BN_num_bits(n.get())));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), bytes.data());
    out.Append(bytes.data(), bytes.size());
}

Bytes Contents(const SshBuffer& b) { return Bytes(b.Data(), b.Data() + b.Remaining()); }

struct KeyFile {
    std::uint32_t magic = kMagic;
    std::string type;
    std::string cipher = "none";
    Bytes numbers;                          // the key part after M
    std::optional<std::int32_t> inner;      // M; default: the whole key part less its word
    std::optional<std::int32_t> part_size;  // L; default: the key part's length
    std::size_t pad_to = 1;                 // key part padded with zeros to a multiple
    std::string passphrase;                 // for "3des-cbc"
    bool truncate_after_cipher = false;
};

Bytes RsaNumbers() {
    auto k = PuttygenNumbers("sshcom/rsa.txt");
    SshBuffer b;
    // e d n u, then the library's q and p (the format's p' and q').
    for (const char* name : {"public_exponent", "private_exponent", "public_modulus",
                             "private_inverse_q_mod_p", "private_q", "private_p"})
        PutNumber(b, k[name]);
    return Contents(b);
}

Bytes DsaNumbers(std::uint32_t leading_word, const Bytes& after_word = {}) {
    auto k = PuttygenNumbers("sshcom/dsa.txt");
    SshBuffer b;
    b.WriteUint32(leading_word);
    b.Append(after_word.data(), after_word.size());
    for (const char* name : {"p", "g", "q", "public_y", "private_x"}) PutNumber(b, k[name]);
    return Contents(b);
}

void Encrypt3DesCbc(Bytes& part, std::string_view passphrase) {
    unsigned char k1[16], k2[16];
    ossl::MdCtx md(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(md.get(), passphrase.data(), passphrase.size());
    EVP_DigestFinal_ex(md.get(), k1, nullptr);
    EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(md.get(), passphrase.data(), passphrase.size());
    EVP_DigestUpdate(md.get(), k1, sizeof k1);
    EVP_DigestFinal_ex(md.get(), k2, nullptr);
    std::array<unsigned char, 24> key{};
    std::copy(k1, k1 + 16, key.begin());
    std::copy(k2, k2 + 8, key.begin() + 16);
    const std::array<unsigned char, 8> iv{};
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Whole blocks only; a partial tail stays as it is.
    const std::size_t whole = part.size() / 8 * 8;
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), part.data(), &n, part.data(), static_cast<int>(whole)), 1);
}

std::string Build(const KeyFile& f) {
    Bytes part;
    SshBuffer inner;
    const std::size_t natural = 4 + f.numbers.size();
    std::size_t size = (natural + f.pad_to - 1) / f.pad_to * f.pad_to;
    inner.WriteUint32(static_cast<std::uint32_t>(f.inner.value_or(static_cast<std::int32_t>(size - 4))));
    inner.Append(f.numbers.data(), f.numbers.size());
    part = Contents(inner);
    part.resize(size, 0);
    if (f.cipher == "3des-cbc") Encrypt3DesCbc(part, f.passphrase);

    SshBuffer data;
    data.WriteUint32(f.magic);
    data.WriteUint32(0);  // total length, not examined
    data.WriteText(f.type);
    if (!f.truncate_after_cipher) {
        data.WriteText(f.cipher);
        data.WriteUint32(
            static_cast<std::uint32_t>(f.part_size.value_or(static_cast<std::int32_t>(part.size()))));
        data.Append(part.data(), part.size());
    }

    const Bytes bytes = Contents(data);
    std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                        bytes.data(), static_cast<int>(bytes.size()))));
    std::string file = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"built\"\n";
    for (std::size_t i = 0; i < b64.size(); i += 70) file += b64.substr(i, 70) + "\n";
    return file + "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
}

KeyFile RsaFile() {
    KeyFile f;
    f.type = kRsaType;
    f.numbers = RsaNumbers();
    return f;
}

KeyFile DsaFile(std::uint32_t word = 0, const Bytes& after_word = {}) {
    KeyFile f;
    f.type = kDsaType;
    f.numbers = DsaNumbers(word, after_word);
    return f;
}

struct BuiltCase {
    const char* name;
    KeyFile file;
    const char* passphrase;
    bool loads;
};

KeyFile With(KeyFile f, const std::function<void(KeyFile&)>& edit) {
    edit(f);
    return f;
}

TEST(SshComReader, KeyDataRules) {
    const KeyFile rsa = RsaFile();
    const KeyFile dsa = DsaFile();
    const KeyFile rsa_enc = With(rsa, [](KeyFile& f) {
        f.cipher = "3des-cbc";
        f.passphrase = "secret";
        f.pad_to = 8;
    });
    const BuiltCase cases[] = {
        {"RSA in the clear", rsa, "", true},
        {"DSA in the clear", dsa, "", true},
        {"RSA encrypted", rsa_enc, "secret", true},
        {"magic differs", With(rsa, [](KeyFile& f) { f.magic ^= 1; }), "", false},
        {"key type exactly the 16-character prefix",
         With(rsa, [](KeyFile& f) { f.type = "if-modn{sign{rsa"; }), "", true},
        {"key type: prefix and anything after it",
         With(dsa, [](KeyFile& f) { f.type = "dl-modp{sign{dsa}whatever"; }), "", true},
        // Shorter than the prefix: never matches.
        {"key type of 15 characters", With(rsa, [](KeyFile& f) { f.type = "if-modn{sign{rs"; }), "", false},
        {"key type of another algorithm", With(rsa, [](KeyFile& f) { f.type = "if-modn{encrypt{rsa}}"; }), "",
         false},
        // The key type decides how the numbers are read: RSA numbers under
        // a DSA type leave the leading word as e's bit count (17) and fail.
        {"RSA numbers under the DSA type", With(rsa, [](KeyFile& f) { f.type = kDsaType; }), "", false},
        {"cipher string missing", With(rsa, [](KeyFile& f) { f.truncate_after_cipher = true; }), "", false},
        {"an unknown cipher reads in the clear", With(rsa, [](KeyFile& f) { f.cipher = "blowfish-cbc"; }),
         "x", true},
        {"\"3DES-CBC\" is not \"3des-cbc\"", With(rsa, [](KeyFile& f) { f.cipher = "3DES-CBC"; }), "", true},
        {"L of 7 in the clear",
         With(rsa,
              [](KeyFile& f) {
                  f.part_size = 7;
                  f.inner = 4;
              }),
         "", false},
        {"L negative",
         With(rsa,
              [](KeyFile& f) {
                  f.part_size = -8;
                  f.inner = 4;
              }),
         "", false},
        // Reads go on past L: only M <= L is checked.
        {"L of 8, M of 4, numbers beyond L",
         With(rsa,
              [](KeyFile& f) {
                  f.part_size = 8;
                  f.inner = 4;
              }),
         "", true},
        {"encrypted L beyond the data",
         With(rsa_enc,
              [](KeyFile& f) {
                  f.part_size = 0x7FFFFFF8;
                  f.inner = 4;
              }),
         "secret", false},
        {"M of 3", With(rsa, [](KeyFile& f) { f.inner = 3; }), "", false},
        {"M of 4", With(rsa, [](KeyFile& f) { f.inner = 4; }), "", true},
        {"M above L",
         With(rsa, [](KeyFile& f) { f.inner = static_cast<std::int32_t>(4 + f.numbers.size() + 1); }), "",
         false},
        {"M negative", With(rsa, [](KeyFile& f) { f.inner = -1; }), "", false},
        {"3des-cbc under the empty pass phrase", With(rsa_enc, [](KeyFile& f) { f.passphrase = ""; }), "",
         true},
        {"3des-cbc under the empty pass phrase, given one",
         With(rsa_enc, [](KeyFile& f) { f.passphrase = ""; }), "secret", false},
        // A last partial block is decrypted without reading past the data;
        // the numbers before it are intact.
        {"encrypted key part not a whole number of blocks",
         With(rsa_enc,
              [](KeyFile& f) {
                  f.pad_to = 1;
                  while ((4 + f.numbers.size()) % 8 != 3) f.numbers.push_back(0);
              }),
         "secret", true},
        // The decoded bytes are followed by the zeros of the decode area, so
        // a number one byte short still reads; one that is missing reads a
        // bit count of 0 there and fails.
        {"last number one byte short", With(rsa, [](KeyFile& f) { f.numbers.resize(f.numbers.size() - 1); }),
         "", true},
        {"last number missing", With(rsa, [](KeyFile& f) { f.numbers.resize(f.numbers.size() - (4 + 64)); }),
         "", false},
        {"DSA x missing", With(dsa, [](KeyFile& f) { f.numbers.resize(f.numbers.size() - (4 + 20)); }), "",
         false},
        // e = 3 has a bit count of 2: too small for the number reader.
        {"RSA exponent with 2 bits",
         With(rsa,
              [](KeyFile& f) {
                  SshBuffer b;
                  b.WriteUint32(2);
                  b.Append("\x03", 1);
                  Bytes rest(f.numbers.begin() + 4 + 3, f.numbers.end());  // drop e (17 bits, 3 bytes)
                  f.numbers = Contents(b);
                  f.numbers.insert(f.numbers.end(), rest.begin(), rest.end());
              }),
         "", false},
        // The DSA leading word must not read as a number.
        {"DSA leading word 4", DsaFile(4), "", true},
        {"DSA leading word with the top bit set", DsaFile(0xFFFFFFFF), "", true},
        {"DSA leading word 5 and one more byte", DsaFile(5, {0x1F}), "", false},
        {"DSA leading word 160 and its bytes", DsaFile(160, Bytes(20, 0xAA)), "", false},
        // A word of 32 reads p's bit count as its value: the read of the word
        // succeeds, so the file fails although p and the rest are intact.
        {"DSA leading word 32 before intact numbers", DsaFile(32), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = Read(Build(c.file), c.passphrase);
        EXPECT_EQ(r.ok, c.loads);
        if (r.ok) {
            EXPECT_NE(r.rsa.has_value(), r.dsa.has_value());
        }
    }
}

TEST(SshComReader, BuiltKeysHoldTheNumbersOfTheFile) {
    ReadResult r = Read(Build(RsaFile()), "");
    ASSERT_TRUE(r.ok && r.rsa);
    ExpectRsaNumbers(*r.rsa);
    ExpectFingerprints(*r.rsa, "rsa");

    r = Read(Build(DsaFile(3)), "");
    ASSERT_TRUE(r.ok && r.dsa);
    ExpectDsaNumbers(*r.dsa);
}

TEST(SshComReader, DecodedDataLongerThanAReservationFails) {
    // More Base64 text than one reservation may hold.
    std::string file = Build(RsaFile());
    const std::string line(64, 'A');
    std::string body;
    for (std::size_t i = 0; i < SshBuffer::kMaxAppend / line.size() + 1; ++i) body += line + "\n";
    file.insert(file.find("---- END"), body);
    EXPECT_FALSE(Read(file, "").ok);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Why Load refuses SSH.com files, as Keys::LastError() tells it.
TEST(SshComReader, ReasonsThroughLoad) {
    const std::string enc = Fixture("rsa_enc.sshcom");
    const std::string pass = ReadFixture("sshcom/rsa_enc.pass");
    std::string unterminated = Fixture("rsa.sshcom");
    unterminated.resize(unterminated.find("---- END"));
    std::string huge = Build(RsaFile());
    huge.insert(huge.find("---- END"), std::string(SshBuffer::kMaxAppend, 'A') + "\n");
    const struct {
        const char* why;
        std::string text;
        std::string passphrase;
        Reason reason;
        Status status;
    } cases[] = {
        {"encrypted, no pass phrase", enc, "", Reason::PassphraseMissing, kErrImport},
        // No check value: a wrong pass phrase shows only as numbers that do not read.
        {"encrypted, wrong pass phrase", enc, pass + "x", Reason::PassphraseWrongOrDamaged, kErrImport},
        {"no END line", unterminated, "", Reason::Damaged, kErrImport},
        {"a key type of another algorithm",
         Build(With(RsaFile(), [](KeyFile& f) { f.type = "if-modn{encrypt{rsa}}"; })), "",
         Reason::UnsupportedKeyType, kErrImport},
        {"Base64 text past the decode area", huge, "", Reason::LimitExceeded, kErrImport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Keys keys;
        EXPECT_EQ(keys.Load(c.text, c.passphrase), c.status);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, c.reason) << keys.LastError()->Describe();
    }
}

}  // namespace
}  // namespace varnel
