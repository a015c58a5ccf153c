// The audit's checks as a library user calls them: each fixture key gives
// exactly the findings it was made for (so every check is seen to fire on
// its key and to stay quiet on all the others), the ROCA test against the
// ROCA project's vectors, the batch GCD against pairwise GCDs, the
// blocklist, the file checks and the walk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include <varnel/audit.hpp>
#include <varnel/key_files.hpp>

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Checks = std::multiset<std::string>;

// Root of the audit fixtures. Tests that need a certain mode, owner map or link layout copy files
// out of it into a TempDir folder, so nothing below this path is changed by a run.
const fs::path kAudit = fs::path(VARNEL_FIXTURES_DIR) / "audit";

// What one run of the auditor gave: the findings in the order the callback received them, and the
// summary that Finish returned.
struct AuditRun {
    std::vector<Finding> findings;
    AuditSummary summary;

    // Collects the checks reported for files whose path ends with `file_end`. It is a multiset, so
    // a check reported twice for one file makes a comparison fail. The match is on a suffix:
    // "sub/dsa.pub" picks only the file in that folder, while "dsa.pub" would also match it. An
    // empty result means no finding at all, which a file that was not visited gives too.
    Checks ChecksAt(const std::string& file_end) const {
        Checks checks;
        for (const Finding& f : findings) {
            if (f.file.ends_with(file_end)) checks.insert(f.check);
        }
        return checks;
    }
};

// Runs one whole audit over `paths`. `options` is taken by value because the blocklist folder may
// be filled in on the next line.
AuditRun Audit(const std::vector<fs::path>& paths, AuditOptions options = {}) {
    // A test that names no blocklist folder gets one that does not exist, so it runs without a
    // list and its findings hold no blocklist match. SaysWhyNoListWasRead relies on this default.
    if (!options.blocklist_folder) options.blocklist_folder = (kAudit / "no-such-list").string();
    AuditRun run;
    // The callback writes into `run` by reference, so `run` is declared before the auditor and
    // outlives it.
    Auditor auditor(options, [&](const Finding& f) { run.findings.push_back(f); });
    for (const fs::path& p : paths) auditor.AddPath(p.string());
    // Finish is called once, after the last path was added, and the findings are looked at only
    // after it has returned.
    run.summary = auditor.Finish();
    return run;
}

