// The certificate value against OpenSSH's own vectors and ssh-keygen's
// certificates, signing with every key type as CA and subject, the
// refusals of malformed blobs, the checks of VerifyCertificate, and
// ssh-keygen's -V and -O syntax.
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <varnel/varnel.hpp>

#include "ssh/buffer.hpp"
#include "support/process.hpp"

namespace {

using namespace varnel;

// Times shown as ssh-keygen showed them when the fixtures were made.
class UtcEnvironment : public ::testing::Environment {
public:
    // Runs before the first test. The tests compare printed and parsed local times with fixed text
    // and numbers, which would differ in another time zone.
    void SetUp() override {
#ifdef _WIN32
        _putenv_s("TZ", "UTC");
        _tzset();
#else
        setenv("TZ", "UTC", 1);
        // The C library caches the zone, so it has to be told to read TZ again.
        tzset();
#endif
    }
};
// The variable exists only so that the environment is registered during static initialization,
// before the tests run. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

std::string Fixture(const std::string& name) { return std::string(VARNEL_FIXTURES_DIR) + "/certs/" + name; }

// Without a line end, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Reads the first line of a .pub file, without its line end, as a certificate. On failure the path
// is reported along with the reason.
Certificate ReadCertificate(const std::string& path) {
    auto certificate = Certificate::FromPublicLine(FirstLine(test::ReadFile(path)));
    EXPECT_TRUE(certificate) << path << ": " << certificate.error().Describe();
    return std::move(*certificate);
}

// --- OpenSSH's vectors -------------------------------------------------------

struct Vector {
    // The stem of the vector's files, and also the name of its test.
    const char* name;
    const char* algorithm;  // the CA's signature
    CertificateKind kind;
};

class OpenSshVectors : public ::testing::TestWithParam<Vector> {};

// Each vector reads, with the fingerprint OpenSSH stored beside it, and
// every field ssh-keygen -L printed for it is in the value.
TEST_P(OpenSshVectors, ReadWithTheFieldsAndFingerprintsTheyCarry) {
    const Vector& v = GetParam();
    const Certificate c = ReadCertificate(Fixture(std::string("openssh/") + v.name + "-cert.pub"));
    const std::string shown = test::ReadFile(Fixture(std::string("openssh/") + v.name + ".L"));
    const std::string fp_file = Fixture(std::string("openssh/") + v.name + "-cert.fp");
    // Not each vector has a stored fingerprint. Where there is one, it is that of the certified
    // key, not of the certificate blob.
    if (std::filesystem::exists(fp_file)) {
        EXPECT_EQ(GetFingerprint(c.Key()).ToString(), FirstLine(test::ReadFile(fp_file)));
    }
    EXPECT_EQ(c.SignatureAlgorithm(), v.algorithm);
    EXPECT_EQ(c.Fields().kind, v.kind);

    const CertificateFields& f = c.Fields();
    // Looks for `line` followed by a line end, so that a value has to match to its end: "Serial:
    // 1" is not found in "Serial: 10".
    const auto has = [&shown](const std::string& line) {
        return shown.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has("        Type: " + c.TypeName() + (v.kind == CertificateKind::User ? " user" : " host") +
                    " certificate"));
    EXPECT_TRUE(has("        Public key: " + c.DisplayName() + " " + GetFingerprint(c.Key()).ToString()));
    EXPECT_TRUE(has("        Signing CA: " + std::string(c.CaKey().DisplayName()) + " " +
                    GetFingerprint(c.CaKey()).ToString() + " (using " + v.algorithm + ")"));
    EXPECT_TRUE(has("        Key ID: \"" + f.key_id + "\""));
    EXPECT_TRUE(has("        Serial: " + std::to_string(f.serial)));
    EXPECT_TRUE(has("        Valid: " + FormatValidity(f.valid_after, f.valid_before)));
    for (const std::string& p : f.principals) EXPECT_TRUE(has("                " + p)) << p;
    // Only the name is looked for, without a line end, because ssh-keygen prints an option's value
    // behind its name on the same line.
    for (const auto& o : f.extensions) EXPECT_NE(shown.find("                " + o.name), std::string::npos);
    for (const auto& o : f.critical_options)
        EXPECT_NE(shown.find("                " + o.name), std::string::npos);

    // Written back, the same blob and line.
    auto again = Certificate::FromBlob(c.Blob());
    // Reading the blob back must give an equal certificate with equal fields, so nothing may be
    // lost between the bytes and the value.
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c);
    EXPECT_EQ(again->Fields(), c.Fields());
    // The line is compared as a whole, so what follows the blob on it has to be kept too.
    EXPECT_EQ(c.PublicLine(),
              FirstLine(test::ReadFile(Fixture(std::string("openssh/") + v.name + "-cert.pub"))));
}

