// The signature commands against their real consumers: ssh-keygen -Y both
// ways for every key type, hash, namespace and allowed_signers option;
// signing through a real ssh-agent; and git signing and checking commits and
// tags with varnel or ssh-keygen as its gpg.ssh.program.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "agent_fixture.hpp"
#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

bool Have(const std::string& tool) {
    return RunTool({"sh", "-c", "command -v " + tool + " > /dev/null"}).exit_status == 0;
}

// A private key fixture copied owner-only (ssh-keygen refuses others), with
// the public line beside it as KEY.pub.
fs::path PrivateCopy(const TempDir& dir, const std::string& name) {
    const fs::path key = dir / (name + ".key");
    fs::copy_file(FixturesDir() / "openssh" / (name + ".key"), key, fs::copy_options::overwrite_existing);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    fs::copy_file(FixturesDir() / "openssh" / (name + ".pub"), dir / (name + ".key.pub"),
                  fs::copy_options::overwrite_existing);
    return key;
}

std::string PublicLine(const std::string& name) {
    std::string line = ReadFile(FixturesDir() / "openssh" / (name + ".pub"));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// `tool -Y verify` of `message` against `signature`; the tool is
// "ssh-keygen" or varnel.
RunResult VerifyWith(bool keygen, const fs::path& allowed, const std::string& principal,
                     const std::string& ns, const fs::path& signature, const std::string& message,
                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "-Y", "verify", "-n", ns, "-f", allowed.string(), "-I", principal, "-s", signature.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (keygen) {
        args.insert(args.begin(), "ssh-keygen");
        return RunTool(args, Input(message));
    }
    return Varnel(args, Input(message));
}

// find-principals of `signature` by both tools: the same names, or the same
// refusal.
void ExpectSameFindPrincipals(const fs::path& allowed, const fs::path& signature,
                              const std::vector<std::string>& extra) {
    std::vector<std::string> find = {"-Y", "find-principals", "-f", allowed.string(),
                                     "-s", signature.string()};
    find.insert(find.end(), extra.begin(), extra.end());
    std::vector<std::string> keygen_find = find;
    keygen_find.insert(keygen_find.begin(), "ssh-keygen");
    const RunResult theirs = RunTool(keygen_find);
    const RunResult ours = Varnel(find);
    EXPECT_EQ(ours.exit_status, theirs.exit_status);
    EXPECT_EQ(ours.out, theirs.out);
}

struct KeyCase {
    const char* name;
    const char* type;  // as the Good line names it
};

class SigBothWays : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        if (!Have("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
    }
};

// For each key type and hash: a signature by either tool verifies with the
// other and with itself; a changed message and another namespace are refused
// by both; deterministic signatures (Ed25519, RSA) are the same bytes.
TEST_P(SigBothWays, SignatureByOneVerifiesWithTheOther) {
    const KeyCase& c = GetParam();
    TempDir dir;
    const fs::path key = PrivateCopy(dir, c.name);
    const fs::path allowed = dir / "allowed_signers";
    WriteFile(allowed, "someone@example.com " + PublicLine(c.name) + "\n");
    const std::string message =
        "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nsigned by " + std::string(c.name) + "\n";

    for (const char* hash : {"sha512", "sha256"}) {
        SCOPED_TRACE(hash);
        const fs::path ours = dir / "ours";
        const fs::path theirs = dir / "theirs";
        WriteFile(ours, message);
        WriteFile(theirs, message);
        fs::remove(dir / "ours.sig");
        fs::remove(dir / "theirs.sig");
        const RunResult signed_ours =
            Varnel({"-Y", "sign", "-n", "file", "-O", std::string("hashalg=") + hash, "-f", key.string(),
                    ours.string()});
        ASSERT_EQ(signed_ours.exit_status, 0) << signed_ours.err;
        EXPECT_EQ(signed_ours.err,
                  "Signing file " + ours.string() + "\nWrite signature to " + ours.string() + ".sig\n");
        const RunResult signed_theirs =
            RunTool({"ssh-keygen", "-q", "-Y", "sign", "-n", "file", "-O", std::string("hashalg=") + hash,
                     "-f", key.string(), theirs.string()});
        ASSERT_EQ(signed_theirs.exit_status, 0) << signed_theirs.err;
        if (std::string(c.name) == "ed25519" || std::string(c.name) == "rsa") {
            EXPECT_EQ(ReadFile(dir / "ours.sig"), ReadFile(dir / "theirs.sig"));
        }

        for (const fs::path& sig : {dir / "ours.sig", dir / "theirs.sig"}) {
            for (const bool keygen : {true, false}) {
                SCOPED_TRACE(sig.filename().string() +
                             (keygen ? " checked by ssh-keygen" : " checked by varnel"));
                const RunResult good =
                    VerifyWith(keygen, allowed, "someone@example.com", "file", sig, message);
                EXPECT_EQ(good.exit_status, 0) << good.err;
                EXPECT_EQ(good.out.substr(0, good.out.find(" key ")),
                          std::string("Good \"file\" signature for someone@example.com with ") + c.type);
                const RunResult tampered =
                    VerifyWith(keygen, allowed, "someone@example.com", "file", sig, message + "x");
                EXPECT_EQ(tampered.exit_status, 255);
                EXPECT_EQ(tampered.out, "Could not verify signature.\n");
                const RunResult elsewhere =
                    VerifyWith(keygen, allowed, "someone@example.com", "git", sig, message);
                EXPECT_EQ(elsewhere.exit_status, 255);
                EXPECT_NE(elsewhere.err.find("namespace does not match"), std::string::npos) << elsewhere.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, SigBothWays,
                         ::testing::Values(KeyCase{"rsa", "RSA"}, KeyCase{"dsa", "DSA"},
                                           KeyCase{"p256", "ECDSA"}, KeyCase{"p384", "ECDSA"},
                                           KeyCase{"p521", "ECDSA"}, KeyCase{"ed25519", "ED25519"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class SigAllowedSigners : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
        key_ = PrivateCopy(dir_, "ed25519");
        WriteFile(dir_ / "message", message_);
        const RunResult made = RunTool({"ssh-keygen", "-q", "-Y", "sign", "-n", "git", "-f", key_.string(),
                                        (dir_ / "message").string()});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    TempDir dir_;
    fs::path key_;
    const std::string message_ = "a commit\n";
};

// Both tools read the same allowed_signers lines alike: principal patterns,
// namespaces=, valid-after=, valid-before= (against -O verify-time=), and a
// cert-authority line that a plain key never passes.
TEST_F(SigAllowedSigners, BothToolsAgreeOnOptionsAndPatterns) {
    const std::string key = PublicLine("ed25519");
    struct Case {
        const char* what;
        std::string line;
        const char* principal;
        const char* verify_time;  // -O verify-time=, or none
        bool good;
    };
    const Case cases[] = {
        {"exact principal", "dev@example.com " + key, "dev@example.com", nullptr, true},
        {"another principal", "dev@example.com " + key, "ops@example.com", nullptr, false},
        {"wildcard", "*@example.com,ops@other.org " + key, "anyone@example.com", nullptr, true},
        {"? wildcard", "d?v@example.com " + key, "dev@example.com", nullptr, true},
        {"excluded", "*@example.com,!dev@example.com " + key, "dev@example.com", nullptr, false},
        {"namespace listed", "dev@example.com namespaces=\"file,git\" " + key, "dev@example.com", nullptr,
         true},
        {"namespace pattern", "dev@example.com namespaces=\"g*\" " + key, "dev@example.com", nullptr, true},
        {"namespace not listed", "dev@example.com namespaces=\"file\" " + key, "dev@example.com", nullptr,
         false},
        {"inside validity", "dev@example.com valid-after=\"20200101Z\",valid-before=\"20300101Z\" " + key,
         "dev@example.com", "20250101Z", true},
        {"before validity", "dev@example.com valid-after=\"20200101Z\" " + key, "dev@example.com",
         "20190101Z", false},
        {"after validity", "dev@example.com valid-before=\"20200101Z\" " + key, "dev@example.com",
         "20210101Z", false},
        {"cert-authority", "dev@example.com cert-authority " + key, "dev@example.com", nullptr, false},
        {"quoted principals", "\"dev@example.com,x y\" " + key, "dev@example.com", nullptr, true},
        {"second line", "dev@example.com namespaces=\"file\" " + key + "\ndev@example.com " + key,
         "dev@example.com", nullptr, true},
    };
    const fs::path allowed = dir_ / "allowed_signers";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(allowed, "# signers\n" + c.line + "\n");
        std::vector<std::string> extra;
        if (c.verify_time) extra = {std::string("-Overify-time=") + c.verify_time};
        for (const bool keygen : {true, false}) {
            SCOPED_TRACE(keygen ? "ssh-keygen" : "varnel");
            const RunResult run =
                VerifyWith(keygen, allowed, c.principal, "git", dir_ / "message.sig", message_, extra);
            EXPECT_EQ(run.exit_status, c.good ? 0 : 255) << run.out << run.err;
        }
        ExpectSameFindPrincipals(allowed, dir_ / "message.sig", extra);
    }
}

// A line varnel cannot read is told with the file and line, and the lines
// after it are still used (ssh-keygen stops at it).
TEST_F(SigAllowedSigners, UnreadableLinesAreReportedAndSkipped) {
    const fs::path allowed = dir_ / "allowed_signers";
    WriteFile(allowed, "dev@example.com ssh-ed25519 AAAAnot-a-key\nbad@example.com bogus=\"x\" " +
                           PublicLine("ed25519") + "\ndev@example.com " + PublicLine("ed25519") + "\n");
    const RunResult run =
        VerifyWith(false, allowed, "dev@example.com", "git", dir_ / "message.sig", message_);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find(allowed.string() + ":1: invalid key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(allowed.string() + ":2: bad options: unknown key option"), std::string::npos)
        << run.err;

    const RunResult matched =
        Varnel({"sig", "match-principals", "-f", allowed.string(), "-I", "dev@example.com"});
    EXPECT_EQ(matched.exit_status, 0);
    EXPECT_EQ(matched.out, "dev@example.com\n");
    const RunResult none = Varnel({"-Y", "match-principals", "-f", allowed.string(), "-I", "x@y"});
    EXPECT_EQ(none.exit_status, 210);  // ssh-keygen's "key not found" status
    EXPECT_NE(none.err.find("No principal matched."), std::string::npos);
}

// Bad input: each refused in words, with ssh-keygen's status, and nothing
// written where a signature would go.
TEST_F(SigAllowedSigners, BadInputIsRefusedInWords) {
    const fs::path allowed = dir_ / "allowed_signers";
    WriteFile(allowed, "dev@example.com " + PublicLine("ed25519") + "\n");
    const std::string sig = ReadFile(dir_ / "message.sig");
    WriteFile(dir_ / "nobegin.sig", sig.substr(sig.find('\n') + 1));
    std::string magic = sig;
    magic[magic.find('\n') + 1] = 'X';  // "U1NIU0lH" is "SSHSIG"
    WriteFile(dir_ / "magic.sig", magic);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* words;
    };
    const std::string s = (dir_ / "message.sig").string();
    const Case cases[] = {
        {"no signature file",
         {"-Y", "verify", "-n", "git", "-f", allowed.string(), "-I", "dev@example.com", "-s",
          (dir_ / "none.sig").string()},
         255,
         "Couldn't read signature file: no such file"},
        {"no armor",
         {"-Y", "check-novalidate", "-n", "git", "-s", (dir_ / "nobegin.sig").string()},
         255,
         "BEGIN SSH SIGNATURE"},
        {"wrong magic",
         {"-Y", "check-novalidate", "-n", "git", "-s", (dir_ / "magic.sig").string()},
         255,
         "magic"},
        {"no allowed signers",
         {"-Y", "verify", "-n", "git", "-f", (dir_ / "none").string(), "-I", "dev@example.com", "-s", s},
         255,
         "Unable to open allowed keys file"},
        {"missing namespace",
         {"-Y", "verify", "-f", allowed.string(), "-I", "dev@example.com", "-s", s},
         1,
         "Too few arguments for verify: missing namespace"},
        {"bad option",
         {"-Y", "verify", "-n", "git", "-f", allowed.string(), "-I", "dev@example.com", "-s", s, "-O",
          "frobnicate"},
         255,
         "Invalid option \"frobnicate\""},
        {"bad verify time",
         {"-Y", "find-principals", "-f", allowed.string(), "-s", s, "-Overify-time=yesterday"},
         255,
         "Invalid \"verify-time\" option"},
        {"bad hash",
         {"-Y", "sign", "-n", "git", "-f", key_.string(), "-O", "hashalg=md5", (dir_ / "message").string()},
         255,
         "Unsupported hash algorithm \"md5\""},
        {"no key",
         {"-Y", "sign", "-n", "git", "-f", (dir_ / "nokey").string(), (dir_ / "message").string()},
         255,
         "Couldn't load private key"},
        {"unreadable message",
         {"-Y", "sign", "-n", "git", "-f", key_.string(), (dir_ / "absent").string()},
         255,
         "Cannot open"},
        {"existing signature",
         {"-Y", "sign", "-n", "git", "-f", key_.string(), (dir_ / "message").string()},
         255,
         "already exists; not replaced"},
        {"unknown operation", {"-Y", "frobnicate"}, 1, "Unsupported operation for -Y: \"frobnicate\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = Varnel(c.args, Input(message_));
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFile(dir_ / "message.sig"), sig);  // the refused sign left it alone
    EXPECT_FALSE(fs::exists(dir_ / "absent.sig"));
}

// -r: a KRL (made by ssh-keygen -k) or a file of public keys revokes the
// signer for both tools; one that revokes another key does not.
TEST_F(SigAllowedSigners, RevokedSignersAreRefusedByBoth) {
    const fs::path allowed = dir_ / "allowed_signers";
    WriteFile(allowed, "dev@example.com " + PublicLine("ed25519") + "\n");
    WriteFile(dir_ / "signer.pub", PublicLine("ed25519") + "\n");
    WriteFile(dir_ / "other.pub", PublicLine("p256") + "\n");
    for (const char* name : {"signer", "other"}) {
        const RunResult made =
            RunTool({"ssh-keygen", "-q", "-k", "-f", (dir_ / (std::string(name) + ".krl")).string(),
                     (dir_ / (std::string(name) + ".pub")).string()});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    struct Case {
        const char* file;
        bool revoked;
    };
    const Case cases[] = {
        {"signer.krl", true}, {"other.krl", false}, {"signer.pub", true}, {"other.pub", false}};
    for (const Case& c : cases) {
        for (const bool keygen : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (keygen ? " by ssh-keygen" : " by varnel"));
            const RunResult run = VerifyWith(keygen, allowed, "dev@example.com", "git", dir_ / "message.sig",
                                             message_, {"-r", (dir_ / c.file).string()});
            EXPECT_EQ(run.exit_status, c.revoked ? 255 : 0) << run.err;
        }
    }
}

// Standard input in, armored signature out; KEY.pub signs with the private
// key beside it.
TEST_F(SigAllowedSigners, SignsStandardInputWithThePublicKeyNamed) {
    const RunResult run = Varnel({"sig", "sign", "-n", "git", "-f", key_.string() + ".pub"}, Input(message_));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(dir_ / "message.sig"));
    EXPECT_EQ(run.err, "Signing data on standard input\n");
}

// A certificate signer (a user certificate from ssh-keygen -s) and an
// allowed_signers cert-authority line of its CA: both tools take the same
// principals, times and refusals, and varnel's signature with the
// certificate (-f id-cert.pub, the private key id beside it) is
// ssh-keygen's byte for byte.
TEST(SigCertificates, CertAuthorityLinesAgreeWithSshKeygen) {
    if (!Have("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const std::string ca = (dir / "ca").string(), id = (dir / "id").string();
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ca}).exit_status, 0);
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", id}).exit_status, 0);
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-s", ca, "-I", "dev", "-n", "dev@example.com,ops@example.com",
                       "-V", "20200101000000Z:20300101000000Z", id + ".pub"})
                  .exit_status,
              0);
    const std::string message = "a tag\n";
    WriteFile(dir / "ours", message);
    WriteFile(dir / "theirs", message);
    const RunResult ours =
        Varnel({"-Y", "sign", "-n", "git", "-f", id + "-cert.pub", (dir / "ours").string()});
    ASSERT_EQ(ours.exit_status, 0) << ours.err;
    // ssh-keygen 9.2 takes the private key of X-cert.pub from X-cert.
    fs::copy_file(id, id + "-cert");
    const RunResult theirs = RunTool(
        {"ssh-keygen", "-q", "-Y", "sign", "-n", "git", "-f", id + "-cert.pub", (dir / "theirs").string()});
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    EXPECT_EQ(ReadFile(dir / "ours.sig"), ReadFile(dir / "theirs.sig"));

    const std::string ca_line = ReadFile(ca + ".pub").substr(0, ReadFile(ca + ".pub").find('\n'));
    const fs::path allowed = dir / "allowed_signers";
    struct Case {
        const char* what;
        std::string line;
        const char* principal;
        const char* verify_time;
        bool good;
    };
    const Case cases[] = {
        {"listed principal", "*@example.com cert-authority " + ca_line, "dev@example.com", "20250101Z", true},
        {"second principal", "*@example.com cert-authority " + ca_line, "ops@example.com", "20250101Z", true},
        {"not in the certificate", "*@example.com cert-authority " + ca_line, "qa@example.com", "20250101Z",
         false},
        {"not in the line", "ops@example.com cert-authority " + ca_line, "dev@example.com", "20250101Z",
         false},
        {"certificate expired", "*@example.com cert-authority " + ca_line, "dev@example.com", "20310101Z",
         false},
        {"CA key without cert-authority", "*@example.com " + ca_line, "dev@example.com", "20250101Z", false},
        {"namespace refused", "*@example.com cert-authority,namespaces=\"file\" " + ca_line,
         "dev@example.com", "20250101Z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(allowed, c.line + "\n");
        const std::vector<std::string> extra = {std::string("-Overify-time=") + c.verify_time};
        for (const fs::path& sig : {dir / "ours.sig", dir / "theirs.sig"}) {
            for (const bool keygen : {true, false}) {
                SCOPED_TRACE(sig.filename().string() + (keygen ? " by ssh-keygen" : " by varnel"));
                const RunResult run = VerifyWith(keygen, allowed, c.principal, "git", sig, message, extra);
                EXPECT_EQ(run.exit_status, c.good ? 0 : 255) << run.out << run.err;
                if (c.good) {
                    EXPECT_NE(run.out.find("with ED25519-CERT key SHA256:"), std::string::npos) << run.out;
                }
            }
        }
        ExpectSameFindPrincipals(allowed, dir / "ours.sig", extra);
    }
}

// An encrypted key signs with the pass phrase of VARNEL_PASSPHRASE; without
// one and without a terminal it is refused in words, nothing written.
TEST(SigEncryptedKey, PassphraseFromTheEnvironment) {
    TempDir dir;
    const fs::path key = dir / "key";
    fs::copy_file(FixturesDir() / "openssh" / "ed25519_enc.key", key);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    const std::string pass = ReadFile(FixturesDir() / "openssh" / "PASS");
    WriteFile(dir / "message", "text\n");
    RunOptions none = Env({{"VARNEL_PASSPHRASE", std::nullopt}});
    const RunResult refused =
        Varnel({"-Y", "sign", "-n", "file", "-f", key.string(), (dir / "message").string()}, none);
    EXPECT_EQ(refused.exit_status, 255);
    EXPECT_NE(refused.err.find("no pass phrase given"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "message.sig"));

    const RunResult signed_run =
        Varnel({"-Y", "sign", "-n", "file", "-f", key.string(), (dir / "message").string()},
               Env({{"VARNEL_PASSPHRASE", pass}}));
    ASSERT_EQ(signed_run.exit_status, 0) << signed_run.err;
    WriteFile(dir / "allowed", "me " + PublicLine("ed25519") + "\n");
    const RunResult good = Varnel({"sig", "verify", "-f", (dir / "allowed").string(), "-I", "me", "-n",
                                   "file", "-s", (dir / "message.sig").string()},
                                  Input("text\n"));
    EXPECT_EQ(good.exit_status, 0) << good.err;
}

// --- Through the agent ----------------------------------------------------

// The public half of a fixture key alone in a folder: only an agent can sign
// for it.
fs::path PublicOnly(const TempDir& dir, const std::string& name) {
    fs::create_directories(dir / "public");
    const fs::path pub = dir / "public" / (name + ".pub");
    fs::copy_file(FixturesDir() / "openssh" / (name + ".pub"), pub, fs::copy_options::overwrite_existing);
    return pub;
}

RunOptions WithInput(Environment env, std::string input) {
    RunOptions options = Env(std::move(env));
    options.input = std::move(input);
    return options;
}

// ssh-keygen -Y verify of a signature file by the key of fixture `name`.
RunResult KeygenVerifies(const TempDir& dir, const std::string& name, const fs::path& signature,
                         const std::string& message) {
    const fs::path allowed = dir / "allowed_signers";
    WriteFile(allowed, "dev@example.com " + PublicLine(name) + "\n");
    return VerifyWith(true, allowed, "dev@example.com", "git", signature, message);
}

class SigThroughAgent : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        if (!Have("ssh-keygen") || !Have("ssh-add")) GTEST_SKIP() << "ssh-keygen or ssh-add is not installed";
    }
};