// Gives an empty folder under the test's temporary root. What an earlier call with the same name
// left is deleted first, so a loop may ask for the same name on each turn, but two folders needed
// at the same time must have different names.
fs::path TempDir(const std::string& name) {
    const fs::path dir = fs::path(VARNEL_TEST_TMPDIR) / ("audit-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads a whole file as bytes, line ends untouched. A file that cannot be opened gives an empty
// string, not an error.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- Every key check, on its own key ----------------------------------------

TEST(AuditChecks, EachFixtureGivesTheFindingsItWasMadeFor) {
    namespace c = audit_check;
    // `checks` is the complete expected set for the file: an additional finding fails the case
    // just as a missing one does.
    struct Case {
        const char* file;
        Checks checks;
    };
    const Case cases[] = {
        {"good_ed25519.pub", {}},
        {"good_rsa2048.pub", {}},
        {"ecdsa_p256.pub", {}},
        {"enc_ed25519", {}},      // encrypted: its public half from enc_ed25519.pub
        {"enc_openssh_rsa", {}},  // encrypted, no .pub: the file's clear public blob
        {"rsa1024.pub", {std::string(c::kRsaSize)}},
        {"dsa.pub", {std::string(c::kDsa)}},
        {"ecdsa_off_curve.pub", {std::string(c::kEcdsaOffCurve)}},
        {"ed25519_not_point.pub", {std::string(c::kEd25519Point)}},
        {"ed25519_small_order.pub", {std::string(c::kEd25519Point)}},
        {"rsa_e1.pub", {std::string(c::kRsaExponent)}},
        {"rsa_e_even.pub", {std::string(c::kRsaExponent)}},
        // A private file the readers refuse: the exponent is the finding.
        {"rsa_e_even_private", {std::string(c::kRsaExponent), std::string(c::kUnencrypted)}},
        {"rsa_e3.pub", {std::string(c::kRsaExponent)}},
        {"rsa_roca.pub", {std::string(c::kRoca)}},
        {"rsa_small_factor.pub", {std::string(c::kSmallFactor)}},
        {"rsa_square.pub", {std::string(c::kPerfectSquare)}},
        {"rsa_close_primes.pub", {std::string(c::kFermat)}},
        {"clear_ed25519", {std::string(c::kUnencrypted)}},
        {"enc_rsa.pem", {std::string(c::kUnreadable)}},  // PEM keeps no clear public half
        {"cert_good-cert.pub", {}},
        {"cert_forever-cert.pub", {std::string(c::kCertForever)}},
        {"cert_expired-cert.pub", {std::string(c::kCertExpired)}},
        {"cert_future-cert.pub", {std::string(c::kCertNotYetValid)}},
        {"cert_sha1-cert.pub", {std::string(c::kCertSha1)}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        // Each file alone, so that no finding of the run (shared primes)
        // comes from another.
        const fs::path dir = TempDir("one");
        // The copy keeps its name, since ChecksAt looks the findings up by it. The folder was
        // emptied just before, and copy_file would throw if the target were still there.
        fs::copy_file(kAudit / test.file, dir / test.file);
        // A checkout may leave the fixtures readable by others, which would add a kFileReadable
        // finding to the private keys. Mode 0600 keeps the expected sets free of it.
        fs::permissions(dir / test.file, fs::perms(0600));
        // Brings the public half along where there is one, as for enc_ed25519. Only `test.file` is
        // handed to the audit; the .pub file just lies beside it.
        if (fs::exists(kAudit / (std::string(test.file) + ".pub")))
            fs::copy_file(kAudit / (std::string(test.file) + ".pub"),
                          dir / (std::string(test.file) + ".pub"));
        const AuditRun run = Audit({dir / test.file});
        EXPECT_EQ(run.ChecksAt(test.file), test.checks);
        for (const Finding& f : run.findings) {
            EXPECT_FALSE(f.message.empty());
            EXPECT_FALSE(f.advice.empty());
            // A file that could not be read yields no key to take a fingerprint of, so kUnreadable
            // is the one check let off here.
            if (f.check != audit_check::kUnreadable) {
                EXPECT_TRUE(f.fingerprint.starts_with("SHA256:"));
            }
        }
    }
}

TEST(AuditChecks, SeveritiesFollowThePolicy) {
    auto key_of = [](const char* file) {
        auto list = LoadPublicKeys((kAudit / file).string());
        EXPECT_TRUE(list.ok());
        return (*list)[0].key;
    };
    // Gives the severity of the first finding of `check`, or nullopt when the check did not fire,
    // so that a comparison can tell "no finding" from each of the severities.
    auto severity_of = [](const std::vector<Finding>& findings, std::string_view check) {
        for (const Finding& f : findings) {
            if (f.check == check) return std::optional<Severity>(f.severity);
        }
        return std::optional<Severity>();
    };
    const SshKey weak = key_of("rsa1024.pub");
    const SshKey good = key_of("good_rsa2048.pub");
    EXPECT_EQ(severity_of(AuditKey(weak), audit_check::kRsaSize), Severity::Critical);  // 1024 and below
    // The policy's minimum is raised to 3072 bits, so the 2048-bit key falls short of it. Being
    // above 1024 it is only a warning; under the default policy, on the next line, the same key
    // gives nothing.
    EXPECT_EQ(severity_of(AuditKey(good, AuditPolicy{3072}), audit_check::kRsaSize), Severity::Warning);
    EXPECT_EQ(severity_of(AuditKey(good), audit_check::kRsaSize), std::nullopt);
    // The exponent check has more than one severity: a small odd exponent such as 3 is
    // information, while an even one or 1 is critical.
    EXPECT_EQ(severity_of(AuditKey(key_of("rsa_e3.pub")), audit_check::kRsaExponent), Severity::Info);
    EXPECT_EQ(severity_of(AuditKey(key_of("rsa_e_even.pub")), audit_check::kRsaExponent), Severity::Critical);
    EXPECT_EQ(severity_of(AuditKey(key_of("rsa_e1.pub")), audit_check::kRsaExponent), Severity::Critical);

    // The library's own keys use e = 35: reported, as information only.
    auto generated = GenerateKey(KeySpec{KeyAlgorithm::Rsa, 2048, ""});
    ASSERT_TRUE(generated.ok());
    const auto numbers = RsaNumbers(*generated);
    ASSERT_TRUE(numbers.has_value());
    // {1, 0, 1} is 65537 in big-endian bytes (1 * 65536 + 0 * 256 + 1). The finding is expected
    // only for a generated key with another exponent, so the test does not depend on which one the
    // key generator uses.
    if (numbers->e != Bytes{1, 0, 1}) {
        EXPECT_EQ(severity_of(AuditKey(*generated), audit_check::kRsaExponent), Severity::Info);
    }
}

TEST(AuditChecks, PublicBlobThatIsNoKeyIsDamaged) {
    // A length of 7, the name "ssh-rsa", and then only two of the four bytes of the next length
    // field: the blob ends inside a field.
    const Bytes truncated = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0};
    EXPECT_EQ(AuditPublicBlob(truncated).reason(), Reason::Damaged);
    EXPECT_EQ(AuditPublicBlob(Bytes{}).reason(), Reason::Damaged);
}

// --- ROCA -------------------------------------------------------------------

Bytes HexNumber(std::string text) {
    // Whitespace has to go first, because BN_hex2bn stops at the first character that is no hex
    // digit: a number wrapped over several lines would be cut off at its first line end.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
               text.end());
    // With the prefix left on, BN_hex2bn would read the "0", stop at the "x" and give zero.
    if (text.starts_with("0x")) text.erase(0, 2);
    // A null pointer makes BN_hex2bn allocate the number; it is freed below, once the bytes are
    // copied out.
    BIGNUM* bn = nullptr;
    EXPECT_GT(BN_hex2bn(&bn, text.c_str()), 0);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

TEST(AuditRoca, MatchesTheRocaProjectsVectors) {
    const fs::path dir = kAudit / "roca";
    if (!fs::exists(dir)) GTEST_SKIP() << "the ROCA project's test keys were not fetched";
    // The positives of the project's list; the others are not affected
    // (mod06 and mod07 differ from the affected mod03 in a few digits).
    const std::set<std::string> positive = {"mod01.txt", "mod02.txt", "mod03.txt",
                                            "mod08.txt", "mod09.txt", "ssh06.pub"};
    // Counts the vectors tested, for the check after the loop: a folder with only part of the
    // files would otherwise pass.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "LICENSE") continue;
        SCOPED_TRACE(name);
        bool flagged = false;
        // The .txt files hold a bare modulus in hex. The others are public key files, which go
        // through the library's reader and so can be put to AuditKey as well.
        if (name.ends_with(".txt")) {
            flagged = HasRocaFingerprint(HexNumber(Read(entry.path())));
        } else {
            auto list = LoadPublicKeys(entry.path().string());
            ASSERT_TRUE(list.ok());
            const auto numbers = RsaNumbers((*list)[0].key);
            ASSERT_TRUE(numbers.has_value());
            flagged = HasRocaFingerprint(numbers->n);
            const auto findings = AuditKey((*list)[0].key);
            const bool reported = std::any_of(findings.begin(), findings.end(),
                                              [](const Finding& f) { return f.check == audit_check::kRoca; });
            // AuditKey has to agree with the direct test of the modulus, whichever way that came
            // out.
            EXPECT_EQ(reported, flagged);
        }
        // Compares both ways: a listed file must be flagged, and a file that is not listed must
        // not be.
        EXPECT_EQ(flagged, positive.count(name) == 1);
        ++seen;
    }
    EXPECT_EQ(seen, 15);
}

// --- Batch GCD --------------------------------------------------------------

Bytes ToBytes(const BIGNUM* b) {
    // Big-endian with no leading zeros. The moduli and the expected GCDs both pass through here,
    // so they can be compared as plain byte vectors; the number 1 becomes {1}.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

TEST(AuditBatchGcd, AgreesWithPairwiseGcdsOnPlantedSharedPrimes) {
    // 300 moduli of two 256-bit primes from a pool, with about one in ten
    // taking a prime already used elsewhere.
    constexpr int kModuli = 300;
    // The seed is fixed, so the same pool places are reused in each run, although the primes
    // themselves are new each time.
    std::mt19937 pick(27);
    std::vector<BIGNUM*> pool;
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 2 * kModuli; ++i) {
        BIGNUM* p = BN_new();
        ASSERT_EQ(BN_generate_prime_ex(p, 256, 0, nullptr, nullptr, nullptr), 1);
        pool.push_back(p);
    }
    std::vector<Bytes> moduli;
    std::vector<BIGNUM*> numbers;
    for (int i = 0; i < kModuli; ++i) {
        // Each modulus has two places of its own in the pool: number 7 starts with primes 14 and
        // 15. Sharing comes only from the two redraws that follow.
        int a = 2 * i, b = 2 * i + 1;
        if (pick() % 10 == 0) a = static_cast<int>(pick() % (2 * kModuli));
        if (pick() % 20 == 0) b = static_cast<int>(pick() % (2 * kModuli));
        // Equal places would make the modulus a square. The second one moves to the next place,
        // and from 599 back to 0.
        if (a == b) b = (b + 1) % (2 * kModuli);
        BIGNUM* n = BN_new();
        BN_mul(n, pool[a], pool[b], ctx);
        numbers.push_back(n);
        moduli.push_back(ToBytes(n));
    }
    // A modulus given twice shares its primes with itself only.
    moduli.push_back(moduli[5]);
    // A copy, not the same pointer: the cleanup frees each entry of `numbers`, and a pointer held
    // twice would be freed twice.
    numbers.push_back(BN_dup(numbers[5]));

    // Pairwise: gcd(n_i, prod of the others) = lcm of gcd(n_i, n_j), j != i.
    std::vector<Bytes> expected;
    std::set<std::size_t> expected_flagged;
    BIGNUM* g = BN_new();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        BIGNUM* acc = BN_new();
        BN_one(acc);
        // Kept apart from `acc`, since a modulus listed twice has a GCD with its twin equal to
        // itself, yet shares no prime with a different modulus.
        bool shares_with_another_modulus = false;
        for (std::size_t j = 0; j < numbers.size(); ++j) {
            if (i == j) continue;
            BN_gcd(g, numbers[i], numbers[j], ctx);
            if (BN_is_one(g)) continue;
            if (BN_cmp(numbers[i], numbers[j]) != 0) shares_with_another_modulus = true;
            // Turns `acc` into lcm(acc, g) = acc * g / gcd(acc, g). For n = p * q, a partner with
            // p takes acc from 1 to p; a second partner with p gives p * p / p = p; one with q
            // then gives p * q.
            BIGNUM* both = BN_new();
            BN_gcd(both, acc, g, ctx);
            BN_mul(acc, acc, g, ctx);
            BN_div(acc, nullptr, acc, both, ctx);
            BN_free(both);
        }
        expected.push_back(ToBytes(acc));
        if (shares_with_another_modulus) expected_flagged.insert(i);
        BN_free(acc);
    }
    // Makes sure that enough sharing was planted for the comparisons below to mean something.
    ASSERT_GT(expected_flagged.size(), 20U);

    // The result must be the same for either value of the second argument.
    EXPECT_EQ(BatchGcd(moduli, 1), expected);
    EXPECT_EQ(BatchGcd(moduli, 4), expected);

    std::set<std::size_t> flagged;
    for (const SharedPrimes& s : FindSharedPrimes(moduli)) {
        flagged.insert(s.index);
        EXPECT_FALSE(s.partners.empty());
        // Each partner that is named must really have a factor in common with the modulus, not
        // merely stand in the same list.
        for (const std::size_t j : s.partners) {
            BN_gcd(g, numbers[s.index], numbers[j], ctx);
            EXPECT_FALSE(BN_is_one(g)) << s.index << " and " << j;
        }
        // Both primes shared: the batch GCD gives the modulus back whole.
        BN_gcd(g, numbers[s.index], numbers[s.index], ctx);
        // The expected GCD equals the modulus itself exactly when both of its primes turn up among
        // the others.
        EXPECT_EQ(s.both_primes, expected[s.index] == moduli[s.index]);
    }
    // The modulus given twice may appear here only if it also shares a prime with a different
    // modulus.
    EXPECT_EQ(flagged, expected_flagged);

    BN_free(g);
    for (BIGNUM* b : pool) BN_free(b);
    for (BIGNUM* b : numbers) BN_free(b);
    BN_CTX_free(ctx);
}

