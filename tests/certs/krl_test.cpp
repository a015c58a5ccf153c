// KRLs: ssh-keygen's read with what ssh-keygen says of them, ours read
// back by ssh-keygen, the revocation-file lines of ssh-keygen -k, signatures, and the
// refusals of broken files.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

#include "ssh/buffer.hpp"
#include "support/process.hpp"

namespace {

using namespace varnel;

class UtcEnvironment : public ::testing::Environment {
public:
    // gtest runs this before the first test, so the times that Describe() prints agree with dumps
    // made in UTC whatever zone the machine is in. tzset() makes the C library take up the changed
    // variable.
    void SetUp() override {
#ifdef _WIN32
        _putenv_s("TZ", "UTC");
        _tzset();
#else
        setenv("TZ", "UTC", 1);
        tzset();
#endif
    }
};
// The initializer does the work: it registers the environment during static initialization, before
// the tests start. gtest takes ownership of the object, so nothing here deletes it.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

std::string Fixture(const std::string& name) {
    return std::string(VARNEL_FIXTURES_DIR) + "/certs/keygen/" + name;
}
// Text without a newline comes back whole, since find() then gives npos and substr() runs to the
// end.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

SshKey PublicKey(const std::string& name) {
    auto key = ParseOpenSshPublicLine(FirstLine(test::ReadFile(Fixture(name))));
    EXPECT_TRUE(key) << name;
    return std::move(*key);
}

Certificate Cert(const std::string& name) {
    auto c = Certificate::FromPublicLine(FirstLine(test::ReadFile(Fixture(name))));
    EXPECT_TRUE(c) << name;
    return std::move(*c);
}

// What ssh-keygen -Q said of each file, in the order it was asked.
std::vector<bool> KeygenAnswers() {
    // An answer is whatever follows a ": ", and counts as true if its next seven characters are
    // "REVOKED". Stepping by 2 moves past the separator just found, or the loop would find it
    // again. A file name or key comment holding ": " would add a stray answer.
    std::vector<bool> answers;
    const std::string text = test::ReadFile(Fixture("revoked.query"));
    for (std::size_t at = 0; (at = text.find(": ", at)) != std::string::npos; at += 2)
        answers.push_back(text.compare(at + 2, 7, "REVOKED") == 0);
    return answers;
}

// The order must stay that of the answers in revoked.query, because the two vectors are compared
// by position. A new entry here needs a matching line there, or the lengths differ and the
// comparison fails.
std::vector<bool> OurAnswers(const Krl& krl) {
    return {krl.IsRevoked(Cert("plain-cert.pub")),   krl.IsRevoked(Cert("many-cert.pub")),
            krl.IsRevoked(PublicKey("revoked.pub")), krl.IsRevoked(PublicKey("sha1.pub")),
            krl.IsRevoked(PublicKey("sha256.pub")),  krl.IsRevoked(PublicKey("kept.pub"))};
}

TEST(Krl, SshKeygensKrlReadsWithItsDumpAndAnswers) {
    auto krl = Krl::Load(Fixture("revoked.krl"));
    ASSERT_TRUE(krl) << krl.error().Describe();
    EXPECT_EQ(krl->version, 3u);
    EXPECT_EQ(krl->Describe(), test::ReadFile(Fixture("revoked.dump")));
    EXPECT_EQ(OurAnswers(*krl), KeygenAnswers());
}

TEST(Krl, TheSameSpecGivesTheSameRevocations) {
    Krl ours;
    ours.version = 3;
    ASSERT_TRUE(AddKrlSpec(ours, test::ReadFile(Fixture("spec")), PublicKey("ca_rsa.pub")));
    auto theirs = Krl::Load(Fixture("revoked.krl"));
    ASSERT_TRUE(theirs);
    // The dump includes the generation time, which the spec doesn't carry, so it is copied over
    // before the two texts are compared.
    ours.generated = theirs->generated;
    EXPECT_EQ(ours.Describe(), theirs->Describe());
    EXPECT_EQ(OurAnswers(ours), KeygenAnswers());
}

// Ours written, read back by us and by ssh-keygen: the same dump.
TEST(Krl, WrittenKrlReadsBackHereAndInSshKeygen) {
    if (!test::HaveTool("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
    Krl krl;
    krl.version = 9;
    krl.comment = "a comment";
    ASSERT_TRUE(AddKrlSpec(krl, test::ReadFile(Fixture("spec")), PublicKey("ca_rsa.pub")));
    // No CA key means the wildcard section, which is stored with an empty CA blob and holds for
    // certificates of any CA.
    ASSERT_TRUE(krl.RevokeSerials(std::nullopt, 1, 1));
    // Fifty even serials, 5000 to 5098. The gap of one between neighbours keeps them from merging
    // into a single range, so the writer has to handle a sparse run.
    for (std::uint64_t s = 5000; s < 5100; s += 2)
        ASSERT_TRUE(krl.RevokeSerials(PublicKey("kept.pub"), s, s));
    krl.RevokeKeyId(std::nullopt, "everywhere");

    test::TempDir dir;
    const Bytes bytes = krl.ToBytes();
    test::WriteFile(dir / "ours.krl", std::string(bytes.begin(), bytes.end()));
    auto back = Krl::FromBytes(bytes);
    ASSERT_TRUE(back) << back.error().Describe();
    // "Generated at " is 13 characters long and the timestamp after it 15. Those 15 are replaced
    // with the ones read back, so the time can't make the comparison fail while the rest must
    // still match exactly.
    EXPECT_EQ(back->Describe(), krl.Describe().replace(krl.Describe().find("Generated at ") + 13, 15,
                                                       back->Describe().substr(
                                                           back->Describe().find("Generated at ") + 13, 15)));
    // The child gets TZ in its own command line, and its stderr is dropped so that warnings can't
    // mix with the dump.
    const auto keygen = test::Run("TZ=UTC ssh-keygen -Q -l -f " + (dir / "ours.krl") + " 2>/dev/null");
    EXPECT_EQ(keygen.output, back->Describe());
}

TEST(Krl, HundredThousandSerialsRoundTrip) {
    Krl krl;
    const SshKey ca = PublicKey("ca_rsa.pub");
    // Odd serials from 1 to 199999 have no neighbours, so each stays a range of its own: 100000
    // entries.
    for (std::uint64_t s = 1; s <= 200000; s += 2) ASSERT_TRUE(krl.RevokeSerials(ca, s, s));
    auto back = Krl::FromBytes(krl.ToBytes());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->CaSections().size(), 1u);
    EXPECT_EQ(back->CaSections()[0].serials.size(), 100000u);
    // Neighbours merge into ranges.
    ASSERT_TRUE(back->RevokeSerials(ca, 2, 2));
    // Adding 2 closes the gap between {1,1} and {3,3}, so the first range becomes {1,3}.
    EXPECT_EQ(back->CaSections()[0].serials.begin()->second, 3u);
}

TEST(Krl, SpecRefusalsNameTheLineAndAddNothing) {
    const SshKey ca = PublicKey("ca_rsa.pub");
    struct Case {
        const char* spec;
        bool with_ca;
    };
    const Case cases[] = {
        {"serial: 5\n", false},  // serials need a CA key (or the wildcard)
        {"id: x\n", false},
        {"serial: 0\n", true},  // 0 means "no serial"
        {"serial: 9-3\n", true},
        {"serial: 5-5\n", true},
        {"serial: five\n", true},
        {"serial: 99999999999999999999999\n", true},
        {"hash: MD5:aa\n", true},
        {"hash: SHA256:AAAA\n", true},  // not 32 bytes
        {"key: ssh-ed25519 AAAA\n", true},
        {"what is this\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        Krl krl;
        // One revocation is there beforehand, so the later comparison shows that a refused spec
        // neither adds to the KRL nor clears it.
        ASSERT_TRUE(krl.RevokeSerials(ca, 100, 100));
        const std::string before = krl.Describe();
        auto added = AddKrlSpec(krl, std::string("# nothing yet\n\n") + c.spec,
                                c.with_ca ? std::optional<SshKey>(ca) : std::nullopt);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.reason(), Reason::InvalidArgument);
        EXPECT_NE(added.error().detail.find("line 3"), std::string::npos) << added.error().detail;
        EXPECT_EQ(krl.Describe(), before);
    }
    Krl wildcard;
    // Serials as strtoull reads them: 0x hex, 0 octal.
    EXPECT_TRUE(AddKrlSpec(wildcard, "serial: 0x10-021\nid: all\n", std::nullopt, true));
    ASSERT_EQ(wildcard.CaSections().size(), 1u);
    EXPECT_TRUE(wildcard.CaSections()[0].ca.empty());
    // 0x10 is 16 and octal 021 is 17, and both ends belong to the range.
    EXPECT_EQ(wildcard.CaSections()[0].serials.at(0), std::make_pair(std::uint64_t{16}, std::uint64_t{17}));
    EXPECT_EQ(wildcard.CaSections()[0].key_ids.count("all"), 1u);
}

// SSH integers are big-endian, so the high half goes first: 1000 is written as the words 0 and
// 1000.
void U64(SshBuffer& b, std::uint64_t v) {
    b.WriteUint32(static_cast<std::uint32_t>(v >> 32));
    b.WriteUint32(static_cast<std::uint32_t>(v));
}

// A KRL's header, then `sections` as they are.
Bytes Header(const std::string& sections) {
    SshBuffer b;
    // The explicit length keeps the NUL that ends the magic. After it come the format version, KRL
    // version, generation time, flags, and the empty reserved and comment strings, 44 bytes in
    // all.
    b.Append("SSHKRL\n\0", 8);
    b.WriteUint32(1);
    U64(b, 1);
    U64(b, 0);
    U64(b, 0);
    b.WriteString(nullptr, 0);
    b.WriteString(nullptr, 0);
    b.Append(sections);
    return Bytes(b.Data(), b.Data() + b.Remaining());
}

// A type byte, then the body with its length in front. Subsections of a certificate section have
// the same frame, so the result can be nested in another call.
std::string Section(std::uint8_t type, const std::string& body) {
    SshBuffer b;
    b.Append(&type, 1);
    b.WriteString(body.data(), body.size());
    return std::string(reinterpret_cast<const char*>(b.Data()), b.Remaining());
}

// A bitmap section (0x22) as ssh-keygen writes dense runs: bit N revokes
// offset + N.
TEST(Krl, SerialBitmapsRead) {
    const SshKey ca = PublicKey("ca_rsa.pub");
    const Bytes ca_blob = ca.PublicBlob();
    SshBuffer bitmap;
    U64(bitmap, 1000);
    // The bitmap is a big-endian number, so the last byte holds bits 0 to 7: 0x0105 has bits 0, 2
    // and 8 set, giving 1000, 1002 and 1008.
    const std::uint8_t bits[] = {0x01, 0x05};  // bits 0, 2 and 8
    bitmap.WriteString(bits, sizeof bits);
    SshBuffer certs;
    // A certificate section opens with the CA's key blob and an empty reserved string, and its
    // subsections follow.
    certs.WriteString(ca_blob.data(), ca_blob.size());
    certs.WriteString(nullptr, 0);
    const std::string sub(reinterpret_cast<const char*>(bitmap.Data()), bitmap.Remaining());
    certs.Append(Section(0x22, sub));
    auto krl = Krl::FromBytes(
        Header(Section(1, std::string(reinterpret_cast<const char*>(certs.Data()), certs.Remaining()))));
    ASSERT_TRUE(krl) << krl.error().Describe();
    const auto& serials = krl->CaSections().at(0).serials;
    EXPECT_EQ(serials, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {1000, 1000}, {1002, 1002}, {1008, 1008}}));
}

