// Key classes: public blobs against ssh-keygen's own lines, ssh-rsa and
// ssh-dss signatures against the library's EVP signatures, the malformed
// signature cases, Equals and FromBlob.
#include "model/ssh_key.hpp"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <varnel/keys.hpp>

#include "ssh/bignum_io.hpp"

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Ends in a slash so that the readers below can append a bare file name.
const std::string kFixtures = std::string(VARNEL_FIXTURES_DIR) + "/keyclass/";

// Gives null when the file can't be opened or parsed. With a null callback the library takes the
// last argument as the passphrase, so an encrypted file fails to decrypt with "" instead of
// stopping the run at a terminal prompt.
ossl::Pkey ReadPem(const std::string& name) {
    ossl::Bio bio(BIO_new_file((kFixtures + name).c_str(), "r"));
    if (!bio) return nullptr;
    return ossl::Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
}

// A bad fixture is recorded with EXPECT, since a fatal ASSERT can't be used in a function that
// returns a value. The caller then gets an empty key and its test runs on, so the message with the
// file name is the one to look at first.
RsaKey RsaFixture(const std::string& name) {
    auto key = RsaFromPkey(ReadPem(name).get());
    EXPECT_TRUE(key && key->IsComplete()) << name;
    return key ? std::move(*key) : RsaKey{};
}

DsaKey DsaFixture(const std::string& name) {
    auto key = DsaFromPkey(ReadPem(name).get());
    EXPECT_TRUE(key && key->IsComplete()) << name;
    return key ? std::move(*key) : DsaKey{};
}