// A key ssh-add gave the agent signs for its .pub alone: with -U as git runs
// the program, and with no private key beside the .pub; ssh-keygen verifies
// both, and deterministic signatures are ssh-keygen -U's bytes.
TEST_P(SigThroughAgent, AgentKeysSignForTheirPublicHalf) {
    const KeyCase& c = GetParam();
    START_AGENT(agent);
    TempDir dir;
    ASSERT_EQ(agent.SshAdd({PrivateCopy(dir, c.name).string()}).exit_status, 0);
    const fs::path pub = PublicOnly(dir, c.name);
    const std::string message = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
    WriteFile(dir / "ours", message);
    WriteFile(dir / "theirs", message);

    const RunResult ours = Varnel(
        {"-Y", "sign", "-U", "-f", pub.string(), "-n", "git", (dir / "ours").string()}, Env(agent.env()));
    ASSERT_EQ(ours.exit_status, 0) << ours.err;
    const RunResult theirs = RunTool(
        {"ssh-keygen", "-q", "-Y", "sign", "-U", "-f", pub.string(), "-n", "git", (dir / "theirs").string()},
        Env(agent.env()));
    ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
    const RunResult checked = KeygenVerifies(dir, c.name, dir / "ours.sig", message);
    EXPECT_EQ(checked.exit_status, 0) << checked.err << checked.out;
    EXPECT_NE(checked.out.find(std::string("Good \"git\" signature for dev@example.com with ") + c.type),
              std::string::npos)
        << checked.out;
    if (std::string(c.name) != "p256") {
        EXPECT_EQ(ReadFile(dir / "ours.sig"), ReadFile(dir / "theirs.sig"));
    }

    // No -U: the private key is not beside the .pub, so the agent signs;
    // and a public key file of another name (git's key:: literals), with
    // and without -U.
    const fs::path literal = dir / "public" / "literal";
    fs::copy_file(pub, literal);
    for (const std::string flag : {"", "-U"}) {
        SCOPED_TRACE("literal " + flag);
        std::vector<std::string> args = {"-Y", "sign", "-n", "git", "-f", literal.string()};
        if (!flag.empty()) args.push_back(flag);
        const RunResult run = Varnel(args, WithInput(agent.env(), message));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        WriteFile(dir / "literal.sig", run.out);
        const RunResult literal_checked = KeygenVerifies(dir, c.name, dir / "literal.sig", message);
        EXPECT_EQ(literal_checked.exit_status, 0) << literal_checked.err << literal_checked.out;
    }
    const RunResult piped =
        Varnel({"sig", "sign", "-n", "git", "-f", pub.string()}, WithInput(agent.env(), message));
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    WriteFile(dir / "piped.sig", piped.out);
    const RunResult piped_checked = KeygenVerifies(dir, c.name, dir / "piped.sig", message);
    EXPECT_EQ(piped_checked.exit_status, 0) << piped_checked.err << piped_checked.out;
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, SigThroughAgent,
                         ::testing::Values(KeyCase{"ed25519", "ED25519"}, KeyCase{"p256", "ECDSA"},
                                           KeyCase{"rsa", "RSA"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// No agent, a key it does not hold, an agent that refuses: each said in
// words, with ssh-keygen's status for the same request, and no signature
// file left behind.
TEST(SigAgentErrors, RefusalsAreSaidWithSshKeygensStatus) {
    if (!Have("ssh-keygen") || !Have("ssh-add")) GTEST_SKIP() << "ssh-keygen or ssh-add is not installed";
    TempDir dir;
    // Every confirmation the agent asks for is refused.
    const fs::path deny = dir / "deny";
    WriteFile(deny, "#!/bin/sh\nexit 1\n");
    fs::permissions(deny, fs::perms::owner_all);
    START_AGENT(agent);
    START_AGENT(
        confirming,
        Environment{{"SSH_ASKPASS", deny.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}});
    ASSERT_EQ(agent.SshAdd({PrivateCopy(dir, "ed25519").string()}).exit_status, 0);
    ASSERT_EQ(confirming.SshAdd({"-c", PrivateCopy(dir, "ed25519").string()}).exit_status, 0);
    const std::string held = PublicOnly(dir, "ed25519").string();
    const std::string other = PublicOnly(dir, "p256").string();
    const fs::path message = dir / "message";
    WriteFile(message, "a commit\n");

    struct Case {
        const char* what;
        Environment env;
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {"-U without SSH_AUTH_SOCK",
         {{"SSH_AUTH_SOCK", std::nullopt}},
         {"-U", "-f", held},
         "Couldn't get agent socket"},
        {"-U with no agent at the socket",
         {{"SSH_AUTH_SOCK", (dir / "none.sock").string()}},
         {"-U", "-f", held},
         "Couldn't get agent socket"},
        {"-U for a key the agent does not hold",
         agent.env(),
         {"-U", "-f", other},
         "Couldn't find key in agent"},
        // Without -U the private key beside the .pub is looked for, and is
        // not there either.
        {"a key neither the agent nor a file holds",
         agent.env(),
         {"-f", other},
         "No private key found for public key"},
        {"the agent refuses to sign", confirming.env(), {"-U", "-f", held}, "agent refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-Y", "sign", "-n", "git"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(message.string());
        const RunResult ours = Varnel(args, Env(c.env));
        EXPECT_NE(ours.err.find(c.said), std::string::npos) << ours.err;
        EXPECT_FALSE(fs::exists(dir / "message.sig"));
        args.insert(args.begin(), "ssh-keygen");
        const RunResult theirs = RunTool(args, Env(c.env));
        EXPECT_EQ(ours.exit_status, theirs.exit_status) << theirs.err;
        EXPECT_EQ(ours.exit_status, 255);
        fs::remove(dir / "message.sig");
    }
}

// A certificate's .pub with its key in the agent: the signature carries the
// certificate, whether the agent holds the plain key or the certificate too,
// and ssh-keygen takes it through a cert-authority line.
TEST(SigAgentCertificates, CertificateSignsThroughTheAgent) {
    if (!Have("ssh-keygen") || !Have("ssh-add")) GTEST_SKIP() << "ssh-keygen or ssh-add is not installed";
    START_AGENT(agent);
    TempDir dir;
    const std::string ca = (dir / "ca").string(), id = (dir / "id").string();
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ca}).exit_status, 0);
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", id}).exit_status, 0);
    // The plain key first, then (with the certificate beside it) both.
    ASSERT_EQ(agent.SshAdd({id}).exit_status, 0);
    ASSERT_EQ(RunTool({"ssh-keygen", "-q", "-s", ca, "-I", "dev", "-n", "dev@example.com", id + ".pub"})
                  .exit_status,
              0);
    fs::create_directories(dir / "public");
    fs::copy_file(id + "-cert.pub", dir / "public" / "id-cert.pub");
    const std::string cert = (dir / "public" / "id-cert.pub").string();
    const fs::path allowed = dir / "allowed_signers";
    WriteFile(allowed, "dev@example.com cert-authority " + ReadFile(ca + ".pub"));
    const std::string message = "a tag\n";

    for (const bool certificate_in_agent : {false, true}) {
        SCOPED_TRACE(certificate_in_agent ? "the agent holds the certificate" : "the agent holds the key");
        if (certificate_in_agent) {
            ASSERT_EQ(agent.SshAdd({id}).exit_status, 0);
        }
        EXPECT_EQ(agent.SshAdd({"-l"}).out.find("-CERT") != std::string::npos, certificate_in_agent);
        const RunResult ours =
            Varnel({"-Y", "sign", "-U", "-n", "git", "-f", cert}, WithInput(agent.env(), message));
        ASSERT_EQ(ours.exit_status, 0) << ours.err;
        // ssh-keygen 9.2 asks an agent that holds the plain key to sign
        // with the certificate, which it refuses; with the certificate
        // there, the two signatures are the same bytes.
        if (certificate_in_agent) {
            const RunResult theirs = RunTool({"ssh-keygen", "-Y", "sign", "-U", "-n", "git", "-f", cert},
                                             WithInput(agent.env(), message));
            ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
            EXPECT_EQ(ours.out, theirs.out);
        }
        WriteFile(dir / "message.sig", ours.out);
        const RunResult checked =
            VerifyWith(true, allowed, "dev@example.com", "git", dir / "message.sig", message);
        EXPECT_EQ(checked.exit_status, 0) << checked.err;
        EXPECT_NE(checked.out.find("ED25519-CERT"), std::string::npos) << checked.out;
    }
}

// --- git ------------------------------------------------------------------

class GitSigning : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("git")) GTEST_SKIP() << "git is not installed";
        if (!Have("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
        repo_ = dir_ / "repo";
        fs::create_directories(repo_);
        ASSERT_EQ(Git({"init", "-q"}).exit_status, 0);
        Git({"config", "user.name", "Dev"});
        Git({"config", "user.email", "dev@example.com"});
        Git({"config", "gpg.format", "ssh"});
        Git({"config", "gpg.ssh.allowedSignersFile", (dir_ / "allowed_signers").string()});
    }
    RunResult Git(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"git", "-C", repo_.string()});
        Environment env = env_;
        env.insert({{"GIT_CONFIG_GLOBAL", "/dev/null"},
                    {"GIT_CONFIG_NOSYSTEM", "1"},
                    {"HOME", dir_.path().string()},
                    {"GIT_COMMITTER_DATE", "1700000000 +0000"},
                    {"GIT_AUTHOR_DATE", "1700000000 +0000"}});
        RunOptions options = Env(std::move(env));
        options.input = input;
        return RunTool(args, options);
    }
    void UseProgram(const std::string& program) { Git({"config", "gpg.ssh.program", program}); }
    // The key git signs with, and the allowed_signers line for it.
    void UseKey(const fs::path& key, const std::string& public_line) {
        Git({"config", "user.signingkey", key.string()});
        WriteFile(dir_ / "allowed_signers", "dev@example.com " + public_line + "\n");
    }
    void Commit(const std::string& what) {
        WriteFile(repo_ / "file", what);
        Git({"add", "file"});
        const RunResult run = Git({"commit", "-q", "-S", "-m", what});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    void ExpectVerifiedByBoth(const std::vector<std::string>& verify) {
        for (const std::string& program : {std::string(VARNEL_PROGRAM), std::string("ssh-keygen")}) {
            SCOPED_TRACE("checked with " + program);
            UseProgram(program);
            const RunResult run = Git(verify);
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_NE(run.err.find("Good \"git\" signature for dev@example.com with"), std::string::npos)
                << run.err;
        }
    }
    TempDir dir_;
    fs::path repo_;
    Environment env_;  // more for git and the programs it runs
};