TEST(Krl, SignedKrlIsCheckedAndBrokenOnesRefused) {
    auto signer = GenerateKey(KeySpec{KeyAlgorithm::Ed25519, 0, ""});
    ASSERT_TRUE(signer);
    Krl krl;
    krl.RevokeKey(PublicKey("kept.pub"));
    Bytes bytes = krl.ToBytes();
    SshBuffer tail;
    const std::uint8_t type = 4;
    tail.Append(&type, 1);
    const Bytes key = signer->PublicBlob();
    tail.WriteString(key.data(), key.size());
    // The signature covers the KRL from its first byte through the signing key in the type 4
    // section. The key must therefore be appended before signing, and the signature string
    // afterwards.
    Bytes to_sign = bytes;
    to_sign.insert(to_sign.end(), tail.Data(), tail.Data() + tail.Remaining());
    auto sig = SignData(*signer, to_sign);
    ASSERT_TRUE(sig);
    SshBuffer s;
    s.WriteString(sig->data(), sig->size());
    Bytes signed_krl = to_sign;
    signed_krl.insert(signed_krl.end(), s.Data(), s.Data() + s.Remaining());
    auto good = Krl::FromBytes(signed_krl);
    ASSERT_TRUE(good) << good.error().Describe();
    EXPECT_TRUE(good->IsRevoked(PublicKey("kept.pub")));

    Bytes tampered = signed_krl;
    // This byte lies in the signed part, so the expected reason is SignatureInvalid and not
    // Damaged.
    tampered[60] ^= 1;
    struct Case {
        const char* why;
        Bytes bytes;
        Reason reason;
    };
    // The last section's length now promises one byte more than is left.
    Bytes truncated(bytes.begin(), bytes.end() - 1);
    // Apart from the first three, the cases have a valid header, so the refusal must come from the
    // section. The 19-byte digest has a correct length prefix (0x13) and fails on its size alone,
    // as SHA-1 gives 20 bytes. In the last case the first eight zero bytes are an empty CA blob
    // and an empty reserved string, and the next eight, inside the 0x20 list, are serial 0.
    const std::vector<Case> cases = {
        {"signature over other bytes", tampered, Reason::SignatureInvalid},
        {"truncated", truncated, Reason::Damaged},
        {"not a KRL", Bytes{'S', 'S', 'H'}, Reason::NotKeyFile},
        {"unknown section", Header(Section(9, "")), Reason::Damaged},
        {"bytes left in a section", Header(Section(3, std::string(24, '\0'))), Reason::Damaged},
        {"a SHA-1 digest of 19 bytes",
         Header(Section(3, std::string("\0\0\0\x13", 4) + std::string(19, 'x'))), Reason::Damaged},
        {"serial 0 listed", Header(Section(1, std::string(8, '\0') + Section(0x20, std::string(8, '\0')))),
         Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto read = Krl::FromBytes(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.reason(), c.reason) << read.error().Describe();
    }
}

}  // namespace
