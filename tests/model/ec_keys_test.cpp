// ECDSA and Ed25519 keys through the key pair: files made by openssl and
// ssh-keygen load with the fingerprints ssh-keygen printed, what Save and
// PublicKeySave write is read back by the peers, generated keys sign, and
// keys that are no keys are refused with the slot kept.
#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/keys_access.hpp"
#include "model/key.hpp"
#include "model/key_type.hpp"
#include "ssh/base64.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(VARNEL_FIXTURES_DIR) / "ec";

// One pass phrase opens every encrypted file in the load table below.
std::string Pass() { return test::ReadFile((kDir / "PASS").string()); }

// Splits on single spaces and newlines by moving from one separator to the next. A run of
// separators adds no empty word, because a piece is kept only when end differs from at. "256
// MD5:aa\n" gives "256" and "MD5:aa".
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find_first_of(" \n", at);
        // When no separator is left, end is npos and the length is huge, but substr clamps it to
        // the rest of the line. The break must come after this, or the last word of a text without
        // a final newline would be lost.
        if (end != at) words.push_back(line.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

// ssh-keygen prints SHA-256 fingerprints in base64 without padding. A 32-byte digest encodes to 44
// characters ending in one '=', so 43 remain to compare.
std::string Unpadded(const Bytes& digest) {
    std::string text = Base64EncodeToString(digest);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string ColonHex(const Bytes& digest) {
    return test::Hex(std::string(digest.begin(), digest.end()), ":");
}

// What ssh-keygen printed for KEY: its public line and two fingerprints.
struct Peer {
    std::string openssh;  // "type base64"
    std::string md5;      // "MD5:aa:bb:..."
    std::string sha256;   // "SHA256:..."
    // The first word of the MD5 listing. It stays 0 when that listing is empty, which matches no
    // real key size.
    int bits = 0;
};

// Each key in the fixture directory has three companions named after it: KEY.pub, KEY.md5 and
// KEY.sha256. A listing with too few words leaves its field empty, so the fault shows up as a
// failed comparison in ExpectMatchesPeer and not as a read past the end of the vector.
Peer PeerOf(const std::string& key) {
    Peer peer;
    const auto pub = Words(test::ReadFile((kDir / (key + ".pub")).string()));
    // A public line is type, base64 and an optional comment. The comment is dropped because only
    // the first two words are compared with what PublicKeyOpenSSH returns.
    if (pub.size() >= 2) peer.openssh = pub[0] + " " + pub[1];
    const auto md5 = Words(test::ReadFile((kDir / (key + ".md5")).string()));
    const auto sha = Words(test::ReadFile((kDir / (key + ".sha256")).string()));
    // ssh-keygen -l prints size, fingerprint, comment and type, so word 1 is the fingerprint with
    // its "MD5:" or "SHA256:" prefix and word 0 is the bit count.
    if (md5.size() >= 2) peer.md5 = md5[1];
    if (sha.size() >= 2) peer.sha256 = sha[1];
    if (!md5.empty()) peer.bits = std::stoi(md5[0]);
    return peer;
}

// The ASSERT lines return from this helper only. After a fatal failure here the calling test still
// runs its next statements.
void ExpectMatchesPeer(const Keys& keys, std::int32_t type, const Peer& peer) {
    const Key* key = KeysAccess::Get(keys, type);
    ASSERT_NE(key, nullptr);
    std::string line;
    ASSERT_EQ(keys.PublicKeyOpenSSH(type, line), kOk);
    EXPECT_EQ(line, peer.openssh);
    EXPECT_EQ("MD5:" + ColonHex(Fingerprint(*key, DigestKind::Md5)), peer.md5);
    EXPECT_EQ("SHA256:" + Unpadded(Fingerprint(*key, DigestKind::Sha256)), peer.sha256);
    std::int16_t bits = 0;
    ASSERT_EQ(keys.BitCount(type, bits), kOk);
    EXPECT_EQ(bits, peer.bits);
    Bytes md5;
    // The public member is checked as well as the internal Fingerprint function above, so the two
    // ways to the MD5 digest have to agree with the same printed value.
    ASSERT_EQ(keys.FingerPrintData(type, md5), kOk);
    EXPECT_EQ("MD5:" + ColonHex(md5), peer.md5);
}

TEST(EcKeys, LibraryFilesLoadWithTheFingerprintsSshKeygenPrints) {
    struct Case {
        const char* file;
        std::int32_t type;
        bool encrypted;
        // The container format that Load is expected to report. It tells PEM, bare PKCS#8 DER and
        // PKCS#12 apart, whatever the key type inside.
        KeySource source;
    };
    const Case kCases[] = {
        {"ed25519_pkcs8.pem", Ed25519key, false, KeySource::Pem},
        {"ed25519_pkcs8_enc.pem", Ed25519key, true, KeySource::Pem},
        {"ed25519_pkcs8.der", Ed25519key, false, KeySource::Pkcs8Der},
        {"ed25519_pkcs8_enc.der", Ed25519key, true, KeySource::Pkcs8Der},
        {"p256_pkcs8.pem", ECDSAkey, false, KeySource::Pem},
        {"p384_pkcs8_enc.pem", ECDSAkey, true, KeySource::Pem},
        {"p521_pkcs8.der", ECDSAkey, false, KeySource::Pkcs8Der},
        {"p256_pkcs8_enc.der", ECDSAkey, true, KeySource::Pkcs8Der},
        {"p256_trad.pem", ECDSAkey, false, KeySource::Pem},
        {"p384_trad_aes256.pem", ECDSAkey, true, KeySource::Pem},
        {"p521_trad_des3.pem", ECDSAkey, true, KeySource::Pem},
        {"p256.p12", ECDSAkey, true, KeySource::Pkcs12},
        {"p256_nocert.p12", ECDSAkey, true, KeySource::Pkcs12},
        {"ssh256_pem.pem", ECDSAkey, false, KeySource::Pem},
        {"ssh384_pem_enc.pem", ECDSAkey, true, KeySource::Pem},
        {"ssh521_pkcs8.pem", ECDSAkey, false, KeySource::Pem},
        {"ssh256_pkcs8_enc.pem", ECDSAkey, true, KeySource::Pem},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string name = c.file;
        // Cuts the name at the first underscore or dot to find the companions:
        // "p256_pkcs8_enc.der" and "p256.p12" both give "p256", while "ssh256_pem.pem" gives
        // "ssh256". A new fixture needs a name whose first part is its key.
        const std::string key = name.substr(0, name.find_first_of("_."));
        Keys keys;
        // The RSA slot holds a key before the load, so the comparison at the end can show that
        // loading an elliptic key changes its own slot and no other.
        ASSERT_EQ(keys.Generate(RSAkey, 1024), kOk);
        std::string rsa;
        ASSERT_EQ(keys.PublicKeyOpenSSH(RSAkey, rsa), kOk);
        KeySource source = KeySource::None;
        ASSERT_EQ(keys.Load((kDir / name).string(), c.encrypted ? Pass() : std::string(), &source), kOk);
        EXPECT_EQ(source, c.source);
        EXPECT_TRUE(keys.HasPrivateKey(c.type));
        ExpectMatchesPeer(keys, c.type, PeerOf(key));
        std::string after;
        ASSERT_EQ(keys.PublicKeyOpenSSH(RSAkey, after), kOk);
        EXPECT_EQ(after, rsa) << "Load touched another slot";
        if (c.encrypted) {
            // A fresh object is needed here: keys already holds this type from the good load, so
            // HasKey would be true whether or not the failed load stored something.
            Keys other;
            EXPECT_EQ(other.Load((kDir / name).string(), "not the pass phrase"), kErrImport);
            EXPECT_FALSE(other.HasKey(c.type));
        }
    }
}

TEST(EcKeys, PublicKeyFilesLoadAsPublicOnly) {
    for (const auto& [file, type, key] : {std::tuple{"ed25519_pub.pem", Ed25519key, "ed25519"},
                                          std::tuple{"p384_pub.pem", ECDSAkey, "p384"}}) {
        SCOPED_TRACE(file);
        Keys keys;
        ASSERT_EQ(keys.PublicKeyLoad((kDir / file).string()), kOk);
        EXPECT_TRUE(keys.HasKey(type));
        EXPECT_FALSE(keys.HasPrivateKey(type));
        ExpectMatchesPeer(keys, type, PeerOf(key));
        SecureString blob;
        // The slot is filled but has no private half, and that has an error of its own.
        EXPECT_EQ(keys.PrivateKey(type, blob), kErrPublicOnly);
    }
}

// Keys that are no keys: the slot keeps what it held.
TEST(EcKeys, InvalidKeysAreRefusedWithTheSlotKept) {
    Keys keys;
    // Both slots must hold a key first, or there would be nothing to compare after the refusals.
    // The byte offsets used further down also rely on the default ECDSA size being 256 bits.
    ASSERT_EQ(keys.Generate(ECDSAkey), kOk);
    ASSERT_EQ(keys.Generate(Ed25519key), kOk);
    std::string ecdsa, ed25519;
    ASSERT_EQ(keys.PublicKeyOpenSSH(ECDSAkey, ecdsa), kOk);
    ASSERT_EQ(keys.PublicKeyOpenSSH(Ed25519key, ed25519), kOk);

    // A point off the curve and an Ed25519 key of 31 bytes: the library
    // refuses them while decoding.
    EXPECT_NE(keys.Load((kDir / "bad_offcurve_p256.pem").string()), kOk);
    EXPECT_NE(keys.Load((kDir / "bad_ed25519_short.pem").string()), kOk);

    // Private blobs whose private half belongs to another public key.
    SecureString good;
    ASSERT_EQ(keys.PrivateKey(Ed25519key, good), kOk);
    // Each damaged blob is a copy, so good stays intact and can be put back at the end.
    std::string swapped(good);
    swapped[swapped.size() - 1] ^= 1;  // the copy of pk after the seed
    EXPECT_EQ(keys.PutPrivateKey(Ed25519key, swapped), kErrInvalidKeyType);
    std::string other_pk(good);
    // The offset skips a 4-byte length, the 11 characters of "ssh-ed25519" and another 4-byte
    // length, which lands on byte 19, the first of the public key. The last 32 bytes of the blob
    // are the second copy. Flipping the same bit in both keeps the copies equal, so only deriving
    // the public key from the seed can reveal the mismatch.
    other_pk[4 + 11 + 4] ^= 1;  // the public key itself: no longer the seed's
    other_pk[other_pk.size() - 32] ^= 1;
    EXPECT_EQ(keys.PutPrivateKey(Ed25519key, other_pk), kErrInvalidKeyType);
    // One byte short: the last length field still promises 64 bytes but only 63 follow.
    EXPECT_EQ(keys.PutPrivateKey(Ed25519key, std::string(good).substr(0, good.size() - 1)),
              kErrInvalidKeyType);

    SecureString ec_blob;
    ASSERT_EQ(keys.PrivateKey(ECDSAkey, ec_blob), kOk);
    std::string off_curve(ec_blob);
    // The offset skips the length and 19 characters of "ecdsa-sha2-nistp256", the length and 8
    // characters of "nistp256", and the length of Q. That makes 39, where Q starts with its
    // one-byte point format, so 10 further on is inside x. Another curve size would move nothing
    // before Q but a different type name length would.
    off_curve[4 + 19 + 4 + 8 + 4 + 10] ^= 1;  // a byte of x in Q
    EXPECT_EQ(keys.PutPrivateKey(ECDSAkey, off_curve), kErrInvalidKeyType);
    std::string other_d(ec_blob);
    // d is the last field and is stored high byte first, so this changes it by one. Q is still a
    // valid point, and only computing it again from d shows that the pair does not belong
    // together.
    other_d[other_d.size() - 1] ^= 1;  // d no longer makes Q
    EXPECT_EQ(keys.PutPrivateKey(ECDSAkey, other_d), kErrInvalidKeyType);

    // The slots must be compared before the good blobs are stored again, since storing them would
    // hide a key that had been overwritten.
    std::string after;
    ASSERT_EQ(keys.PublicKeyOpenSSH(ECDSAkey, after), kOk);
    EXPECT_EQ(after, ecdsa);
    ASSERT_EQ(keys.PublicKeyOpenSSH(Ed25519key, after), kOk);
    EXPECT_EQ(after, ed25519);
    // The good blobs go back in.
    EXPECT_EQ(keys.PutPrivateKey(ECDSAkey, std::string(ec_blob)), kOk);
    EXPECT_EQ(keys.PutPrivateKey(Ed25519key, std::string(good)), kOk);
}

TEST(EcKeys, GenerateSizes) {
    Keys keys;
    struct Case {
        std::int32_t type;
        // An empty optional asks for the default size of the type.
        std::optional<std::int16_t> asked;
        Status status;
        // The size in the slot after the call, not the size asked for. In a refused row it is that
        // of the key left by the row before.
        int bits;
    };
    // The rows share one Keys object, so their order matters. The 1024 and 0 rows expect 256
    // because the row before them generated a 256-bit key; putting the 521 row directly before
    // them would break that.
    const Case kCases[] = {
        {ECDSAkey, std::nullopt, kOk, 256},
        {ECDSAkey, 384, kOk, 384},
        {ECDSAkey, 521, kOk, 521},
        {ECDSAkey, 256, kOk, 256},
        {ECDSAkey, 1024, kErrGenerate, 256},
        {ECDSAkey, 0, kErrGenerate, 256},
        {Ed25519key, std::nullopt, kOk, 256},
        {Ed25519key, 4096, kOk, 256},  // one size: what is asked is ignored
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.asked.value_or(-1)));
        // The slot is empty in the first row of each type, so the status of this call is dropped.
        // The text matters only in rows that must fail, and those follow a successful row of the
        // same type.
        std::string before;
        (void)keys.PublicKeyOpenSSH(c.type, before);
        EXPECT_EQ(keys.Generate(c.type, c.asked), c.status);
        std::int16_t bits = 0;
        ASSERT_EQ(keys.BitCount(c.type, bits), kOk);
        EXPECT_EQ(bits, c.bits);
        std::string after;
        ASSERT_EQ(keys.PublicKeyOpenSSH(c.type, after), kOk);
        if (c.status != kOk) {
            EXPECT_EQ(after, before) << "a failed generation kept the key";
        }
    }
}