// Commits and tags signed through varnel check with git verify-commit and
// verify-tag with either program; one ssh-keygen signs checks with varnel;
// git log shows the good signature.
TEST_F(GitSigning, CommitsAndTagsSignedAndVerifiedWithEitherProgram) {
    const fs::path key = PrivateCopy(dir_, "ed25519");
    UseKey(key, PublicLine("ed25519"));
    UseProgram(VARNEL_PROGRAM);
    Commit("first");
    ExpectVerifiedByBoth({"verify-commit", "HEAD"});
    ASSERT_EQ(Git({"tag", "-s", "-m", "release", "v1"}).exit_status, 0);
    ExpectVerifiedByBoth({"verify-tag", "v1"});

    UseProgram("ssh-keygen");
    Commit("second, by ssh-keygen");
    ExpectVerifiedByBoth({"verify-commit", "HEAD"});

    UseProgram(VARNEL_PROGRAM);
    const RunResult log = Git({"log", "--show-signature", "-1"});
    EXPECT_NE(log.out.find("Good \"git\" signature for dev@example.com with ED25519 key SHA256:"),
              std::string::npos)
        << log.out;

    // A key that allowed_signers does not list is not trusted by either.
    WriteFile(dir_ / "allowed_signers", "dev@example.com " + PublicLine("p256") + "\n");
    for (const std::string& program : {std::string(VARNEL_PROGRAM), std::string("ssh-keygen")}) {
        SCOPED_TRACE(program);
        UseProgram(program);
        EXPECT_NE(Git({"verify-commit", "HEAD"}).exit_status, 0);
    }
}

