// The SSH2 public blobs and signatures of RSA and DSA keys through the value
// API: blobs against ssh-keygen's own lines, "ssh-rsa" and "ssh-dss"
// signatures (both over SHA-1) against the crypto library's own signatures,
// the malformed signatures refused, and key equality.
#include <gtest/gtest.h>

#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <string>
#include <vector>

#include <varnel/varnel.hpp>

#include "crypto/ossl.hpp"

namespace varnel {
namespace {

using ByteVec = std::vector<std::uint8_t>;

const std::string kFixtures = std::string(VARNEL_FIXTURES_DIR) + "/keyclass/";

// Gives null when the file cannot be opened or parsed, so callers assert on the result before
// using it. With no callback set, OpenSSL takes the last argument itself as the passphrase, so an
// encrypted file never stops the run with a terminal prompt.
ossl::Pkey ReadPem(const std::string& name) {
    ossl::Bio bio(BIO_new_file((kFixtures + name).c_str(), "r"));
    if (!bio) return nullptr;
    return ossl::Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
}

// ASSERT_TRUE would not compile here, since it returns void from the enclosing function; hence
// EXPECT_TRUE in a helper that returns a key.
SshKey Fixture(const std::string& name) {
    auto key = LoadPrivateKey(kFixtures + name);
    EXPECT_TRUE(key) << name << ": " << key.error().Describe();
    return std::move(key).value();
}

// The blob of an OpenSSH public line ("type base64 comment"), decoded with
// the library's decoder rather than the component's own.
ByteVec BlobOfPublicLine(const std::string& name) {
    std::ifstream in(kFixtures + name);
    std::string type, text;
    in >> type >> text;
    // Decoding yields three bytes for four characters, so a buffer of the text's length is always
    // large enough.
    ByteVec out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Undecodable text becomes an empty blob, which the caller's ASSERT_FALSE(expected.empty())
    // turns into a failure.
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes, so each '=' must come off the length. A
    // 149-byte blob is 200 characters with one '='; the decoder returns 150, and 150 - 1 gives
    // 149.
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

ByteVec Text(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// The SSH2 string encoding, built by hand.
ByteVec SshString(const ByteVec& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    ByteVec out(4 + body.size());
    // Big-endian length: the shifts run 24, 16, 8, 0, so a 7-byte body starts 0, 0, 0, 7.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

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
    // The EVP_DigestSign call with a null buffer only asks for the largest possible length; the
    // signature is made by the second call. Any failure returns an empty vector.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, pkey) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    ByteVec sig(length);
    if (EVP_DigestSign(md.get(), sig.data(), &length, data.data(), data.size()) != 1) return {};
    // A DER DSA signature can be shorter than the maximum asked for, because its integers vary in
    // length, so the unused tail is cut off.
    sig.resize(length);
    return sig;
}

bool LibraryVerify(EVP_PKEY* pkey, const ByteVec& sig, const ByteVec& data) {
    // Compared with 1 because OpenSSL returns 0 for a mismatch and may return a negative value for
    // other errors, which a plain truth test would take as success.
    ossl::MdCtx md(EVP_MD_CTX_new());
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, pkey) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// Raw r || s (20 bytes each) <-> DER DSA_SIG, written here independently.
ByteVec DerOfRaw(const ByteVec& raw) {
    ossl::DsaSig sig(DSA_SIG_new());
    // Needs at least 40 bytes in raw. DSA_SIG_set0 takes ownership of both numbers, so they are
    // released with sig and must not be freed here.
    DSA_SIG_set0(sig.get(), BN_bin2bn(raw.data(), 20, nullptr), BN_bin2bn(raw.data() + 20, 20, nullptr));
    ByteVec der(static_cast<std::size_t>(i2d_DSA_SIG(sig.get(), nullptr)));
    // i2d_DSA_SIG moves the pointer it is given past what it wrote, so it gets a copy and
    // der.data() stays the start.
    unsigned char* p = der.data();
    i2d_DSA_SIG(sig.get(), &p);
    return der;
}

ByteVec RawOfDer(const ByteVec& der) {
    const unsigned char* p = der.data();
    ossl::DsaSig sig(d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s are borrowed from sig and stay valid only while it lives.
    DSA_SIG_get0(sig.get(), &r, &s);
    ByteVec raw(40);
    // Padding on the left to 20 bytes keeps s at offset 20; an r with a leading zero byte would
    // otherwise come out as 19 bytes and shift everything after it.
    BN_bn2binpad(r, raw.data(), 20);
    BN_bn2binpad(s, raw.data() + 20, 20);
    return raw;
}

ByteVec Sign(const SshKey& key, const ByteVec& data) {
    // SHA-1 is named explicitly because these tests expect the "ssh-rsa" signature type. A failure
    // is recorded and gives an empty vector, so the caller's comparisons fail too.
    auto sig = SignData(key, data, RsaHash::Sha1);
    EXPECT_TRUE(sig) << sig.error().Describe();
    return sig ? ByteVec(sig->begin(), sig->end()) : ByteVec{};
}

// The reason VerifySignature gives; nullopt when the signature verifies.
std::optional<Reason> Check(const SshKey& key, const ByteVec& sig, const ByteVec& data) {
    // The order differs from this helper's: VerifySignature takes the data before the signature,
    // Check the signature before the data. Both are byte vectors, so a swap would compile.
    const Outcome verified = VerifySignature(key, data, sig);
    if (verified) return std::nullopt;
    return verified.reason();
}

const ByteVec kData = Text("the data that is signed");

TEST(Ssh2Blob, IsTheBlobOfSshKeygensPublicLineAndReadsBack) {
    for (const char* name : {"rsa1024.pem", "rsa2048.pem", "dsa1024.pem"}) {
        SCOPED_TRACE(name);
        const SshKey key = Fixture(name);
        const ByteVec expected = BlobOfPublicLine(std::string(name) + ".pub");
        ASSERT_FALSE(expected.empty());
        const Bytes blob = key.PublicBlob();
        EXPECT_EQ(ByteVec(blob.begin(), blob.end()), expected);
        auto back = SshKey::FromPublicBlob(blob);
        ASSERT_TRUE(back) << back.error().Describe();
        EXPECT_FALSE(back->HasPrivate());
        EXPECT_EQ(back->PublicBlob(), blob);
    }
}

TEST(Ssh2Blob, RsaBlobOfA1024BitKeyWithExponent35Is149Bytes) {
    auto key = GenerateKey({KeyAlgorithm::Rsa, 1024, {}});
    ASSERT_TRUE(key);
    const Bytes blob = key->PublicBlob();
    // 149 = (4 + 7) for the name, (4 + 1) for e and (4 + 129) for n. The exponent 35 is below 0x80
    // and needs no sign byte.
    ASSERT_EQ(blob.size(), 149u);
    // "ssh-rsa", e = 35, then n of 129 bytes: its top bit set, so a sign byte.
    const ByteVec head = Concat({SshString(Text("ssh-rsa")), SshString({35}), ByteVec{0, 0, 0, 129, 0}});
    EXPECT_EQ(ByteVec(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    // head is 11 + 5 + 5 = 21 bytes, ending with the sign byte, so this is the first of the
    // modulus's 128 bytes; its top bit is what makes the sign byte necessary.
    EXPECT_GE(blob[head.size()], 0x80);
}

TEST(Ssh2Signature, SshRsaIsTheLibrarysPkcs1Sha1SignatureInTheBlob) {
    for (const char* name : {"rsa1024.pem", "rsa2048.pem"}) {
        SCOPED_TRACE(name);
        const SshKey key = Fixture(name);
        ossl::Pkey pkey = ReadPem(name);
        ASSERT_TRUE(pkey);
        // Empty input, a short text, and 5000 bytes, which span many 64-byte SHA-1 blocks.
        for (const ByteVec& data : {ByteVec{}, kData, ByteVec(5000, 0xA5)}) {
            const ByteVec sig = Sign(key, data);
            // PKCS#1 v1.5 is deterministic: the same bytes as the library's own.
            const ByteVec s = LibrarySign(pkey.get(), data);
            // Also stops here if LibrarySign failed and returned nothing.
            ASSERT_EQ(s.size(), static_cast<std::size_t>(key.Bits() / 8));
            EXPECT_EQ(sig, Concat({SshString(Text("ssh-rsa")), SshString(s)}));
            EXPECT_EQ(Check(key.PublicOnly(), sig, data), std::nullopt);
        }
    }
}

TEST(Ssh2Signature, SshRsaOfA1024BitKeyIsAlways143Bytes) {
    const SshKey key = Fixture("rsa1024.pem");
    // About one value in 200 starts with a zero byte; go on until one did.
    bool saw_leading_zero = false;
    for (int i = 0; i < 5000 && !saw_leading_zero; ++i) {
        const ByteVec data = Text("message " + std::to_string(i));
        const ByteVec sig = Sign(key, data);
        // 143 = 4 + 7 + 4 + 128: S keeps the modulus's full length, so a leading zero byte must
        // not be dropped.
        ASSERT_EQ(sig.size(), 143u) << i;
        // Index 15 is the first byte of S, after the name string (4 + 7) and S's own length (4).
        // Key and messages are fixed and the padding is deterministic, so the loop ends at the
        // same message on every run.
        saw_leading_zero = sig[15] == 0;
        if (saw_leading_zero) {
            EXPECT_EQ(Check(key, sig, data), std::nullopt);
        }
    }
    EXPECT_TRUE(saw_leading_zero);
}

TEST(Ssh2Signature, SshRsaVerifyRefusesMalformedAndWrongSignatures) {
    const SshKey key = Fixture("rsa1024.pem");
    const ByteVec good = Sign(key, kData);
    const ByteVec s(good.begin() + 15, good.end());
    ByteVec flipped = s;
    // A change in the middle of S leaves the framing intact, so the refusal has to come from the
    // signature check and not from parsing.
    flipped[60] ^= 0x01;
    struct Case {
        const char* why;
        ByteVec signature;
        ByteVec data;
        std::optional<Reason> expected;
    };
    // Three kinds of refusal are kept apart: Damaged when the strings do not parse exactly to the
    // end, WrongKeyType when the type name is another algorithm's, SignatureInvalid when a
    // well-formed signature does not match. In "S cut short" the length still says 128 while 127
    // bytes follow.
    const Case cases[] = {
        {"the signature as made", good, kData, std::nullopt},
        {"other data", good, Text("other data"), Reason::SignatureInvalid},
        {"one bit of S changed", Concat({SshString(Text("ssh-rsa")), SshString(flipped)}), kData,
         Reason::SignatureInvalid},
        {"a byte after S", Concat({good, ByteVec{0}}), kData, Reason::Damaged},
        {"type name ssh-dss", Concat({SshString(Text("ssh-dss")), SshString(s)}), kData,
         Reason::WrongKeyType},
        {"no S", SshString(Text("ssh-rsa")), kData, Reason::Damaged},
        {"S cut short", ByteVec(good.begin(), good.end() - 1), kData, Reason::Damaged},
        {"empty signature", {}, kData, Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Check(key, c.signature, c.data), c.expected);
    }
}

TEST(Ssh2Signature, SshDssIsFortyBytesOfRAndSTheLibraryVerifies) {
    const SshKey key = Fixture("dsa1024.pem");
    ossl::Pkey pkey = ReadPem("dsa1024.pem");
    ASSERT_TRUE(pkey);
    for (const ByteVec& data : {ByteVec{}, kData, ByteVec(5000, 0x5A)}) {
        const ByteVec sig = Sign(key, data);
        ASSERT_EQ(sig.size(), 4u + 7 + 4 + 40);
        // The same offset of 15 as for RSA, as both type names have seven characters.
        const ByteVec raw(sig.begin() + 15, sig.end());
        EXPECT_EQ(sig, Concat({SshString(Text("ssh-dss")), SshString(raw)}));
        // DSA signatures depend on a per-signature number, so unlike RSA they are not compared
        // byte for byte; each side verifies what the other made instead.
        EXPECT_TRUE(LibraryVerify(pkey.get(), DerOfRaw(raw), data));
        EXPECT_EQ(Check(key.PublicOnly(), sig, data), std::nullopt);
        // A signature the library made.
        const ByteVec library =
            Concat({SshString(Text("ssh-dss")), SshString(RawOfDer(LibrarySign(pkey.get(), data)))});
        EXPECT_EQ(Check(key, library, data), std::nullopt);
    }
}

TEST(Ssh2Signature, SshDssVerifyRefusesMalformedAndWrongSignatures) {
    const SshKey key = Fixture("dsa1024.pem");
    const ByteVec sig = Sign(key, kData);
    const ByteVec raw(sig.begin() + 15, sig.end());
    ByteVec flipped = raw;
    // Byte 30 lies in s, which fills bytes 20 to 39.
    flipped[30] ^= 0x01;
    // The length prefix will agree with the 41 bytes, so the outer framing is right and only the
    // fixed size of 40 is broken.
    ByteVec raw41 = raw;
    raw41.push_back(0);
    const ByteVec swapped =
        Concat({ByteVec(raw.begin() + 20, raw.end()), ByteVec(raw.begin(), raw.begin() + 20)});
    struct Case {
        const char* why;
        ByteVec signature;
        std::optional<Reason> expected;
    };
    // For the bare 40 bytes, the start of r stands where the name's length belongs, a value that
    // in practice far exceeds the 36 bytes left.
    const Case cases[] = {
        {"one bit of s changed", Concat({SshString(Text("ssh-dss")), SshString(flipped)}),
         Reason::SignatureInvalid},
        {"r and s swapped", Concat({SshString(Text("ssh-dss")), SshString(swapped)}),
         Reason::SignatureInvalid},
        {"the 40 bytes without the blob", raw, Reason::Damaged},
        {"one byte after the blob", Concat({sig, ByteVec{0}}), Reason::Damaged},
        {"a 41-byte signature string", Concat({SshString(Text("ssh-dss")), SshString(raw41)}),
         Reason::Damaged},
        {"a 39-byte signature string",
         Concat({SshString(Text("ssh-dss")), SshString(ByteVec(raw.begin(), raw.end() - 1))}),
         Reason::Damaged},
        {"type name ssh-rsa", Concat({SshString(Text("ssh-rsa")), SshString(raw)}), Reason::WrongKeyType},
        {"no signature string", SshString(Text("ssh-dss")), Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Check(key, c.signature, kData), c.expected);
    }
    // Kept out of the table, whose cases all run over kData.
    EXPECT_EQ(Check(key, sig, Text("other data")), Reason::SignatureInvalid);
}

TEST(Ssh2Signature, SigningNeedsThePrivateHalf) {
    const SshKey key = Fixture("rsa1024.pem").PublicOnly();
    EXPECT_EQ(SignData(key, kData).reason(), Reason::NoPrivateKey);
}

// Equality is the type and the public numbers: comments and private halves
// aside.
TEST(Ssh2Equality, ComparesTypeAndPublicNumbers) {
    const SshKey rsa = Fixture("rsa1024.pem");
    // Differs from rsa in both things equality must ignore, the private half and the comment.
    SshKey renamed = rsa.PublicOnly();
    renamed.SetComment("another comment");
    EXPECT_TRUE(rsa.SamePublicKey(renamed));
    EXPECT_TRUE(renamed.SamePublicKey(rsa));
    // Same type with other numbers, then another type; the type mismatch is tried from both sides.
    EXPECT_FALSE(rsa.SamePublicKey(Fixture("rsa2048.pem")));
    EXPECT_FALSE(rsa.SamePublicKey(Fixture("dsa1024.pem")));
    EXPECT_FALSE(Fixture("dsa1024.pem").SamePublicKey(rsa));
}

}  // namespace
}  // namespace varnel