// The rsa_1 vectors differ in the CA's signature algorithm, among them "ssh-rsa", which is SHA-1.
// It reads like the others here; refusing it is left to VerifyCertificate.
INSTANTIATE_TEST_SUITE_P(Certificates, OpenSshVectors,
                         ::testing::Values(Vector{"rsa_1", "ssh-ed25519", CertificateKind::Host},
                                           Vector{"rsa_1_sha1", "ssh-rsa", CertificateKind::User},
                                           Vector{"rsa_1_sha512", "rsa-sha2-512", CertificateKind::User},
                                           Vector{"dsa_1", "ssh-ed25519", CertificateKind::Host},
                                           Vector{"ecdsa_1", "ecdsa-sha2-nistp256", CertificateKind::Host},
                                           Vector{"ed25519_1", "ssh-ed25519", CertificateKind::Host},
                                           Vector{"ecdsa_sk1", "ecdsa-sha2-nistp256", CertificateKind::Host},
                                           Vector{"ed25519_sk1", "ssh-ed25519", CertificateKind::Host},
                                           Vector{"all_permit", "ssh-ed25519", CertificateKind::User},
                                           Vector{"no_permit", "ssh-ed25519", CertificateKind::User},
                                           Vector{"force_command", "ssh-ed25519", CertificateKind::User},
                                           Vector{"sourceaddr", "ssh-ed25519", CertificateKind::User},
                                           Vector{"unknown_critical", "ssh-ed25519", CertificateKind::User},
                                           Vector{"host", "ssh-ed25519", CertificateKind::Host}),
                         [](const ::testing::TestParamInfo<Vector>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and each may occur once. A new vector's file stem has to
                             // keep to that.
                             return std::string(param.param.name);
                         });

TEST(OpenSshVectors, OptionValuesAreTheFormatsStrings) {
    const Certificate c = ReadCertificate(Fixture("openssh/force_command-cert.pub"));
    ASSERT_EQ(c.Fields().critical_options.size(), 1u);
    EXPECT_EQ(c.Fields().critical_options[0].name, "force-command");
    // In the blob the option's data is itself a string with a length in front. Value() gives the
    // inner text, "foo", without the four length bytes.
    EXPECT_EQ(c.Fields().critical_options[0].Value(), "foo");
    const Certificate unknown = ReadCertificate(Fixture("openssh/unknown_critical-cert.pub"));
    ASSERT_EQ(unknown.Fields().critical_options.size(), 1u);
    // An unknown critical option does not stop the reading, and its value is still available. It
    // is verification that refuses such a certificate.
    EXPECT_EQ(unknown.Fields().critical_options[0].Value(), "foo");
}

TEST(KeygenCertificates, TwoHundredFiftySixPrincipalsRead) {
    const Certificate c = ReadCertificate(Fixture("keygen/many-cert.pub"));
    // 256 principals are the most that is accepted; the tests below use 257 to get LimitExceeded.
    ASSERT_EQ(c.Fields().principals.size(), 256u);
    EXPECT_EQ(c.Fields().principals.front(), "p1");
    EXPECT_EQ(c.Fields().principals.back(), "p256");
    EXPECT_EQ(c.SignatureAlgorithm(), "rsa-sha2-512");
}

// A CA key in a file encrypted by ssh-keygen: its pass phrase is asked for
// once, and the certificate it signs is signed rsa-sha2-512.
TEST(KeygenCertificates, EncryptedCaAsksOnceAndSignsSha512) {
    // Counts the calls of the pass phrase callback. The right phrase is given the first time, so a
    // second call would mean that the user is asked again for nothing.
    int asked = 0;
    const std::string pass = test::ReadFile(Fixture("PASS"));
    auto ca = LoadPrivateKey(Fixture("keygen/ca_rsa.key"), [&](const KeyFileInfo& info) {
        ++asked;
        EXPECT_TRUE(info.encrypted);
        return std::optional<SecureString>(SecureString(pass.c_str()));
    });
    ASSERT_TRUE(ca) << ca.error().Describe();
    EXPECT_EQ(asked, 1);
    // The subject comes from a .pub file: only the CA needs its private half for signing.
    auto subject = ParseOpenSshPublicLine(FirstLine(test::ReadFile(Fixture("keygen/user.pub"))));
    ASSERT_TRUE(subject);
    CertificateFields fields;
    fields.key_id = "k";
    fields.principals = {"alice"};
    auto c = SignCertificate(*subject, fields, *ca);
    ASSERT_TRUE(c) << c.error().Describe();
    EXPECT_EQ(c->SignatureAlgorithm(), "rsa-sha2-512");
    // The certificate must name the CA by the public half of the very key that was loaded from the
    // encrypted file.
    EXPECT_TRUE(c->CaKey().SamePublicKey(*ca));
}