// The blob of an OpenSSH public line ("type base64 comment"), decoded with
// the library's decoder rather than the component's own.
ByteVec BlobOfPublicLine(const std::string& name) {
    std::ifstream in(kFixtures + name);
    std::string type, text;
    in >> type >> text;
    // Larger than needed: base64 gives 3 bytes for 4 characters, and the excess is cut off below.
    ByteVec out(text.size());
    // EVP_DecodeBlock counts whole groups of three and writes zero bytes for the padding. Eight
    // characters ending in "==" return 6, of which 4 are data, so the '=' signs are counted and
    // taken off.
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Malformed base64 gives an empty vector, which the calling test rules out before it compares
    // anything.
    if (n < 0) return {};
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Copies the bytes not yet read and leaves the read position where it was, so a buffer can be
// compared more than once.
ByteVec Contents(const SshBuffer& b) { return ByteVec(b.Data(), b.Data() + b.Remaining()); }

ByteVec ToVec(const SecureBytes& b) { return ByteVec(b.begin(), b.end()); }

ByteVec Text(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// A freshly generated RSA key (public exponent 35), outside the component.
RsaKey NewRsa(int bits) {
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ossl::Bignum e(BN_new());
    BN_set_word(e.get(), 35);
    EVP_PKEY* raw = nullptr;
    // The steps must run in this order, and || stops at the first that fails. The set1 call copies
    // the exponent, so e is still freed here. ADD_FAILURE records the failure without leaving the
    // function.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        ADD_FAILURE() << "RSA generation failed";
    // Takes ownership of the generated key, which nothing else frees.
    ossl::Pkey pkey(raw);
    auto key = RsaFromPkey(pkey.get());
    return key ? std::move(*key) : RsaKey{};
}

// The SSH2 string encoding, built by hand.
ByteVec SshString(const ByteVec& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    ByteVec out(4 + body.size());
    // The length goes out most significant byte first, by shifts of 24, 16, 8 and 0: a body of 7
    // bytes starts 00 00 00 07.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// Joins the parts with nothing between them. Parts that need a length in front must come through
// SshString first.
ByteVec Concat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The library's own SHA-1 signature over the data: PKCS#1 v1.5 for RSA, a
// DER DSA_SIG for DSA.
ByteVec LibrarySign(EVP_PKEY* pkey, const ByteVec& data) {
    ossl::MdCtx md(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first EVP_DigestSign call has no output buffer and reports the largest size a signature
    // can take; the second one signs. An empty result stands for failure.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, pkey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    ByteVec sig(length);
    if (EVP_DigestSign(md.get(), sig.data(), &length, data.data(), data.size()) != 1) return {};
    // A DER signature varies in length with its two integers and can be shorter than the size
    // announced, so the unused tail is dropped. For RSA both lengths are the same.
    sig.resize(length);
    return sig;
}

bool LibraryVerify(EVP_PKEY* pkey, const ByteVec& sig, const ByteVec& data) {
    ossl::MdCtx md(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for an error, so
    // the result is compared with 1 instead of being used as a truth value.
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, pkey) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Raw r || s (20 bytes each) <-> DER DSA_SIG, written here independently of
// the key class.
ByteVec DerOfRaw(const ByteVec& raw) {
    // The input must hold at least 40 bytes. DSA_SIG_set0 takes over both new numbers, so they are
    // freed with sig and must not be freed here as well.
    ossl::DsaSig sig(DSA_SIG_new());
    DSA_SIG_set0(sig.get(), BN_bin2bn(raw.data(), 20, nullptr), BN_bin2bn(raw.data() + 20, 20, nullptr));
    ByteVec der(static_cast<std::size_t>(i2d_DSA_SIG(sig.get(), nullptr)));
    // i2d_DSA_SIG moves the pointer it is given past what it wrote, so it gets a copy and der
    // keeps its own start.
    unsigned char* p = der.data();
    i2d_DSA_SIG(sig.get(), &p);
    return der;
}

ByteVec RawOfDer(const ByteVec& der) {
    const unsigned char* p = der.data();
    ossl::DsaSig sig(d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s are borrowed from sig and stay valid only as long as it lives.
    DSA_SIG_get0(sig.get(), &r, &s);
    ByteVec raw(40);
    // Pads on the left to a fixed width. An r of 19 bytes becomes 00 and its 19 bytes, which keeps
    // s at offset 20; a plain BN_bn2bin would shift it.
    BN_bn2binpad(r, raw.data(), 20);
    BN_bn2binpad(s, raw.data() + 20, 20);
    return raw;
}

// The result of one Sign call. The tests expect 0 or -1 from Sign, so the initial -2 can't pass
// for either.
struct Signed {
    int status = -2;
    ByteVec bytes;
};

// Also checks on each call that the reported length is the size of the signature. This holds for a
// failed call too: the outputs are left alone, so both are still zero.
Signed SignWith(SshKeyClass& key, const ByteVec& data, unsigned flags = 0) {
    SecureBytes sig;
    std::size_t length = 0;
    Signed out;
    out.status = key.Sign(&sig, &length, data.data(), data.size(), flags);
    out.bytes = ToVec(sig);
    EXPECT_EQ(length, sig.size());
    return out;
}

// The tests tell three answers apart: 1 for a match, 0 for a well-formed signature that doesn't
// match, and -1 for input that is refused before that question is settled.
int VerifyWith(SshKeyClass& key, const ByteVec& sig, const ByteVec& data, unsigned flags = 0) {
    return key.Verify(sig.data(), sig.size(), data.data(), data.size(), flags);
}

const ByteVec kData = Text("the data that is signed");

// Loads the key files once and shares the keys among the tests of the suite. The SSH key objects
// work on the key they are given, and FromBlob writes into it, so a test that changes numbers must
// use Clone() or a key of its own; otherwise later tests would see the change.
class SshKeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa1024_ = new RsaKey(RsaFixture("rsa1024.pem"));
        rsa2048_ = new RsaKey(RsaFixture("rsa2048.pem"));
        dsa1024_ = new DsaKey(DsaFixture("dsa1024.pem"));
    }
    static void TearDownTestSuite() {
        delete rsa1024_;
        delete rsa2048_;
        delete dsa1024_;
    }
    static RsaKey* rsa1024_;
    static RsaKey* rsa2048_;
    static DsaKey* dsa1024_;
};

// Null until SetUpTestSuite has run. The plain TEST cases in between don't use the fixture and
// make or load their own keys.
RsaKey* SshKeyTest::rsa1024_ = nullptr;
RsaKey* SshKeyTest::rsa2048_ = nullptr;
DsaKey* SshKeyTest::dsa1024_ = nullptr;

// ---- ToBlob -----------------------------------------------------------------

TEST_F(SshKeyTest, ToBlobIsTheBlobOfSshKeygensPublicLine) {
    struct Case {
        const char* pub;
        SshKeyClass* key;
    };
    // The cases below hold pointers to these three objects, and the blobs they return belong to
    // them, so they are declared outside the loop.
    SshRsaKey rsa1024(*rsa1024_);
    SshRsaKey rsa2048(*rsa2048_);
    SshDsaKey dsa1024(*dsa1024_);
    for (const Case& c : {Case{"rsa1024.pem.pub", &rsa1024}, Case{"rsa2048.pem.pub", &rsa2048},
                          Case{"dsa1024.pem.pub", &dsa1024}}) {
        SCOPED_TRACE(c.pub);
        const ByteVec expected = BlobOfPublicLine(c.pub);
        ASSERT_FALSE(expected.empty());
        SshBuffer* blob = c.key->ToBlob();
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(Contents(*blob), expected);
        // A second call rebuilds the blob instead of appending to it.
        EXPECT_EQ(c.key->ToBlob(), blob);
        EXPECT_EQ(Contents(*blob), expected);
    }
}

TEST(SshKeyBlob, RsaBlobOfA1024BitKeyWithExponent35Is149Bytes) {
    RsaKey key = NewRsa(1024);
    ASSERT_TRUE(key.HasPublic());
    ByteVec n(128);
    // BN_bn2bin writes no leading zeros, so a result of 128 shows that the modulus fills the whole
    // vector.
    ASSERT_EQ(BN_bn2bin(key.n.get(), n.data()), 128);
    ASSERT_GE(n[0], 0x80);  // a full 1024-bit modulus: its mpint takes a 0x00 in front
    n.insert(n.begin(), 0x00);
    const ByteVec expected = Concat({SshString(Text("ssh-rsa")), SshString({35}), SshString(n)});
    SshRsaKey ssh(key);
    SshBuffer* blob = ssh.ToBlob();
    ASSERT_NE(blob, nullptr);
    // 4 + 7 for the name, 4 + 1 for the exponent 35, and 4 + 129 for the modulus with its zero
    // byte: 11 + 5 + 133 = 149.
    EXPECT_EQ(blob->Remaining(), 149u);
    EXPECT_EQ(Contents(*blob), expected);
}

TEST(SshKeyBlob, ToBlobEqualsPublicKeyDataOfTheKeyPair) {
    RsaKey rsa = NewRsa(1024);
    // The private blob, laid out here: "ssh-rsa" n e d p q dmp1 dmq1 iqmp.
    SshBuffer priv;
    priv.WriteText("ssh-rsa");
    // The order matters. The private blob has n before e, while the public blob compared at the
    // end has e before n, so the two layouts can't share a prefix.
    for (const auto* n : {&rsa.n, &rsa.e, &rsa.d, &rsa.p, &rsa.q, &rsa.dmp1, &rsa.dmq1, &rsa.iqmp})
        WriteMpint(priv, n->get());
    Keys keys;
    ASSERT_EQ(keys.PutPrivateKeyData(RSAkey, {priv.Data(), priv.Remaining()}), kOk);
    Bytes data;
    ASSERT_EQ(keys.PublicKeyData(RSAkey, data), kOk);
    SshRsaKey ssh(rsa);
    SshBuffer* blob = ssh.ToBlob();
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(Contents(*blob), ByteVec(data.begin(), data.end()));
}

TEST(SshKeyBlob, ToBlobOfAKeyWithoutItsPublicNumbersIsNull) {
    RsaKey rsa = NewRsa(1024);
    // n stays in place: one missing public number is enough for a null blob. The DSA key below has
    // no numbers at all.
    rsa.e.reset();
    DsaKey dsa;
    EXPECT_EQ(SshRsaKey(rsa).ToBlob(), nullptr);
    EXPECT_EQ(SshDsaKey(dsa).ToBlob(), nullptr);
}

// ---- ssh-rsa signatures -------------------------------------------------------

TEST_F(SshKeyTest, RsaSignatureIsTheLibrarysPkcs1Sha1SignatureInTheBlob) {
    for (RsaKey* key : {rsa1024_, rsa2048_}) {
        const int bits = BN_num_bits(key->n.get());
        SCOPED_TRACE(bits);
        ossl::Pkey pkey = ToPrivatePkey(*key);
        ASSERT_TRUE(pkey);
        SshRsaKey ssh(*key);
        // No data, a short text, and 5000 bytes, which span many SHA-1 blocks.
        for (const ByteVec& data : {ByteVec{}, kData, ByteVec(5000, 0xA5)}) {
            const Signed sig = SignWith(ssh, data);
            ASSERT_EQ(sig.status, 0);
            // PKCS#1 v1.5 is deterministic: the same bytes as the library's own.
            const ByteVec s = LibrarySign(pkey.get(), data);
            // S is as long as the modulus: 128 bytes for 1024 bits, 256 for 2048.
            ASSERT_EQ(s.size(), static_cast<std::size_t>(bits / 8));
            EXPECT_EQ(sig.bytes, Concat({SshString(Text("ssh-rsa")), SshString(s)}));
            EXPECT_TRUE(LibraryVerify(pkey.get(), s, data));
            EXPECT_EQ(VerifyWith(ssh, sig.bytes, data), 1);
        }
    }
}

TEST_F(SshKeyTest, RsaSignatureOfA1024BitKeyIsAlways143Bytes) {
    SshRsaKey ssh(*rsa1024_);
    // About one value in 200 starts with a zero byte; go on until one did.
    bool saw_leading_zero = false;
    // The key file and the messages are fixed and the padding is deterministic, so each run stops
    // at the same message. The limit just keeps a failing search from going on forever.
    for (int i = 0; i < 5000 && !saw_leading_zero; ++i) {
        const ByteVec data = Text("message " + std::to_string(i));
        const Signed sig = SignWith(ssh, data);
        ASSERT_EQ(sig.status, 0);
        // 4 + 7 for the name, 4 for the length of S, and 128 for S. Dropping a leading zero of S
        // would give 142.
        ASSERT_EQ(sig.bytes.size(), 143u) << i;
        // S starts at offset 15, after 4 + 7 + 4 bytes.
        saw_leading_zero = sig.bytes[15] == 0;
        if (saw_leading_zero) {
            EXPECT_EQ(VerifyWith(ssh, sig.bytes, data), 1);
        }
    }
    EXPECT_TRUE(saw_leading_zero);
}

TEST_F(SshKeyTest, RsaVerifyRefusesMalformedAndWrongSignatures) {
    SshRsaKey ssh(*rsa1024_);
    const Signed good = SignWith(ssh, kData);
    ASSERT_EQ(good.status, 0);
    const ByteVec s(good.bytes.begin() + 15, good.bytes.end());
    ByteVec flipped = s;
    // The change is inside S, so the blob still parses and the answer has to be 0, not -1.
    flipped[60] ^= 0x01;

    struct Case {
        const char* why;
        ByteVec signature;
        ByteVec data;
        int expected;
    };
    // Where the expected value is 0, the blob is well formed and the RSA check itself says no.
    // Where it is -1, the name, a length or the end of the blob is wrong. The last case has three
    // bytes, one too few for a length field.
    const Case cases[] = {
        {"the signature as made", good.bytes, kData, 1},
        {"other data: a mismatch", good.bytes, Text("other data"), 0},
        {"one bit of S changed: a mismatch", Concat({SshString(Text("ssh-rsa")), SshString(flipped)}), kData,
         0},
        // S goes to the library as read; one byte short is not the modulus length.
        {"S one byte short", Concat({SshString(Text("ssh-rsa")), SshString(ByteVec(s.begin() + 1, s.end()))}),
         kData, 0},
        {"a byte after S", Concat({good.bytes, ByteVec{0}}), kData, -1},
        {"type name ssh-dss", Concat({SshString(Text("ssh-dss")), SshString(s)}), kData, -1},
        {"no S", SshString(Text("ssh-rsa")), kData, -1},
        {"S cut short", ByteVec(good.bytes.begin(), good.bytes.end() - 1), kData, -1},
        {"empty signature", {}, kData, -1},
        {"length field only", {0, 0, 0}, kData, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(VerifyWith(ssh, c.signature, c.data), c.expected);
    }
}

TEST(SshRsaKeySmall, VerifyRefusesModuliBelow768BitsEvenForAGoodSignature) {
    struct Case {
        int bits;
        int expected;
    };
    // The limit is inclusive: 768 bits pass and 760 don't. It applies to Verify alone, since
    // signing succeeds at all three sizes.
    for (const Case c : {Case{512, -1}, Case{760, -1}, Case{768, 1}}) {
        SCOPED_TRACE(c.bits);
        RsaKey key = NewRsa(c.bits);
        SshRsaKey ssh(key);
        const Signed sig = SignWith(ssh, kData);
        ASSERT_EQ(sig.status, 0);
        ossl::Pkey pkey = ToPublicPkey(key);
        // The library accepts the signature first, so a -1 below comes from the key size and not
        // from a bad signature. Offset 15 holds for every size, because the name and the two
        // length fields don't change.
        ASSERT_TRUE(LibraryVerify(pkey.get(), ByteVec(sig.bytes.begin() + 15, sig.bytes.end()), kData));
        EXPECT_EQ(VerifyWith(ssh, sig.bytes, kData), c.expected);
    }
}

TEST_F(SshKeyTest, SignWithoutThePrivateNumbersFails) {
    RsaKey rsa = rsa1024_->Clone();
    rsa.d.reset();
    DsaKey dsa = dsa1024_->Clone();
    dsa.priv_key.reset();
    SshRsaKey ssh_rsa(rsa);
    SshDsaKey ssh_dsa(dsa);
    // Start values that a failed call would visibly overwrite or clear.
    SecureBytes sig = {1, 2, 3};
    std::size_t length = 7;
    EXPECT_EQ(ssh_rsa.Sign(&sig, &length, kData.data(), kData.size(), 0), -1);
    EXPECT_EQ(ssh_dsa.Sign(&sig, &length, kData.data(), kData.size(), 0), -1);
    EXPECT_EQ(ToVec(sig), (ByteVec{1, 2, 3}));  // outputs untouched on failure
    EXPECT_EQ(length, 7u);
    // Verification needs only the public numbers.
    SshRsaKey full(*rsa1024_);
    // The complete key signs, and the key without d verifies with the n and e they share.
    EXPECT_EQ(VerifyWith(ssh_rsa, SignWith(full, kData).bytes, kData), 1);
}

TEST_F(SshKeyTest, SignDeliversTheLengthAloneWhenTheSignatureIsNotWanted) {
    SshRsaKey rsa(*rsa1024_);
    SshDsaKey dsa(*dsa1024_);
    std::size_t length = 0;
    // Either output may be null, independently of the other; the last call passes null for both
    // and still succeeds.
    EXPECT_EQ(rsa.Sign(nullptr, &length, kData.data(), kData.size(), 0), 0);
    EXPECT_EQ(length, 143u);
    EXPECT_EQ(dsa.Sign(nullptr, &length, kData.data(), kData.size(), kSignRawDsa), 0);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(dsa.Sign(nullptr, nullptr, kData.data(), kData.size(), 0), 0);
}

// ---- ssh-dss signatures -------------------------------------------------------

TEST_F(SshKeyTest, DsaSignatureBlobAndRawFormAgreeWithTheLibrary) {
    ossl::Pkey pkey = ToPrivatePkey(*dsa1024_);
    ASSERT_TRUE(pkey);
    SshDsaKey ssh(*dsa1024_);
    for (const ByteVec& data : {ByteVec{}, kData, ByteVec(5000, 0x5A)}) {
        const Signed blob = SignWith(ssh, data);
        ASSERT_EQ(blob.status, 0);
        // The same layout as for RSA, with a fixed 40 bytes of r and s: 55 in all.
        ASSERT_EQ(blob.bytes.size(), 4u + 7 + 4 + 40);
        const ByteVec raw(blob.bytes.begin() + 15, blob.bytes.end());
        EXPECT_EQ(blob.bytes, Concat({SshString(Text("ssh-dss")), SshString(raw)}));
        // DSA signatures of the same data can differ from call to call, so bytes are not compared
        // with the library's own. Each side verifies what the other made instead.
        EXPECT_TRUE(LibraryVerify(pkey.get(), DerOfRaw(raw), data));
        EXPECT_EQ(VerifyWith(ssh, blob.bytes, data), 1);

        const Signed bare = SignWith(ssh, data, kSignRawDsa);
        ASSERT_EQ(bare.status, 0);
        ASSERT_EQ(bare.bytes.size(), 40u);
        EXPECT_TRUE(LibraryVerify(pkey.get(), DerOfRaw(bare.bytes), data));
        EXPECT_EQ(VerifyWith(ssh, bare.bytes, data, 1), 1);

        // A signature the library made, in the raw form.
        EXPECT_EQ(VerifyWith(ssh, RawOfDer(LibrarySign(pkey.get(), data)), data, 1), 1);
    }
}

TEST_F(SshKeyTest, DsaSignFlagsOtherThanRawGiveTheBlob) {
    SshDsaKey ssh(*dsa1024_);
    // Bit 2 alone selects the raw form in Sign: 1 and 4 give the 55-byte blob, while 2 | 1 gives
    // 40 bytes. Verify differs, reading the raw form under flag 1 as well.
    for (unsigned flags : {0u, 1u, 4u, 2u | 1u}) {
        SCOPED_TRACE(flags);
        const Signed sig = SignWith(ssh, kData, flags);
        ASSERT_EQ(sig.status, 0);
        EXPECT_EQ(sig.bytes.size(), (flags & 2) != 0 ? 40u : 55u);
    }
}

TEST_F(SshKeyTest, DsaVerifyRefusesMalformedAndWrongSignatures) {
    SshDsaKey ssh(*dsa1024_);
    const Signed blob = SignWith(ssh, kData);
    ASSERT_EQ(blob.status, 0);
    const ByteVec raw(blob.bytes.begin() + 15, blob.bytes.end());
    ByteVec flipped = raw;
    // Byte 30 lies in s, which takes bytes 20 to 39; r is unchanged.
    flipped[30] ^= 0x01;
    ByteVec raw41 = raw;
    raw41.push_back(0);

    struct Case {
        const char* why;
        ByteVec signature;
        unsigned flags;
        int expected;
    };
    // The signature must be 40 bytes exactly in both forms. The 39- and 41-byte strings carry a
    // correct length field, so it is the size check that refuses them and not a failed read.
    // Changed or swapped values of the right size give 0.
    const Case cases[] = {
        {"the blob as made", blob.bytes, 0, 1},
        {"the raw form as raw", raw, 1, 1},
        {"the raw form under flag 2", raw, 2, 1},
        {"one bit of s changed", flipped, 1, 0},
        {"r and s swapped",
         Concat({ByteVec(raw.begin() + 20, raw.end()), ByteVec(raw.begin(), raw.begin() + 20)}), 1, 0},
        // The 40 bytes read as a blob: no type name.
        {"the raw form as a blob", raw, 0, -1},
        // The blob read as raw: 55 bytes, not 40.
        {"the blob as raw", blob.bytes, 1, -1},
        {"one byte after the blob", Concat({blob.bytes, ByteVec{0}}), 0, -1},
        {"a 41-byte signature string", Concat({SshString(Text("ssh-dss")), SshString(raw41)}), 0, -1},
        {"a 39-byte signature string",
         Concat({SshString(Text("ssh-dss")), SshString(ByteVec(raw.begin(), raw.end() - 1))}), 0, -1},
        {"41 raw bytes", raw41, 1, -1},
        {"39 raw bytes", ByteVec(raw.begin(), raw.end() - 1), 1, -1},
        {"type name ssh-rsa", Concat({SshString(Text("ssh-rsa")), SshString(raw)}), 0, -1},
        {"no signature string", SshString(Text("ssh-dss")), 0, -1},
        {"empty", {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(VerifyWith(ssh, c.signature, kData, c.flags), c.expected);
    }
    EXPECT_EQ(VerifyWith(ssh, blob.bytes, Text("other data")), 0);
}

TEST(SshDsaKeyLargeQ, SignFailsWhenRAndSDoNotFitTwentyBytes) {
    // A 2048-bit key with a 256-bit q: its r and s are up to 32 bytes.
    DsaKey key = DsaFixture("dsa2048_q256.pem");
    // Guards the premise: with a 160-bit q, r and s would fit and signing would succeed.
    ASSERT_EQ(BN_num_bits(key.q.get()), 256);
    // The library itself signs with it; only the 40-byte form cannot hold it.
    ossl::Pkey pkey = ToPrivatePkey(key);
    ASSERT_TRUE(pkey);
    const ByteVec der = LibrarySign(pkey.get(), kData);
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(LibraryVerify(pkey.get(), der, kData));
    SshDsaKey ssh(key);
    // An r and s of 20 bytes or less each happens once in 2^192 signatures.
    for (unsigned flags : {0u, kSignRawDsa}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(SignWith(ssh, kData, flags).status, -1);
    }
}

// ---- Equals and FromBlob ------------------------------------------------------

TEST_F(SshKeyTest, EqualsComparesClassAndPublicNumbers) {
    RsaKey rsa_copy = rsa1024_->Clone();
    RsaKey rsa_public;
    // Copies n and e and leaves the private numbers unset, to show that they play no part in
    // Equals.
    rsa_public.n = ossl::CopyBignum(rsa1024_->n.get());
    rsa_public.e = ossl::CopyBignum(rsa1024_->e.get());
    RsaKey rsa_other_e = rsa1024_->Clone();
    // Makes a different key only as long as the exponent in the fixture file isn't 3.
    BN_set_word(rsa_other_e.e.get(), 3);
    DsaKey dsa_copy = dsa1024_->Clone();
    DsaKey dsa_other_y = dsa1024_->Clone();
    // Changes y and leaves p, q and g equal, so y alone must decide the result.
    BN_add_word(dsa_other_y.pub_key.get(), 1);

    SshRsaKey a(*rsa1024_);
    SshDsaKey d(*dsa1024_);
    struct Case {
        const char* why;
        const SshKeyClass& left;
        std::unique_ptr<SshKeyClass> right;
        int expected;
    };
    Case cases[] = {
        {"same key, two objects", a, std::make_unique<SshRsaKey>(*rsa1024_), 1},
        {"a copy of the numbers", a, std::make_unique<SshRsaKey>(rsa_copy), 1},
        {"the public half only", a, std::make_unique<SshRsaKey>(rsa_public), 1},
        {"another RSA key", a, std::make_unique<SshRsaKey>(*rsa2048_), 0},
        {"same n, other e", a, std::make_unique<SshRsaKey>(rsa_other_e), 0},
        {"an RSA and a DSA key", a, std::make_unique<SshDsaKey>(*dsa1024_), 0},
        {"same DSA key, two objects", d, std::make_unique<SshDsaKey>(dsa_copy), 1},
        {"DSA, other y", d, std::make_unique<SshDsaKey>(dsa_other_y), 0},
        {"a DSA and an RSA key", d, std::make_unique<SshRsaKey>(*rsa1024_), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.left.Equals(*c.right), c.expected);
        // Asked the other way round as well: the answer must not depend on which side is the RSA
        // key or holds the private numbers.
        EXPECT_EQ(c.right->Equals(c.left), c.expected);
    }
}

TEST_F(SshKeyTest, FromBlobReplacesThePublicNumbers) {
    SshRsaKey source_rsa(*rsa2048_);
    SshDsaKey source_dsa(*dsa1024_);
    {
        RsaKey key;
        SshRsaKey ssh(key);
        // FromBlob reads its argument to the end, so it gets a copy and not the buffer that
        // belongs to the source object.
        SshBuffer blob(*source_rsa.ToBlob());
        EXPECT_EQ(ssh.FromBlob(blob), 1);
        EXPECT_EQ(blob.Remaining(), 0u);
        EXPECT_EQ(ssh.Equals(source_rsa), 1);
        EXPECT_EQ(Contents(*ssh.ToBlob()), Contents(*source_rsa.ToBlob()));
    }
    {
        DsaKey key;
        SshDsaKey ssh(key);
        SshBuffer blob(*source_dsa.ToBlob());
        EXPECT_EQ(ssh.FromBlob(blob), 1);
        EXPECT_EQ(ssh.Equals(source_dsa), 1);
    }
}

TEST_F(SshKeyTest, FromBlobOfAnotherTypeChangesNothing) {
    // A clone, so that a FromBlob that did write something would not spoil the shared key for the
    // other tests.
    RsaKey rsa = rsa1024_->Clone();
    SshRsaKey ssh_rsa(rsa);
    SshDsaKey ssh_dsa(*dsa1024_);
    struct Case {
        const char* why;
        ByteVec blob;
    };
    // The names one step longer and shorter than ssh-rsa show that the whole name is compared, not
    // a prefix. Two bytes are too few even for the length field.
    const Case cases[] = {
        {"a DSA blob", Contents(*ssh_dsa.ToBlob())},
        {"type name ssh-rsa-cert", SshString(Text("ssh-rsa-cert"))},
        {"type name ssh-rs", SshString(Text("ssh-rs"))},
        {"no type name", {0, 0}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SshBuffer in;
        in.Append(c.blob.data(), c.blob.size());
        EXPECT_EQ(ssh_rsa.FromBlob(in), 0);
        EXPECT_EQ(ssh_rsa.Equals(SshRsaKey(*rsa1024_)), 1);
    }
}

TEST(SshKeyFromBlob, NumbersMissingFromTheBlobReadAsZero) {
    // Starts from a complete key, so the zero found in n at the end must have been put there by
    // FromBlob.
    RsaKey key = NewRsa(1024);
    SshRsaKey ssh(key);
    SshBuffer in;
    in.WriteText("ssh-rsa");
    ossl::Bignum e(BN_new());
    BN_set_word(e.get(), 17);
    // The public blob has e before n, so stopping here leaves out the modulus.
    WriteMpint(in, e.get());
    // The return value is 1 although n is missing, so it doesn't tell a caller that both numbers
    // were in the blob.
    EXPECT_EQ(ssh.FromBlob(in), 1);
    ASSERT_TRUE(key.e && key.n);
    EXPECT_TRUE(BN_is_word(key.e.get(), 17));
    EXPECT_TRUE(BN_is_zero(key.n.get()));
}

}  // namespace
}  // namespace varnel