// The private half of a generated key matches its public half: a signature
// made with the private key verifies with the public key alone.
TEST(EcKeys, GeneratedKeysSignAndVerify) {
    for (const auto& [type, bits] : {std::pair{ECDSAkey, 256}, std::pair{ECDSAkey, 384},
                                     std::pair{ECDSAkey, 521}, std::pair{Ed25519key, 256}}) {
        SCOPED_TRACE(bits);
        Keys keys;
        ASSERT_EQ(keys.Generate(type, static_cast<std::int16_t>(bits)), kOk);
        const Key& key = *KeysAccess::Get(keys, type);
        const ossl::Pkey priv = ToPkey(key, true);
        // Built from the public part alone, so verification cannot draw on the private half.
        const ossl::Pkey pub = ToPkey(key.PublicPart(), false);
        ASSERT_TRUE(priv && pub);
        const std::string message = "a message to sign";
        // Used below only as a flag for whether to name a digest. Ed25519 does its own hashing,
        // and OpenSSL wants no digest named for it.
        const EVP_MD* md = type == ECDSAkey ? EVP_sha256() : nullptr;
        ossl::MdCtx sign(EVP_MD_CTX_new());
        // Large enough for each case: an Ed25519 signature has 64 bytes and a DER-encoded P-521
        // signature at most 139. length goes in as the capacity and comes back as the size
        // written, and the verification must use that value, not signature.size().
        std::vector<unsigned char> signature(256);
        std::size_t length = signature.size();
        ASSERT_EQ(EVP_DigestSignInit_ex(sign.get(), nullptr, md ? "SHA256" : nullptr, nullptr, nullptr,
                                        priv.get(), nullptr),
                  1);
        // The one-shot call is needed because Ed25519 does not support feeding the message in
        // through update calls.
        ASSERT_EQ(EVP_DigestSign(sign.get(), signature.data(), &length,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()),
                  1);
        ossl::MdCtx verify(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestVerifyInit_ex(verify.get(), nullptr, md ? "SHA256" : nullptr, nullptr, nullptr,
                                          pub.get(), nullptr),
                  1);
        // Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so
        // a plain truth test would not do.
        EXPECT_EQ(EVP_DigestVerify(verify.get(), signature.data(), length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()),
                  1);
    }
}