// --- Every type as CA and subject ---------------------------------------------

std::vector<SshKey>& Keys() {
    // Made on first use and then shared by all the tests, as generating keys is slow. The tests
    // pick keys by place: 0 is RSA, 1 DSA, 2 P-256, 3 P-384, 4 P-521 and 5 Ed25519. A new key
    // belongs at the end, or those indexes change their meaning.
    static std::vector<SshKey> keys = [] {
        std::vector<SshKey> made;
        for (const KeySpec& spec :
             {KeySpec{KeyAlgorithm::Rsa, 2048, "rsa"}, KeySpec{KeyAlgorithm::Dsa, 1024, "dsa"},
              KeySpec{KeyAlgorithm::Ecdsa, 256, "p256"}, KeySpec{KeyAlgorithm::Ecdsa, 384, "p384"},
              KeySpec{KeyAlgorithm::Ecdsa, 521, "p521"}, KeySpec{KeyAlgorithm::Ed25519, 0, "ed25519"}}) {
            auto key = GenerateKey(spec);
            EXPECT_TRUE(key);
            made.push_back(std::move(*key));
        }
        return made;
    }();
    return keys;
}

// Fields that SignCertificate accepts as they stand; the tests change one thing at a time from
// here.
CertificateFields SampleFields() {
    CertificateFields f;
    f.kind = CertificateKind::User;
    // All eight bytes differ, so a serial cut to 32 bits or written with its halves swapped would
    // not read back equal.
    f.serial = 0xfedcba9876543210ULL;
    f.key_id = "sample id";
    f.principals = {"alice", "bob"};
    f.valid_after = 1700000000;
    f.valid_before = 1900000000;
    // In order of name, as signing demands: "force-command" comes before "source-address".
    f.critical_options = {CertificateOption::WithValue("force-command", "/bin/true"),
                          CertificateOption::WithValue("source-address", "10.0.0.0/8")};
    f.extensions = DefaultUserExtensions();
    return f;
}

TEST(Sign, EveryTypeSignsEveryTypeAndReadsBack) {
    for (const SshKey& ca : Keys()) {
        for (const SshKey& subject : Keys()) {
            SCOPED_TRACE(std::string(ca.TypeName()) + " signs " + std::string(subject.TypeName()));
            // A host certificate is signed here with the sample's critical options still in it.
            // Signing and reading allow that; VerifyCertificate reports UnknownCriticalOption for
            // it.
            for (const CertificateKind kind : {CertificateKind::User, CertificateKind::Host}) {
                CertificateFields fields = SampleFields();
                fields.kind = kind;
                auto c = SignCertificate(subject.PublicOnly(), fields, ca);
                ASSERT_TRUE(c) << c.error().Describe();
                EXPECT_EQ(c->TypeName(), std::string(subject.TypeName())
                                             .insert(subject.TypeName().size(), "-cert-v01@openssh.com"));
                EXPECT_EQ(c->Nonce().size(), 32u);
                // The signature algorithm follows the CA, not the subject. For ECDSA and Ed25519
                // it is the name of the key type; an RSA CA signs with SHA-512 when no hash is
                // asked for.
                EXPECT_EQ(c->SignatureAlgorithm(), ca.Algorithm() == KeyAlgorithm::Rsa ? "rsa-sha2-512"
                                                   : ca.Algorithm() == KeyAlgorithm::Dsa
                                                       ? "ssh-dss"
                                                       : std::string(ca.TypeName()));
                // Goes through the text form, so that the base64 and the blob are both covered.
                // Reading also checks the signature, as the flipped byte in the malformed blobs
                // shows.
                auto read = Certificate::FromPublicLine(c->PublicLine());
                ASSERT_TRUE(read) << read.error().Describe();
                EXPECT_EQ(read->Fields(), fields);
                EXPECT_TRUE(read->Key().SamePublicKey(subject));
                EXPECT_TRUE(read->CaKey().SamePublicKey(ca));
                EXPECT_EQ(*read, *c);
            }
        }
    }
}

TEST(Sign, RsaCaSignsWithTheHashAskedFor) {
    const SshKey& rsa = Keys()[0];
    // The same RSA key serves for all three: the hash changes only the name of the signature
    // algorithm, not the type of the CA key.
    for (const auto& [hash, name] : std::map<RsaHash, std::string>{{RsaHash::Sha1, "ssh-rsa"},
                                                                   {RsaHash::Sha256, "rsa-sha2-256"},
                                                                   {RsaHash::Sha512, "rsa-sha2-512"}}) {
        auto c = SignCertificate(Keys()[5], SampleFields(), rsa, hash);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->SignatureAlgorithm(), name);
        // A SHA-1 signature can still be made and read back. Whether it is accepted is decided in
        // VerifyCertificate, by accept_sha1_signature.
        EXPECT_TRUE(Certificate::FromBlob(c->Blob()));
    }
}