// Keys in formats only varnel reads among git's programs: a PuTTY version 3
// key (written by puttygen) and a PKCS#8 key (written by ssh-keygen) sign
// commits that git checks with ssh-keygen.
TEST_F(GitSigning, PuttyAndPkcs8KeysSignCommitsSshKeygenVerifies) {
    struct Case {
        const char* what;
        const char* tool;
        std::vector<std::string> make;  // writes dir/KEYFILE from dir/source
        const char* file;
        const char* header;
        std::string public_line;  // empty: the tool's KEYFILE.pub
    };
    const fs::path source = PrivateCopy(dir_, "ed25519");
    const fs::path rsa_source = dir_ / "rsa_pkcs8";
    const Case cases[] = {
        {"PPK v3",
         "puttygen",
         {"puttygen", source.string(), "-O", "private", "--ppk-param", "version=3", "-o",
          (dir_ / "key.ppk").string()},
         "key.ppk",
         "PuTTY-User-Key-File-3: ssh-ed25519",
         PublicLine("ed25519")},
        {"PKCS#8",
         "ssh-keygen",
         {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", "", "-f", rsa_source.string()},
         "rsa_pkcs8",
         "-----BEGIN PRIVATE KEY-----",
         ""},
    };
    UseProgram(VARNEL_PROGRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!Have(c.tool)) {
            std::cout << c.tool << " is not installed: " << c.what << " skipped\n";
            continue;
        }
        const RunResult made = RunTool(c.make, Input(""));
        ASSERT_EQ(made.exit_status, 0) << made.err;
        const fs::path key = dir_ / c.file;
        ASSERT_EQ(ReadFile(key).rfind(c.header, 0), 0u) << ReadFile(key).substr(0, 80);
        // The public line as the key's own writer gave it.
        std::string line =
            c.public_line.empty() ? ReadFile(dir_ / (std::string(c.file) + ".pub")) : c.public_line;
        line = line.substr(0, line.find('\n'));
        UseKey(key, line);
        UseProgram(VARNEL_PROGRAM);
        Commit(c.what);
        UseProgram("ssh-keygen");
        const RunResult run = Git({"verify-commit", "HEAD"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(run.err.find("Good \"git\" signature for dev@example.com"), std::string::npos) << run.err;
    }
}

// user.signingkey as a key:: literal whose private key only the agent holds:
// git writes the public line to a file of its own, not named .pub, and runs
// the program on it (git 2.39 without -U, later ones with it); the commit
// verifies with either program.
TEST_F(GitSigning, KeyLiteralSignsThroughTheAgent) {
    if (!Have("ssh-add")) GTEST_SKIP() << "ssh-add is not installed";
    START_AGENT(agent);
    const fs::path key = PrivateCopy(dir_, "ed25519");
    ASSERT_EQ(agent.SshAdd({key.string()}).exit_status, 0);
    fs::remove(key);
    fs::remove(key.string() + ".pub");
    env_ = agent.env();
    Git({"config", "user.signingkey", "key::" + PublicLine("ed25519")});
    WriteFile(dir_ / "allowed_signers", "dev@example.com " + PublicLine("ed25519") + "\n");
    UseProgram(VARNEL_PROGRAM);
    Commit("signed by the agent");
    ExpectVerifiedByBoth({"verify-commit", "HEAD"});
}

}  // namespace
}  // namespace varnel::cli_test