TEST(AuditBatchGcd, NamesPartnersOfAModulusWhosePrimesAreBothShared) {
    // The whole folder is audited in one run, since shared primes show only when the keys are
    // compared with each other. d.pub lies in the same folder and must stay without a finding.
    const AuditRun run = Audit({kAudit / "shared"});
    EXPECT_EQ(run.ChecksAt("a.pub"), Checks{std::string(audit_check::kSharedPrime)});
    EXPECT_EQ(run.ChecksAt("b.pub"), Checks{std::string(audit_check::kSharedPrime)});
    EXPECT_EQ(run.ChecksAt("c.pub"), Checks{std::string(audit_check::kSharedPrime)});
    EXPECT_EQ(run.ChecksAt("d.pub"), Checks{});
    for (const Finding& f : run.findings) {
        if (f.file.ends_with("a.pub")) {
            EXPECT_NE(f.message.find("both primes"), std::string::npos);
        }
    }
    EXPECT_TRUE(BatchGcd(std::vector<Bytes>{}).empty());
    // With a single modulus the product of the others is empty, that is 1, so the GCD for 15 is 1.
    EXPECT_EQ(BatchGcd(std::vector<Bytes>{{0x0f}}), std::vector<Bytes>{{1}});
}

// --- Blocklist --------------------------------------------------------------