// ssh-keygen reads the public line and the saved files of generated keys and
// prints the same fingerprints and Bubble Babble; openssl reads what Save and
// PublicKeySave write.
TEST(EcKeys, PeersReadWhatIsWritten) {
    if (!test::HaveTool("ssh-keygen") || !test::HaveTool("openssl"))
        GTEST_SKIP() << "no ssh-keygen or openssl";
    test::TempDir dir;
    for (const auto& [type, bits] : {std::pair{ECDSAkey, 384}, std::pair{Ed25519key, 256}}) {
        SCOPED_TRACE(bits);
        Keys keys;
        ASSERT_EQ(keys.Generate(type, static_cast<std::int16_t>(bits)), kOk);
        std::string line, bubble;
        ASSERT_EQ(keys.PublicKeyOpenSSH(type, line), kOk);
        ASSERT_EQ(keys.BubbleBabble(type, bubble), kOk);
        const Key& key = *KeysAccess::Get(keys, type);
        test::WriteFile(dir / "key.pub", line + "\n");
        const auto sha = Words(test::Run("ssh-keygen -l -E sha256 -f " + (dir / "key.pub")).output);
        ASSERT_GE(sha.size(), 2u);
        EXPECT_EQ(sha[1], "SHA256:" + Unpadded(Fingerprint(key, DigestKind::Sha256)));
        EXPECT_EQ(sha[0], std::to_string(bits));
        // The listing has the same layout as with -l, with the Bubble Babble text as its second
        // word.
        const auto bb = Words(test::Run("ssh-keygen -B -f " + (dir / "key.pub")).output);
        ASSERT_GE(bb.size(), 2u);
        EXPECT_EQ(bb[1], bubble);

        for (const std::string pass : {"", "a long pass phrase"}) {
            SCOPED_TRACE(pass.empty() ? "clear" : "encrypted");
            ASSERT_EQ(keys.Save(type, dir / "key.pem", pass), kOk);
            const std::string head = test::ReadFile(dir / "key.pem").substr(0, 40);
            // The traditional EC format keeps its title when encrypted and marks the encryption in
            // header lines, so both ECDSA cases look for the same text. PKCS#8 has a separate
            // title for encrypted keys. The longest first line, "-----BEGIN ENCRYPTED PRIVATE
            // KEY-----", has 37 characters and fits in the 40 that are read.
            EXPECT_NE(
                head.find(type == ECDSAkey ? (pass.empty() ? "EC PRIVATE KEY" : "EC PRIVATE KEY")
                                           : (pass.empty() ? "BEGIN PRIVATE KEY" : "ENCRYPTED PRIVATE KEY")),
                std::string::npos)
                << head;
            test::WriteFile(dir / "pass", pass);
            const auto out =
                test::Run("openssl pkey -in " + (dir / "key.pem") + " -passin file:" + (dir / "pass") +
                          " -pubout -outform DER 2>/dev/null | openssl dgst -sha256 -r");
            ASSERT_EQ(out.exit_code, 0);
            // Read back by the library itself, the same key.
            Keys back;
            ASSERT_EQ(back.Load(dir / "key.pem", pass), kOk);
            std::string back_line;
            ASSERT_EQ(back.PublicKeyOpenSSH(type, back_line), kOk);
            EXPECT_EQ(back_line, line);
            // ssh-keygen refuses a private key file that others can read, so the mode is narrowed
            // before it derives the public line with -y.
            if (type == ECDSAkey) {
                ::chmod((dir / "key.pem").c_str(), 0600);
                const auto y =
                    test::Run("ssh-keygen -y -P '" + pass + "' -f " + (dir / "key.pem") + " 2>/dev/null");
                // Short output turns into an empty string, which fails the comparison instead of
                // indexing past the end of the words.
                EXPECT_EQ(Words(y.output).size() >= 2 ? Words(y.output)[0] + " " + Words(y.output)[1] : "",
                          line);
            }
        }
        ASSERT_EQ(keys.PublicKeySave(type, dir / "pub.pem"), kOk);
        // With -i -m PKCS8 ssh-keygen converts a PEM public key to its own one-line form. That
        // line is compared for ECDSA, while the reload through PublicKeyLoad below covers both
        // types.
        const auto imported = test::Run("ssh-keygen -i -m PKCS8 -f " + (dir / "pub.pem") + " 2>/dev/null");
        if (type == ECDSAkey) {
            EXPECT_EQ(Words(imported.output).size() >= 2
                          ? Words(imported.output)[0] + " " + Words(imported.output)[1]
                          : "",
                      line);
        }
        Keys pub;
        ASSERT_EQ(pub.PublicKeyLoad(dir / "pub.pem"), kOk);
        std::string pub_line;
        ASSERT_EQ(pub.PublicKeyOpenSSH(type, pub_line), kOk);
        EXPECT_EQ(pub_line, line);
    }
}

// The automation members that have no form for the new types.
TEST(EcKeys, MembersWithoutAFormForTheNewTypes) {
    Keys keys;
    // Both slots are filled, so the errors below come from the key type and not from an empty
    // slot.
    ASSERT_EQ(keys.Generate(ECDSAkey), kOk);
    ASSERT_EQ(keys.Generate(Ed25519key), kOk);
    SecureString xml;
    EXPECT_EQ(keys.ToXmlString(ECDSAkey, true, xml), kErrInvalidKeyType);
    EXPECT_EQ(keys.ToXmlString(Ed25519key, false, xml), kErrInvalidKeyType);
    std::string line;
    // This member takes no key type, and the object holds no RSA key at this point.
    EXPECT_EQ(keys.PublicKeyRSA1(line), kErrInvalidKeyType);
    std::string text;
    // The SSH2 text form wraps the public blob, which names its own type, so it works for Ed25519
    // too.
    ASSERT_EQ(keys.PublicKeySSH(Ed25519key, text), kOk);
    EXPECT_NE(text.find("---- BEGIN SSH2 PUBLIC KEY ----"), std::string::npos);
}

}  // namespace
}  // namespace varnel