TEST(Sign, RefusesWhatNoPeerAccepts) {
    struct Case {
        const char* why;
        // A plain function pointer, so the lambdas below cannot capture anything; each works only
        // on the fields it is handed.
        void (*change)(CertificateFields&);
        Reason reason;
    };
    const Case cases[] = {
        // valid_after == valid_before: no second at which it is valid.
        {"empty interval", [](CertificateFields& f) { f.valid_before = f.valid_after; },
         Reason::InvalidArgument},
        {"257 principals", [](CertificateFields& f) { f.principals.assign(257, "p"); },
         Reason::LimitExceeded},
        {"empty principal",
         [](CertificateFields& f) {
             f.principals = {"a", ""};
         },
         Reason::InvalidArgument},
        // The format wants the options sorted by name, each name once.
        {"unsorted extensions", [](CertificateFields& f) { std::swap(f.extensions[0], f.extensions[1]); },
         Reason::InvalidArgument},
        {"repeated option", [](CertificateFields& f) { f.critical_options[1].name = "force-command"; },
         Reason::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Fresh fields for each case, so that one change does not carry over into the next.
        CertificateFields fields = SampleFields();
        c.change(fields);
        auto signed_ = SignCertificate(Keys()[5], fields, Keys()[5]);
        ASSERT_FALSE(signed_);
        EXPECT_EQ(signed_.reason(), c.reason);
    }
    // The CA here has only its public half. The fields are good, so the reason can come from the
    // key alone.
    auto no_private = SignCertificate(Keys()[5], SampleFields(), Keys()[2].PublicOnly());
    ASSERT_FALSE(no_private);
    EXPECT_EQ(no_private.reason(), Reason::NoPrivateKey);
}

// --- Malformed blobs --------------------------------------------------------

void U64(SshBuffer& b, std::uint64_t v) {
    // The high half goes first, since SSH integers are big-endian: 0x100000002 is written as 1 and
    // then 2.
    b.WriteUint32(static_cast<std::uint32_t>(v >> 32));
    b.WriteUint32(static_cast<std::uint32_t>(v));
}

// Copies what is unread in the buffer. The buffers here are only written to, so that is all of
// their content.
Bytes Of(const SshBuffer& b) { return Bytes(b.Data(), b.Data() + b.Remaining()); }

// An Ed25519 certificate laid out by hand, its signature made over it by
// `ca`, so that only the layout can make it fail.
struct Layout {
    // Type 1 is a user certificate and 2 a host certificate; the test for an unknown type sets 3.
    std::uint32_t kind = 1;
    std::vector<std::string> principals = {"alice"};
    std::uint64_t after = 0;
    // All bits set is the format's value for "no end", so with a start of 0 the default layout is
    // valid at any time.
    std::uint64_t before = ~std::uint64_t{0};
    std::vector<std::string> critical;
    // Names only: Build writes each option with empty data, which is right for a flag such as
    // permit-pty.
    std::vector<std::string> extensions = {"permit-pty"};
    std::optional<Bytes> ca_blob;  // default: the CA's own
};

// Writes the fields in the order the format fixes: type name, nonce, key, serial, kind, key id,
// principals, interval, options, reserved, CA key, signature. It checks nothing, which is what
// lets it make blobs that SignCertificate would refuse.
Bytes Build(const Layout& l, const SshKey& subject, const SshKey& ca) {
    SshBuffer b;
    b.WriteText("ssh-ed25519-cert-v01@openssh.com");
    // The nonce is a fixed text of 32 bytes; it need not be random, since only the layout matters
    // here.
    b.WriteString("0123456789abcdef0123456789abcdef", 32);
    const Bytes key = subject.PublicBlob();
    // Skips the type name at the front of the plain key blob, 4 bytes of length and 11 of text,
    // and keeps the public key with its own length. The numbers fit Ed25519 only, so `subject`
    // must be such a key.
    b.Append(key.data() + 4 + 11, key.size() - 4 - 11);  // after "ssh-ed25519"
    U64(b, 1);
    b.WriteUint32(l.kind);
    b.WriteText("id");
    // The principals form a list packed into one string, so they are collected in a buffer of
    // their own, whose total length then goes in front.
    SshBuffer names;
    for (const auto& p : l.principals) names.WriteText(p);
    b.WriteString(names.Data(), names.Remaining());
    U64(b, l.after);
    U64(b, l.before);
    // The critical options come before the extensions in the format; swapping the two would change
    // what each list means.
    for (const auto* list : {&l.critical, &l.extensions}) {
        SshBuffer options;
        for (const auto& name : *list) {
            options.WriteText(name);
            options.WriteString(nullptr, 0);
        }
        b.WriteString(options.Data(), options.Remaining());
    }
    // The reserved field, which is empty.
    b.WriteString(nullptr, 0);
    // A test may put another blob into the CA field; the signature is made with `ca` all the same.
    const Bytes ca_blob = l.ca_blob ? *l.ca_blob : ca.PublicBlob();
    b.WriteString(ca_blob.data(), ca_blob.size());
    // The signature covers everything written so far, so it has to be made after the last field
    // and before it is appended itself.
    auto sig = SignData(ca, Of(b));
    b.WriteString(sig->data(), sig->size());
    return Of(b);
}

TEST(ReadBlob, TheLayoutBuiltHereReads) {
    const SshKey& ed = Keys()[5];
    // The unchanged layout must be accepted. Without this, a refusal in the next test could come
    // from Build and not from the change under test.
    auto c = Certificate::FromBlob(Build(Layout{}, ed, ed));
    ASSERT_TRUE(c) << c.error().Describe();
    EXPECT_EQ(c->Fields().principals, std::vector<std::string>{"alice"});
}

TEST(ReadBlob, RefusesMalformedCertificatesWithTheirReason) {
    const SshKey& ed = Keys()[5];
    const SshKey& ecdsa = Keys()[2];
    const Bytes good = Build(Layout{}, ed, ed);
    // A complete certificate, signed in the normal way, to be placed where a plain CA key belongs.
    auto chained_ca = SignCertificate(ecdsa, SampleFields(), ed);
    ASSERT_TRUE(chained_ca);

    struct Case {
        const char* why;
        Bytes blob;
        Reason reason;
        CertificateProblem problem;
    };
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes bad_signature = good;
    // The last 64 bytes of the blob are the Ed25519 signature proper, so the fifth from the end
    // lies within it. The lengths stay right, and only the check of the signature can fail.
    bad_signature[bad_signature.size() - 5] ^= 0x01;
    Layout unsorted;
    unsorted.extensions = {"permit-pty", "permit-X11-forwarding"};  // "X" sorts before "p"
    Layout twice;
    // Two equal neighbours pass a test for "not descending"; the order has to be strictly
    // ascending for this to be refused.
    twice.critical = {"verify-required", "verify-required"};
    Layout many;
    many.principals.assign(257, "p");
    Layout empty;
    empty.after = 100;
    empty.before = 100;
    Layout chained;
    chained.ca_blob = chained_ca->Blob();
    Layout kind3;
    kind3.kind = 3;
    // The reason and the problem are not the same scale: 257 principals are LimitExceeded to the
    // reader, but Damaged in the verdict, like the faults of layout.
    const std::vector<Case> cases = {
        {"truncated", truncated, Reason::Damaged, CertificateProblem::Damaged},
        {"a byte after the signature", trailing, Reason::Damaged, CertificateProblem::Damaged},
        {"a flipped signature byte", bad_signature, Reason::SignatureInvalid,
         CertificateProblem::BadSignature},
        {"unsorted extensions", Build(unsorted, ed, ed), Reason::Damaged, CertificateProblem::Damaged},
        {"a critical option twice", Build(twice, ed, ed), Reason::Damaged, CertificateProblem::Damaged},
        {"257 principals", Build(many, ed, ed), Reason::LimitExceeded, CertificateProblem::Damaged},
        {"empty validity interval", Build(empty, ed, ed), Reason::Damaged, CertificateProblem::Damaged},
        // The CA field holds a certificate: sshd never follows a chain.
        {"chained CA", Build(chained, ed, ed), Reason::UnsupportedKeyType, CertificateProblem::ChainedCa},
        {"certificate type 3", Build(kind3, ed, ed), Reason::Damaged, CertificateProblem::Damaged},
        {"empty", Bytes{}, Reason::Damaged, CertificateProblem::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto read = Certificate::FromBlob(c.blob);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.reason(), c.reason) << read.error().Describe();
        // The same bytes go through verification with a check that names no trusted CA. The
        // verdict still tells of the blob, not of an untrusted CA, so reading comes before the
        // policy checks.
        const CertificateVerdict verdict = VerifyCertificateBlob(c.blob, CertificateCheck{});
        EXPECT_EQ(verdict.problem, c.problem);
    }
}

TEST(ReadBlob, APlainKeyLineIsNoCertificate) {
    auto read = Certificate::FromPublicLine(OpenSshPublicLine(Keys()[5]));
    ASSERT_FALSE(read);
    // A plain key is well formed, merely of a type that is no certificate, so the reason is not
    // Damaged.
    EXPECT_EQ(read.reason(), Reason::UnsupportedKeyType);
}

// --- Verification ----------------------------------------------------------

TEST(Verify, EachCheckRefusesWithItsOwnProblem) {
    const SshKey& ca = Keys()[5];
    const SshKey& other_ca = Keys()[2];
    const SshKey& rsa_ca = Keys()[0];
    const SshKey& subject = Keys()[3];
    const std::uint64_t now = 1800000000;

    // Makes a certificate that passes each check, then applies `change` last, so that it can
    // override any field. The serial 42 lies outside the revoked range, and the interval reaches
    // 100 seconds to each side of `now`.
    const auto make = [&](auto change, const SshKey& signer = Keys()[5], RsaHash hash = RsaHash::Sha512) {
        CertificateFields f = SampleFields();
        f.serial = 42;
        f.valid_after = now - 100;
        f.valid_before = now + 100;
        change(f);
        auto c = SignCertificate(subject, f, signer, hash);
        EXPECT_TRUE(c) << c.error().Describe();
        return std::move(*c);
    };
    const auto same = [](CertificateFields&) {};

    Krl krl;
    // The range belongs to this CA. The cases try 1500, inside it, and 2001, the first serial past
    // its end.
    ASSERT_TRUE(krl.RevokeSerials(ca, 1000, 2000));
    // No CA is given, so the key id is revoked whoever signed the certificate.
    krl.RevokeKeyId(std::nullopt, "revoked id");
    const SshKey& revoked_key = Keys()[4];
    // Not the subject of the cases below, which is Keys()[3], so this entry takes no part in their
    // verdicts.
    krl.RevokeKey(revoked_key);

    struct Case {
        const char* why;
        Certificate certificate;
        CertificateKind kind;
        std::optional<std::string> principal;
        bool with_krl;
        bool accept_sha1;
        CertificateProblem problem;
    };
    // Each refused case departs from a good certificate in the one point it is named for. The end
    // of the interval is exclusive: with valid_before equal to `now`, the certificate has already
    // expired.
    const std::vector<Case> cases = {
        {"valid", make(same), CertificateKind::User, "alice", true, false, CertificateProblem::None},
        {"valid, no principal asked", make(same), CertificateKind::User, std::nullopt, false, false,
         CertificateProblem::None},
        {"expired", make([&](CertificateFields& f) { f.valid_before = now; }), CertificateKind::User, "alice",
         false, false, CertificateProblem::Expired},
        {"not yet valid", make([&](CertificateFields& f) { f.valid_after = now + 1; }), CertificateKind::User,
         "alice", false, false, CertificateProblem::NotYetValid},
        {"wrong principal", make(same), CertificateKind::User, "carol", false, false,
         CertificateProblem::WrongPrincipal},
        {"user certificate without principals", make([](CertificateFields& f) { f.principals.clear(); }),
         CertificateKind::User, "alice", false, false, CertificateProblem::NoPrincipals},
        {"host certificate without principals: any host", make([](CertificateFields& f) {
             // The sample's critical options have to be removed here, since a host certificate
             // with any of them is refused, as a later case shows.
             f.kind = CertificateKind::Host;
             f.principals.clear();
             f.critical_options.clear();
         }),
         CertificateKind::Host, "host.example", false, false, CertificateProblem::None},
        {"user certificate as host", make(same), CertificateKind::Host, "alice", false, false,
         CertificateProblem::WrongKind},
        {"host certificate with a critical option",
         make([](CertificateFields& f) { f.kind = CertificateKind::Host; }), CertificateKind::Host, "alice",
         false, false, CertificateProblem::UnknownCriticalOption},
        {"unknown critical option", make([](CertificateFields& f) {
             // The name starts with "zz" so that it sorts last; elsewhere in the list,
             // SignCertificate would refuse the order.
             f.critical_options.push_back(CertificateOption::Flag("zz-unknown"));
         }),
         CertificateKind::User, "alice", false, false, CertificateProblem::UnknownCriticalOption},
        {"untrusted CA", make(same, other_ca), CertificateKind::User, "alice", false, false,
         CertificateProblem::UntrustedCa},
        {"ssh-rsa CA signature", make(same, rsa_ca, RsaHash::Sha1), CertificateKind::User, "alice", false,
         false, CertificateProblem::Sha1Signature},
        {"ssh-rsa CA signature, accepted", make(same, rsa_ca, RsaHash::Sha1), CertificateKind::User, "alice",
         false, true, CertificateProblem::None},
        {"revoked by serial", make([](CertificateFields& f) { f.serial = 1500; }), CertificateKind::User,
         "alice", true, false, CertificateProblem::Revoked},
        {"serial outside the range", make([](CertificateFields& f) { f.serial = 2001; }),
         CertificateKind::User, "alice", true, false, CertificateProblem::None},
        {"revoked by key id for every CA", make([](CertificateFields& f) { f.key_id = "revoked id"; }),
         CertificateKind::User, "alice", true, false, CertificateProblem::Revoked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CertificateCheck check;
        // Both of these are trusted, so the "ssh-rsa" case fails for its hash and not for its CA.
        // `other_ca` is left out on purpose for the untrusted case.
        check.trusted_cas = {ca, rsa_ca};
        check.kind = c.kind;
        check.principal = c.principal;
        check.at = now;
        check.krl = c.with_krl ? &krl : nullptr;
        check.accept_sha1_signature = c.accept_sha1;
        const CertificateVerdict verdict = VerifyCertificate(c.certificate, check);
        EXPECT_EQ(verdict.problem, c.problem)
            << CertificateProblemToken(verdict.problem) << " " << verdict.detail;
        // The one case that lets SHA-1 through must carry a warning; the others, accepted or
        // refused, must have none.
        EXPECT_EQ(verdict.warnings.empty(), !c.accept_sha1);
    }

    // The subject key revoked as a plain key revokes its certificates.
    CertificateFields f = SampleFields();
    f.valid_after = 0;
    f.valid_before = kCertificateForever;
    auto of_revoked = SignCertificate(revoked_key, f, ca);
    ASSERT_TRUE(of_revoked);
    // The KRL names the plain key only, yet it applies to the certificate made for that key.
    EXPECT_TRUE(krl.IsRevoked(*of_revoked));
    // And a revoked CA key revokes every certificate it signed.
    Krl ca_revoked;
    ca_revoked.RevokeKey(ca);
    // The subject key itself is not revoked here, so the match can only come from the CA.
    EXPECT_TRUE(ca_revoked.IsRevoked(make(same)));
}

// --- ssh-keygen's syntax ------------------------------------------------------

TEST(Syntax, ValidityAsSshKeygenReadsIt) {
    const std::uint64_t now = 1767225600;  // 2026-01-01T00:00:00Z
    struct Case {
        const char* spec;
        std::uint64_t after;
        std::uint64_t before;
    };
    // A part with a sign counts from `now`: 1w2d3h4m5s is 9 days, 3 hours, 4 minutes and 5
    // seconds. The backdating applies only when no start is given; "-1d:+1h" starts exactly a day
    // before. Dates without a zone are local time, which UtcEnvironment makes UTC, so 202601011230
    // is midnight plus 45000 seconds, and two more digits add the seconds.
    const Case good[] = {
        {"+1d", now - 60, now + 86400},  // backdated to the minute before
        {"+1w2d3h4m5s", now - 60, now + 9 * 86400 + 3 * 3600 + 4 * 60 + 5},
        {"-1d:+1h", now - 86400, now + 3600},
        {"always:forever", 0, kCertificateForever},
        {"always:20270101", 0, 1798761600},
        {"20260101:20270101", 1767225600, 1798761600},
        {"202601011230:20260101123001", 1767270600, 1767270601},
        {"20260101Z:20260102UTC", 1767225600, 1767312000},
        {"0x10:0x20", 16, 32},
        {"0x1:forever", 1, kCertificateForever},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.spec);
        auto v = ParseValidity(c.spec, now);
        ASSERT_TRUE(v) << v.error().detail;
        EXPECT_EQ(v->after, c.after);
        EXPECT_EQ(v->before, c.before);
    }
    // A single part is taken only as an end relative to now, so "-1d" and "20260101" alone are
    // refused, as are an end before its start, a month 13 and a date of seven digits. "always" and
    // "forever" are good only in their own places.
    for (const char* bad :
         {"", ":", "+1d:", ":+1d", "+1x", "-1d", "20260101", "20270101:20260101",
          "20260101:20260101",  // empty interval
          "20261301:forever", "forever:always", "0xzz:forever", "2026010:forever", "+99999999999:forever"}) {
        SCOPED_TRACE(bad);
        auto v = ParseValidity(bad, now);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.reason(), Reason::InvalidArgument);
    }
}