TEST(AuditBlocklist, FindsTheListedKeyOnly) {
    auto list = Blocklist::Load((kAudit / "blocklist").string());
    ASSERT_TRUE(list.ok()) << list.error().Describe();
    EXPECT_EQ(list->size(), 3U);
    auto first_key = [](const char* file) { return (*LoadPublicKeys((kAudit / file).string()))[0].key; };
    // Find returns the name the list stores with the key, and nullopt for a key that is not
    // listed.
    EXPECT_EQ(list->Find(first_key("rsa1024.pub")), std::optional<std::string>("testkeys"));
    EXPECT_EQ(list->Find(first_key("good_rsa2048.pub")), std::nullopt);
    EXPECT_EQ(list->Find(first_key("good_ed25519.pub")), std::nullopt);

    AuditOptions options;
    options.blocklist_folder = (kAudit / "blocklist").string();
    const AuditRun run = Audit({kAudit / "rsa1024.pub", kAudit / "good_rsa2048.pub"}, options);
    EXPECT_TRUE(run.summary.blocklist_installed);
    // Counted, not compared as a whole set, because this key also gets the finding for its size.
    EXPECT_EQ(run.ChecksAt("rsa1024.pub").count(std::string(audit_check::kBlocklisted)), 1U);
    EXPECT_EQ(run.ChecksAt("good_rsa2048.pub"), Checks{});
}

