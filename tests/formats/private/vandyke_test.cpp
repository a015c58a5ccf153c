// VanDyke private key reader. No tool at hand writes these files, so they are
// built here from the layout, with the numbers of the puttygen fixture keys.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <varnel/keys.hpp>

#include "formats/private/vandyke_key.hpp"
#include "ssh/bignum_io.hpp"
#include "support/reader_fixtures.hpp"

namespace varnel {
namespace {

using testing::PuttygenNumbers;
using testing::SameNumber;

constexpr char kBegin[] = "---- BEGIN VAN DYKE SSH2 PRIVATE KEY ----";
constexpr char kEnd[] = "---- END VAN DYKE SSH2 PRIVATE KEY ----";

struct KeyFile {
    std::string type;
    std::vector<const BIGNUM*> public_numbers;
    std::string cipher = "none";
    std::vector<const BIGNUM*> private_numbers;
    // The lines of the armour: "%" stands for the Base64 lines.
    std::vector<std::string> lines = {kBegin, "Subject: test", "Comment: built", "%", kEnd};
    std::string eol = "\n";
};

std::string Base64Lines(const SshBuffer& data, const std::string& eol = "\n") {
    std::string b64(4 * ((data.Remaining() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                        data.Data(), static_cast<int>(data.Remaining()))));
    std::string text;
    for (std::size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + eol;
    return text;
}

SshBuffer KeyData(const KeyFile& f) {
    SshBuffer part;
    for (const char* ignored : {"first", "second", "third"}) part.WriteText(ignored);
    for (const BIGNUM* n : f.private_numbers) WriteMpint(part, n);

    SshBuffer data;
    data.WriteUint32(0x11223344);
    data.WriteUint32(0);
    data.WriteText(f.type);
    for (const BIGNUM* n : f.public_numbers) WriteMpint(data, n);
    data.WriteText(f.cipher);
    data.WriteString(part.Data(), part.Remaining());
    return data;
}

std::string Build(const KeyFile& f) {
    std::string text;
    for (const auto& line : f.lines) text += line == "%" ? Base64Lines(KeyData(f), f.eol) : line + f.eol;
    return text;
}

struct ReadResult {
    bool ok = false;
    std::optional<RsaKey> rsa;
    std::optional<DsaKey> dsa;
};

ReadResult Read(const std::string& file, std::string_view passphrase = "") {
    auto key = ReadVanDykePrivateKey(KeyText{AsBytes(file)}, passphrase);
    ReadResult r;
    r.ok = key.ok();
    if (!key) return r;
    if (const auto* rsa = key->get_if<RsaKey>()) r.rsa = rsa->Clone();
    if (const auto* dsa = key->get_if<DsaKey>()) r.dsa = dsa->Clone();
    return r;
}

class VanDykeReader : public ::testing::Test {
protected:
    std::map<std::string, ossl::Bignum> rsa_ = PuttygenNumbers("sshcom/rsa.txt");
    std::map<std::string, ossl::Bignum> dsa_ = PuttygenNumbers("sshcom/dsa.txt");
    ossl::Bignum dmp1_ = ossl::NewBignum();
    ossl::Bignum dmq1_ = ossl::NewBignum();
    ossl::Bignum zero_ = ossl::NewBignum();

    void SetUp() override {
        ossl::BnCtx ctx(BN_CTX_new());
        ossl::Bignum m = ossl::NewBignum();
        BN_sub(m.get(), rsa_["private_p"].get(), BN_value_one());
        BN_mod(dmp1_.get(), rsa_["private_exponent"].get(), m.get(), ctx.get());
        BN_sub(m.get(), rsa_["private_q"].get(), BN_value_one());
        BN_mod(dmq1_.get(), rsa_["private_exponent"].get(), m.get(), ctx.get());
    }

    KeyFile Rsa() {
        KeyFile f;
        f.type = "ssh-rsa";
        f.public_numbers = {rsa_["public_exponent"].get(), rsa_["public_modulus"].get()};
        f.private_numbers = {rsa_["private_exponent"].get(),
                             rsa_["private_p"].get(),
                             rsa_["private_q"].get(),
                             dmp1_.get(),
                             dmq1_.get(),
                             rsa_["private_inverse_q_mod_p"].get()};
        return f;
    }

    KeyFile Dsa() {
        KeyFile f;
        f.type = "ssh-dss";
        f.public_numbers = {dsa_["p"].get(), dsa_["q"].get(), dsa_["g"].get(), dsa_["public_y"].get()};
        f.private_numbers = {dsa_["private_x"].get()};
        return f;
    }
};

KeyFile With(KeyFile f, const std::function<void(KeyFile&)>& edit) {
    edit(f);
    return f;
}

TEST_F(VanDykeReader, RsaNumbersAsStored) {
    const ReadResult r = Read(Build(Rsa()), "ignored");
    ASSERT_TRUE(r.ok && r.rsa && !r.dsa);
    const RsaKey& k = *r.rsa;
    EXPECT_TRUE(SameNumber(k.e, rsa_["public_exponent"]));
    EXPECT_TRUE(SameNumber(k.n, rsa_["public_modulus"]));
    EXPECT_TRUE(SameNumber(k.d, rsa_["private_exponent"]));
    EXPECT_TRUE(SameNumber(k.p, rsa_["private_p"]));
    EXPECT_TRUE(SameNumber(k.q, rsa_["private_q"]));
    EXPECT_TRUE(SameNumber(k.dmp1, dmp1_));
    EXPECT_TRUE(SameNumber(k.dmq1, dmq1_));
    EXPECT_TRUE(SameNumber(k.iqmp, rsa_["private_inverse_q_mod_p"]));
    EXPECT_EQ(testing::Md5Fingerprint(k), testing::RecordedFingerprint("sshcom/rsa.md5"));
}

TEST_F(VanDykeReader, RsaCrtValuesAreNotRecomputed) {
    // A wrong iqmp comes back as it was stored.
    ossl::Bignum wrong = ossl::CopyBignum(rsa_["private_inverse_q_mod_p"].get());
    BN_add_word(wrong.get(), 1);
    const ReadResult r = Read(Build(With(Rsa(), [&](KeyFile& f) { f.private_numbers[5] = wrong.get(); })));
    ASSERT_TRUE(r.ok && r.rsa);
    EXPECT_TRUE(SameNumber(r.rsa->iqmp, wrong));
}

TEST_F(VanDykeReader, DsaNumbersAsStored) {
    const ReadResult r = Read(Build(Dsa()));
    ASSERT_TRUE(r.ok && r.dsa && !r.rsa);
    const DsaKey& k = *r.dsa;
    EXPECT_TRUE(SameNumber(k.p, dsa_["p"]));
    EXPECT_TRUE(SameNumber(k.q, dsa_["q"]));
    EXPECT_TRUE(SameNumber(k.g, dsa_["g"]));
    EXPECT_TRUE(SameNumber(k.pub_key, dsa_["public_y"]));
    EXPECT_TRUE(SameNumber(k.priv_key, dsa_["private_x"]));
    EXPECT_EQ(testing::Md5Fingerprint(k), testing::RecordedFingerprint("sshcom/dsa.md5"));
}

TEST_F(VanDykeReader, LoadOfTheTextInstallsTheKeyWithStatusOne) {
    Keys keys;
    KeySource source = KeySource::None;
    ASSERT_EQ(keys.Load(Build(Dsa()), std::nullopt, &source), kOkForeignFormat);
    EXPECT_EQ(source, KeySource::VanDyke);
    EXPECT_TRUE(keys.HasPrivateKey(DSAkey));
    std::string line;
    ASSERT_EQ(keys.PublicKeyOpenSSH(DSAkey, line), kOk);
    const std::string pub = testing::ReadFixture("sshcom/dsa.pub");
    EXPECT_EQ(line.substr(0, line.find(' ', line.find(' ') + 1)),
              pub.substr(0, pub.find(' ', pub.find(' ') + 1)));
}

struct Case {
    const char* name;
    KeyFile file;
    bool loads;
};

TEST_F(VanDykeReader, Rules) {
    const KeyFile rsa = Rsa();
    const KeyFile dsa = Dsa();
    const auto lines = [](std::vector<std::string> l) { return [l](KeyFile& f) { f.lines = l; }; };
    const Case cases[] = {
        {"RSA", rsa, true},
        {"DSA", dsa, true},
        // Only keys in the clear are read, whatever the pass phrase.
        {"cipher other than none", With(rsa, [](KeyFile& f) { f.cipher = "aes256-cbc"; }), false},
        {"cipher None", With(dsa, [](KeyFile& f) { f.cipher = "None"; }), false},
        {"CR LF line ends", With(rsa, [](KeyFile& f) { f.eol = "\r\n"; }), true},
        {"text after the BEGIN marker", With(rsa, lines({std::string(kBegin) + "xyz", "", "", "%", kEnd})),
         true},
        {"no BEGIN line", With(rsa, lines({"", "", "%", kEnd})), false},
        // Lines 2 and 3 are never examined, even when they are the END line.
        {"line 2 is the END line", With(rsa, lines({kBegin, kEnd, "", "%", kEnd})), true},
        {"line 3 carries Base64", With(rsa, lines({kBegin, "", "QUJD", "%", kEnd})), true},
        {"only BEGIN and two lines", With(rsa, lines({kBegin, "", ""})), false},
        {"only BEGIN and one line", With(rsa, lines({kBegin, ""})), false},
        // Headers and empty lines anywhere after line 3 contribute nothing.
        {"headers and empty lines around the data",
         With(rsa, lines({kBegin, "a", "b", "", "Comment: one", "%", "", "x: y", kEnd})), true},
        {"missing END line", With(rsa, lines({kBegin, "", "", "%"})), false},
        {"END line with trailing text", With(rsa, lines({kBegin, "", "", "%", std::string(kEnd) + " "})),
         false},
        {"lines after END are not read", With(rsa, lines({kBegin, "", "", "%", kEnd, "QUJD", "junk"})), true},
        // A line that does not decode contributes nothing.
        {"a line that is not Base64", With(dsa, lines({kBegin, "", "", "%", "!!not base64!!", kEnd})), true},
        // The key type must be the whole string.
        {"key type ssh-rsa and more", With(rsa, [](KeyFile& f) { f.type = "ssh-rsa-cert"; }), false},
        {"key type empty", With(rsa, [](KeyFile& f) { f.type = ""; }), false},
        {"key type ssh-ed25519", With(rsa, [](KeyFile& f) { f.type = "ssh-ed25519"; }), false},
        // Every number must be present and non-zero.
        {"RSA dmp1 zero", With(rsa, [&](KeyFile& f) { f.private_numbers[3] = zero_.get(); }), false},
        {"DSA g zero", With(dsa, [&](KeyFile& f) { f.public_numbers[2] = zero_.get(); }), false},
        {"RSA iqmp missing", With(rsa, [](KeyFile& f) { f.private_numbers.pop_back(); }), false},
        {"DSA x missing", With(dsa, [](KeyFile& f) { f.private_numbers.clear(); }), false},
        {"DSA y missing", With(dsa, [](KeyFile& f) { f.public_numbers.pop_back(); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = Read(Build(c.file), "pass");
        EXPECT_EQ(r.ok, c.loads);
        if (r.ok) {
            EXPECT_NE(r.rsa.has_value(), r.dsa.has_value());
        }
    }
}

TEST_F(VanDykeReader, RefusesTruncatedFiles) {
    for (const KeyFile& f : {Rsa(), Dsa()}) {
        const std::string file = Build(f);
        for (std::size_t cut = 0; cut < file.size(); cut += 5) {
            SCOPED_TRACE(f.type + " cut at " + std::to_string(cut));
            EXPECT_FALSE(Read(file.substr(0, cut)).ok);
        }
    }
}

TEST_F(VanDykeReader, PrivatePartLongerThanTheData) {
    // The private part's length claims more bytes than follow it.
    const SshBuffer data = KeyData(Rsa());
    SshBuffer cut;
    cut.Append(data.Data(), data.Remaining() - 10);
    const std::string text = std::string(kBegin) + "\n\n\n" + Base64Lines(cut) + kEnd + "\n";
    EXPECT_FALSE(Read(text).ok);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Why Load refuses VanDyke texts, as Keys::LastError() tells it.
TEST_F(VanDykeReader, ReasonsThroughLoad) {
    const struct {
        const char* why;
        std::string text;
        Reason reason;
        std::string detail;
        Status status;
    } cases[] = {
        {"encrypted: read in the clear only", Build(With(Rsa(), [](KeyFile& f) { f.cipher = "aes256-cbc"; })),
         Reason::UnsupportedCipher, "aes256-cbc", kErrImport},
        {"missing END line", Build(With(Rsa(), [](KeyFile& f) { f.lines.pop_back(); })), Reason::Damaged, "",
         kErrImport},
        {"a number missing", Build(With(Dsa(), [](KeyFile& f) { f.private_numbers.clear(); })),
         Reason::Damaged, "", kErrImport},
        {"a type no row has", Build(With(Rsa(), [](KeyFile& f) { f.type = "ssh-rsa-cert"; })),
         Reason::UnsupportedKeyType, "ssh-rsa-cert", kErrImport},
        // The component holds Ed25519 keys, but this format lays out no
        // private part for them.
        {"a type the format does not lay out", Build(With(Rsa(), [](KeyFile& f) { f.type = "ssh-ed25519"; })),
         Reason::UnsupportedFormat, "", kErrImport},
        {"no format at all", "---- BEGIN VAN DYKE", Reason::NotKeyFile, "", kErrImport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Keys keys;
        EXPECT_EQ(keys.Load(c.text, "pass"), c.status);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, c.reason) << keys.LastError()->Describe();
        if (!c.detail.empty()) {
            EXPECT_EQ(keys.LastError()->detail, c.detail);
        }
    }
}

}  // namespace
}  // namespace varnel