TEST(Syntax, ValidityShownAsSshKeygenShowsIt) {
    // A start of 0 and an end of kCertificateForever are open and are not printed, which gives the
    // four forms here. The times carry no zone and match only because the tests run in UTC.
    EXPECT_EQ(FormatValidity(0, kCertificateForever), "forever");
    EXPECT_EQ(FormatValidity(0, 1798761600), "before 2027-01-01T00:00:00");
    EXPECT_EQ(FormatValidity(1767225600, kCertificateForever), "after 2026-01-01T00:00:00");
    EXPECT_EQ(FormatValidity(1767225600, 1798761600), "from 2026-01-01T00:00:00 to 2027-01-01T00:00:00");
}

// Shows options as text for comparison: a flag as its bare name, others as "name=value". An option
// with an empty value would end in "=", so it cannot be mistaken for a flag.
std::vector<std::string> Names(const std::vector<CertificateOption>& options) {
    std::vector<std::string> names;
    for (const auto& o : options) names.push_back(o.name + (o.Value() ? "=" + *o.Value() : std::string()));
    return names;
}

TEST(Syntax, OptionsAppliedInOrderAndSorted) {
    struct Case {
        std::vector<std::string> options;
        CertificateKind kind;
        std::vector<std::string> critical;
        std::vector<std::string> extensions;
    };
    // Sorted by byte value, which puts the capital "X" before the small letters.
    const std::vector<std::string> defaults = {"permit-X11-forwarding", "permit-agent-forwarding",
                                               "permit-port-forwarding", "permit-pty", "permit-user-rc"};
    // A user certificate starts with the defaults, a host certificate with none. The options then
    // act in turn: "clear" empties the list, "permit-" adds and "no-" takes away, in either case
    // of letters. The results are sorted whatever the order given: source-address before
    // force-command comes out the other way round.
    const Case cases[] = {
        {{}, CertificateKind::User, {}, defaults},
        {{}, CertificateKind::Host, {}, {}},
        {{"clear"}, CertificateKind::User, {}, {}},
        {{"clear", "permit-pty", "PERMIT-USER-RC"},
         CertificateKind::User,
         {},
         {"permit-pty", "permit-user-rc"}},
        {{"no-pty", "no-x11-forwarding"},
         CertificateKind::User,
         {},
         {"permit-agent-forwarding", "permit-port-forwarding", "permit-user-rc"}},
        {{"clear", "source-address=10.0.0.0/8", "force-command=/bin/ls -l", "verify-required",
          "no-touch-required"},
         CertificateKind::User,
         {"force-command=/bin/ls -l", "source-address=10.0.0.0/8", "verify-required"},
         {"no-touch-required"}},
        {{"clear", "source-address=192.168.1.7,10.0.0.0/8,::1,2001:db8::/32,::ffff:10.1.2.3"},
         CertificateKind::User,
         {"source-address=192.168.1.7,10.0.0.0/8,::1,2001:db8::/32,::ffff:10.1.2.3"},
         {}},
        {{"clear", "extension:zz@example.com=v", "extension:aa@example.com", "critical:cc=1"},
         CertificateKind::User,
         {"cc=1"},
         {"aa@example.com", "zz@example.com=v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        auto parsed = ParseCertificateOptions(c.options, c.kind);
        ASSERT_TRUE(parsed) << parsed.error().detail;
        // Critical options and extensions are compared apart, so an option that landed in the
        // wrong list fails even if its name and value are right.
        EXPECT_EQ(Names(parsed->critical_options), c.critical);
        EXPECT_EQ(Names(parsed->extensions), c.extensions);
    }
    // A name may be set once, however it is spelled: force-command and critical:force-command
    // clash, and so do two equal source-address options. Values are checked as well, down to an
    // empty entry after the last comma.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"no-such-option"},
             {"force-command="},
             {"force-command=a", "force-command=b"},
             {"source-address=10.0.0.0/8", "source-address=10.0.0.0/8"},
             {"extension:x", "extension:x=1"},  // one name twice
             {"force-command=a", "critical:force-command=b"},
             {"extension:"},
             // sshd refuses a source-address list it cannot read, so it is never signed.
             {"source-address=10.0.0.1/8"},  // a host bit past the prefix
             {"source-address=10.0.0.0/33"},
             {"source-address=256.0.0.0"},
             {"source-address=example.com"},
             {"source-address=10.0.0.0/8,"},
             {"source-address=1::2::3"},
             {"source-address=*"}}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_FALSE(ParseCertificateOptions(bad, CertificateKind::User));
    }
}

// A listing of a public file: a certificate line is an entry whose key is
// the certificate's subject key, with the certificate beside it.
TEST(PublicFiles, CertificateLinesListedWithTheirSubjectKey) {
    const std::string cert_line = FirstLine(test::ReadFile(Fixture("keygen/plain-cert.pub")));
    const std::string key_line = FirstLine(test::ReadFile(Fixture("keygen/user.pub")));
    const std::string text = key_line + "\n" + cert_line + "\n";
    // The span only refers to `text`, which therefore has to stay alive during the call.
    auto list = ParsePublicKeys(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Set only for entries that came from a certificate line; the plain key has none.
    EXPECT_FALSE((*list)[0].certificate);
    ASSERT_TRUE((*list)[1].certificate);
    // plain-cert.pub certifies the key in user.pub, so both entries must show the same key. Taking
    // the CA's key by mistake would fail here.
    EXPECT_TRUE((*list)[1].key.SamePublicKey((*list)[0].key));
    EXPECT_EQ((*list)[1].comment, "varnel user");
    // The entry holds the certificate as its blob, which FromBlob can read again.
    auto c = Certificate::FromBlob(*(*list)[1].certificate);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Fields().key_id, "plain");
}

}  // namespace