TEST(AuditBlocklist, SaysWhyNoListWasRead) {
    EXPECT_EQ(Blocklist::Load((kAudit / "no-such-list").string()).reason(), Reason::NotFound);
    const fs::path dir = TempDir("badlist");
    // Seventeen bytes of "x" are no blocklist. The file exists, so the reason is Damaged and not
    // NotFound: callers can tell a broken list from an absent one.
    std::ofstream(dir / "blocklist.dat", std::ios::binary) << std::string(17, 'x');
    EXPECT_EQ(Blocklist::Load(dir.string()).reason(), Reason::Damaged);

    const AuditRun run = Audit({kAudit / "rsa1024.pub"});
    EXPECT_FALSE(run.summary.blocklist_installed);
    // A missing list does not stop the audit; the summary carries the reason as text.
    EXPECT_NE(run.summary.blocklist_problem.find("no blocklist installed"), std::string::npos);
}

// --- Files ------------------------------------------------------------------

TEST(AuditFiles, PrivateKeyFileChecks) {
    namespace c = audit_check;
    // The facts are made up and passed in directly, so no case needs a real file, another user or
    // root.
    struct Case {
        unsigned mode;
        unsigned owner;
        std::optional<unsigned> expected_owner;
        bool encrypted;
        std::map<std::string, Severity> findings;
    };
    // The group's read bit alone (0640) is a warning, the read bit for others (0604, 0644) is
    // critical. Without an expected owner, as in the 0400 case, the owner is not judged.
    const Case cases[] = {
        {0600, 1000, 1000, true, {}},
        {0400, 1000, std::nullopt, true, {}},
        {0600, 1000, 1000, false, {{std::string(c::kUnencrypted), Severity::Info}}},
        {0640, 1000, 1000, true, {{std::string(c::kFileReadable), Severity::Warning}}},
        {0604, 1000, 1000, true, {{std::string(c::kFileReadable), Severity::Critical}}},
        {0644, 1000, 1000, true, {{std::string(c::kFileReadable), Severity::Critical}}},
        // Someone else's file in a home folder can be replaced by them.
        {0600, 0, 1000, true, {{std::string(c::kFileOwner), Severity::Warning}}},
        // /etc/ssh: root's.
        {0600, 1000, 0, true, {{std::string(c::kFileOwner), Severity::Warning}}},
    };
    for (const Case& test : cases) {
        // The mode is printed in decimal: a failure in the 0640 case is traced as 416.
        SCOPED_TRACE(test.mode);
        const auto findings = CheckPrivateKeyFile(
            PrivateKeyFileFacts{"k", test.mode, test.owner, test.expected_owner, test.encrypted});
        std::map<std::string, Severity> got;
        for (const Finding& f : findings) got[f.check] = f.severity;
        EXPECT_EQ(got, test.findings);
    }
}

TEST(AuditFiles, OptionsThatRestrict) {
    // Names are compared whole and without regard to case: "RESTRICT" counts, "restricted" does
    // not. A comma inside quotes does not end an option, so command="a,b" is a single one.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"no-pty", false},
        {"restrict", true},
        {"RESTRICT,pty", true},
        {"from=\"10.0.0.0/8\"", true},
        {"command=\"/bin/backup\"", true},
        {"environment=\"X=from=a\"", false},  // from= inside another option's value
        {"no-pty,command=\"a,b\",x", true},
        {"restricted", false},
    };
    for (const auto& [options, restricts] : cases) EXPECT_EQ(OptionsRestrict(options), restricts) << options;
}

TEST(AuditFiles, UnrestrictedLinesOfWeakKeysAndKeysSharedBetweenUsers) {
    // Two users' homes, each with the fixture authorized_keys.
    const fs::path dir = TempDir("homes");
    // Both users get the same file, so each key in it is authorized for two people.
    for (const char* user : {"alice", "bob"}) {
        fs::create_directories(dir / user / ".ssh");
        fs::copy_file(kAudit / "authorized_keys", dir / user / ".ssh" / "authorized_keys");
    }
    AuditOptions options;
    options.recursive = true;
    // The homes tell the audit which user a file belongs to; whether a key is shared is decided
    // between users, not between files.
    options.homes = {{(dir / "alice").string(), 1001}, {(dir / "bob").string(), 1002}};
    const AuditRun run = Audit({dir}, options);
    std::map<std::pair<std::string, std::size_t>, Checks> at;
    for (const Finding& f : run.findings)
        at[{fs::path(f.file).parent_path().parent_path().filename(), f.line}].insert(f.check);
    const std::string size(audit_check::kRsaSize), open(audit_check::kUnrestricted),
        shared(audit_check::kSharedAuthorized);
    for (const char* user : {"alice", "bob"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ((at[{user, 1}]), (Checks{size, open, shared}));  // weak, no restriction
        EXPECT_EQ((at[{user, 2}]), (Checks{size}));    // weak, restrict,from=; shared told once per user
        EXPECT_EQ((at[{user, 3}]), (Checks{shared}));  // a good key needs no restriction
    }

    // One user with the key twice: nothing shared.
    options.homes = {{dir.string(), 1001}};
    for (const Finding& f : Audit({dir}, options).findings) EXPECT_NE(f.check, shared);
}

TEST(AuditWalk, FollowsNoLinkOutOfTheTreeAndReadsNoFifo) {
    const fs::path dir = TempDir("walk");
    // A sibling of `dir`, not a folder within it, so a link to it really leaves the tree.
    const fs::path outside = TempDir("outside");
    fs::copy_file(kAudit / "rsa1024.pub", outside / "weak.pub");
    fs::create_directories(dir / "sub");
    fs::copy_file(kAudit / "dsa.pub", dir / "sub" / "dsa.pub");
    fs::create_symlink(outside / "weak.pub", dir / "link_out.pub");
    fs::create_symlink(dir / "sub" / "dsa.pub", dir / "link_in.pub");
    ASSERT_EQ(::mkfifo((dir / "fifo.pub").c_str(), 0600), 0);  // a read would block for ever
    fs::copy_file(kAudit / "clear_ed25519", dir / "id_ed25519");
    fs::permissions(dir / "id_ed25519", fs::perms(0644));

    const AuditRun flat = Audit({dir});
    EXPECT_EQ(flat.ChecksAt("link_out.pub"), Checks{});
    // The link's target lies inside the tree, so the link is read even though this walk does not
    // go down into "sub".
    EXPECT_EQ(flat.ChecksAt("link_in.pub"), Checks{std::string(audit_check::kDsa)});
    EXPECT_EQ(flat.ChecksAt("sub/dsa.pub"), Checks{});  // not recursive
    EXPECT_EQ(flat.ChecksAt("id_ed25519"),
              (Checks{std::string(audit_check::kFileReadable), std::string(audit_check::kUnencrypted)}));
    EXPECT_EQ(flat.ChecksAt("fifo.pub"), Checks{});

    AuditOptions options;
    options.recursive = true;
    // With this set, the link that leads out of the tree is followed as well.
    options.follow_symlinks = true;
    const AuditRun deep = Audit({dir}, options);
    EXPECT_EQ(deep.ChecksAt("sub/dsa.pub"), Checks{std::string(audit_check::kDsa)});
    EXPECT_EQ(deep.ChecksAt("link_out.pub"), Checks{std::string(audit_check::kRsaSize)});

    // Named on its own, a FIFO is said to be no file to read.
    const AuditRun named = Audit({dir / "fifo.pub", dir / "missing.pub"});
    // One finding for each path named, in the order they were given. The walk above passes over
    // the FIFO silently; a path named by the caller gets an answer.
    ASSERT_EQ(named.findings.size(), 2U);
    EXPECT_EQ(named.findings[0].token, "not-a-regular-file");
    EXPECT_EQ(named.findings[1].token, std::string(ReasonToken(Reason::NotFound)));
}

}  // namespace
}  // namespace varnel
