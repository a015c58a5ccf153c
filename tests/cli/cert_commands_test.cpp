// varnel cert and krl against ssh-keygen: the text of -L for OpenSSH's
// vectors, certificates signed by both from the same inputs over a table of
// CA types, subject types, kinds and option sets, the refusals that write
// nothing, the CA's pass phrase, and -Q's answers on both tools' KRLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

// The tests give varnel and ssh-keygen the same inputs and compare what comes out. Certificates
// cannot be compared byte for byte, since each holds a random nonce, so those of both tools are
// printed by ssh-keygen -L and the texts compared. Keys are made by MakeKey in a TempDir or copied
// from the fixtures, and a certificate lands beside its subject as NAME-cert.pub, which is where
// the tests look for it. Tests that compare the two tools' output skip when HaveKeygen says no;
// the others check varnel's status, messages and JSON.
const fs::path kCerts = FixturesDir() / "certs";
// ssh-keygen reads and prints validity times in local time unless they end in Z, so the zone is
// pinned to keep the texts the same on every machine. Keygen() runs under it each time.
const Environment kUtc = {{"TZ", "UTC"}};

RunResult Keygen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ssh-keygen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, Env(kUtc));
}

// The option -? gets only the usage text and a failure status, so the result is compared with -1
// and not with 0. The fixed path must exist too: an ssh-keygen elsewhere on PATH counts as not
// installed.
bool HaveKeygen() { return Keygen({"-?"}).exit_status != -1 && fs::exists("/usr/bin/ssh-keygen"); }

// A key made by ssh-keygen, private at DIR/NAME and public at DIR/NAME.pub.
void MakeKey(const fs::path& dir, const std::string& name, const std::string& type) {
    std::vector<std::string> args = {"-q", "-N", "", "-C", name + " comment", "-f", (dir / name).string()};
    // The type is NAME or NAME:BITS. "ecdsa:384" becomes -t ecdsa -b 384; "ed25519" has no colon,
    // so substr takes the whole word and -b is left out.
    const auto colon = type.find(':');
    args.insert(args.end(), {"-t", type.substr(0, colon)});
    if (colon != std::string::npos) args.insert(args.end(), {"-b", type.substr(colon + 1)});
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test runs on and fails again where it uses the key that was not made.
    ASSERT_EQ(Keygen(args).exit_status, 0) << type;
}

TEST(CliCert, ShowPrintsWhatSshKeygenPrintsForOpenSshVectors) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    for (const auto& entry : fs::directory_iterator(kCerts / "openssh")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with("-cert.pub")) continue;
        SCOPED_TRACE(name);
        const RunResult ours = Varnel({"cert", "show", entry.path().string()}, Env(kUtc));
        EXPECT_EQ(ours.exit_status, 0) << ours.err;
        EXPECT_EQ(ours.out, Keygen({"-L", "-f", entry.path().string()}).out);
        const RunResult json = Varnel({"cert", "show", "--json", entry.path().string()}, Env(kUtc));
        const auto objects = JsonLines(json.out);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_TRUE(objects[0]["ok"]);
        EXPECT_FALSE(objects[0]["key_id"].get<std::string>().empty());
    }
}

// Several certificates in one file, and one from standard input: headed
// "FILE:N:" and "(stdin):1:" as ssh-keygen heads them; a plain key line is
// refused as no certificate.
TEST(CliCert, ShowHeadsEachCertificateOfAFileAsSshKeygen) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const std::string a = ReadFile(kCerts / "openssh" / "ed25519_1-cert.pub");
    const std::string b = ReadFile(kCerts / "openssh" / "host-cert.pub");
    WriteFile(dir / "many", "# certificates\n" + a + "\n" + b);
    const RunResult ours = Varnel({"cert", "show", (dir / "many").string()}, Env(kUtc));
    EXPECT_EQ(ours.out, Keygen({"-L", "-f", (dir / "many").string()}).out);
    RunOptions input = Env(kUtc);
    input.input = a;
    // The head is 10 characters, and the newline and the first space of the indented text make 12.
    // A shorter output gives a shorter string and fails the comparison; it does not throw.
    EXPECT_EQ(Varnel({"cert", "show", "-"}, input).out.substr(0, 12), "(stdin):1:\n ");
    const RunResult plain = Varnel({"cert", "show", (kCerts / "keygen" / "user.pub").string()});
    EXPECT_EQ(plain.exit_status, 1);
    EXPECT_NE(plain.err.find("not a certificate"), std::string::npos);
}

// The arguments go unchanged to both tools, so a set may hold only options that both spell alike.
// The host flag differs between them and is added apart from the set.
struct OptionSet {
    const char* name;
    std::vector<std::string> args;
};

// Certificates that ssh-keygen and varnel sign from the same key, CA and
// options are shown alike by ssh-keygen -L (its text holds every field but
// the nonce and the signature).
TEST(CliCert, SignedCertificatesShowAsSshKeygensDo) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const std::vector<std::string> types = {"rsa:2048",  "dsa",       "ecdsa:256",
                                            "ecdsa:384", "ecdsa:521", "ed25519"};
    // The keys are made once, as ca0 to ca5 and key0 to key5, and reused in every pairing; the
    // loops below rebuild these names from the indexes.
    for (std::size_t i = 0; i < types.size(); ++i) {
        MakeKey(dir.path(), "ca" + std::to_string(i), types[i]);
        MakeKey(dir.path(), "key" + std::to_string(i), types[i]);
    }
    // The serial is the largest 64-bit value, 2^64 - 1. In the "options" set, clear drops the
    // default permissions before permit-pty gives one back, and zz is named before aa although a
    // certificate has to hold its extensions in order of name, so the signer must sort them.
    const std::vector<OptionSet> option_sets = {
        {"defaults", {"-I", "plain"}},
        {"principals, serial, absolute validity",
         {"-I", "id with spaces", "-n", "alice,bob,carol", "-z", "18446744073709551615", "-V",
          "20260101:20270101123456"}},
        {"options", {"-I", "opts",
                     "-n", "alice",
                     "-V", "always:20300101Z",
                     "-O", "clear",
                     "-O", "permit-pty",
                     "-O", "force-command=/bin/echo hi",
                     "-O", "source-address=10.0.0.0/8,::1",
                     "-O", "extension:zz@example.com=v",
                     "-O", "critical:verify-required",
                     "-O", "no-touch-required",
                     "-O", "extension:aa@example.com"}},
        {"hex validity, some defaults off",
         {"-I", "hex", "-V", "0x10:0xffffffff", "-O", "no-x11-forwarding", "-O", "no-user-rc"}},
    };
    int compared = 0;
    for (std::size_t ca = 0; ca < types.size(); ++ca) {
        for (std::size_t key = 0; key < types.size(); ++key) {
            for (const bool host : {false, true}) {
                // The sets rotate over the table, which keeps it at 72 pairs of signings where
                // every set for every pairing would take 288. With CA 1 and key 2, the user
                // certificate gets set 3 and the host one (1 + 2 + 1) % 4 = 0, the defaults.
                const OptionSet& set = option_sets[(ca + key + (host ? 1 : 0)) % option_sets.size()];
                SCOPED_TRACE(types[ca] + " CA, " + types[key] + " key, " + (host ? "host, " : "user, ") +
                             set.name);
                const std::string key_name = "key" + std::to_string(key);
                // Both tools name their output after the subject file, so each gets a folder of
                // its own; with one folder the second k-cert.pub would replace the first, and a
                // certificate would be compared with itself.
                fs::create_directories(dir / "theirs");
                fs::create_directories(dir / "ours");
                fs::copy_file(dir / (key_name + ".pub"), dir / "theirs" / "k.pub",
                              fs::copy_options::overwrite_existing);
                fs::copy_file(dir / (key_name + ".pub"), dir / "ours" / "k.pub",
                              fs::copy_options::overwrite_existing);
                const std::string ca_file = (dir / ("ca" + std::to_string(ca))).string();
                std::vector<std::string> theirs = {"-q", "-s", ca_file};
                std::vector<std::string> ours = {"cert", "sign", "--ca", ca_file};
                // The loop goes over pointers so that the insertions reach the two vectors
                // themselves, and the pointer also tells which tool's spelling of the host flag to
                // add.
                for (auto* args : {&theirs, &ours}) {
                    args->insert(args->end(), set.args.begin(), set.args.end());
                    if (host) args->push_back(args == &theirs ? "-h" : "--host");
                }
                theirs.push_back((dir / "theirs" / "k.pub").string());
                ours.push_back((dir / "ours" / "k.pub").string());
                const RunResult keygen = Keygen(theirs);
                ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
                const RunResult varnel = Varnel(ours, Env(kUtc));
                ASSERT_EQ(varnel.exit_status, 0) << varnel.err;
                const std::string expected =
                    Keygen({"-L", "-f", (dir / "theirs" / "k-cert.pub").string()}).out;
                const std::string shown = Keygen({"-L", "-f", (dir / "ours" / "k-cert.pub").string()}).out;
                // If nothing was shown, find below would return npos and substr would throw,
                // hiding the real failure.
                ASSERT_FALSE(shown.empty());
                // The first line names the file, which lies in a different folder for each tool,
                // so the texts are compared from the first newline on.
                EXPECT_EQ(shown.substr(shown.find('\n')), expected.substr(expected.find('\n')));
                // Our show agrees with theirs on both.
                EXPECT_EQ(Varnel({"cert", "show", (dir / "ours" / "k-cert.pub").string()}, Env(kUtc)).out,
                          shown);
                // The comment of the key file is kept, as ssh-keygen keeps it.
                const std::string line = ReadFile(dir / "ours" / "k-cert.pub");
                EXPECT_NE(line.find(" " + key_name + " comment\n"), std::string::npos);
                ++compared;
            }
        }
    }
    // Six CA types by six key types by two kinds. A seventh type makes this 7 * 7 * 2 = 98, so the
    // number has to change with the list.
    EXPECT_EQ(compared, 72);
}

// Security-key public keys (no private half here) are certified alike too.
TEST(CliCert, SecurityKeySubjectsShowAsSshKeygensDo) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    MakeKey(dir.path(), "ca", "ecdsa:384");
    for (const char* key : {"ecdsa_sk1", "ed25519_sk1"}) {
        SCOPED_TRACE(key);
        for (const char* side : {"theirs", "ours"}) {
            fs::create_directories(dir / side);
            fs::copy_file(FixturesDir() / "sk" / (std::string(key) + ".pub"), dir / side / "k.pub",
                          fs::copy_options::overwrite_existing);
        }
        // The option no-touch-required is there because it concerns security keys: it lets a
        // signature through that was made without a touch of the device.
        const std::vector<std::string> common = {
            "-I", "sk", "-n", "alice", "-V", "20260101:20270101", "-O", "no-touch-required"};
        std::vector<std::string> theirs = {"-q", "-s", (dir / "ca").string()};
        std::vector<std::string> ours = {"cert", "sign", "--ca", (dir / "ca").string()};
        theirs.insert(theirs.end(), common.begin(), common.end());
        ours.insert(ours.end(), common.begin(), common.end());
        theirs.push_back((dir / "theirs" / "k.pub").string());
        ours.push_back((dir / "ours" / "k.pub").string());
        ASSERT_EQ(Keygen(theirs).exit_status, 0);
        ASSERT_EQ(Varnel(ours).exit_status, 0);
        const std::string expected = Keygen({"-L", "-f", (dir / "theirs" / "k-cert.pub").string()}).out;
        const std::string shown = Keygen({"-L", "-f", (dir / "ours" / "k-cert.pub").string()}).out;
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.substr(shown.find('\n')), expected.substr(expected.find('\n')));
    }
}

TEST(CliCert, RsaCaSignatureAlgorithmAsAsked) {
    TempDir dir;
    MakeKey(dir.path(), "ca", "rsa:2048");
    MakeKey(dir.path(), "k", "ed25519");
    for (const auto& [flag, expected] : std::vector<std::pair<std::string, std::string>>{
             {"", "rsa-sha2-512"}, {"rsa-sha2-256", "rsa-sha2-256"}, {"ssh-rsa", "ssh-rsa"}}) {
        std::vector<std::string> args = {"cert", "sign", "--ca", (dir / "ca").string(), "-I", "x"};
        if (!flag.empty()) args.insert(args.end(), {"-t", flag});
        // The subject is the same file in each round, so signing has to replace the certificate of
        // the round before; if that one stayed, the JSON below would show the earlier algorithm.
        args.push_back((dir / "k.pub").string());
        ASSERT_EQ(Varnel(args).exit_status, 0);
        const auto json = JsonLines(Varnel({"cert", "show", "--json", (dir / "k-cert.pub").string()}).out);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["signature_algorithm"], expected);
    }
}

// A CA key in a format ssh-keygen cannot read (PuTTY's, here encrypted)
// signs a certificate that ssh-keygen shows as signed by that key.
TEST(CliCert, CaFromAPuttyFile) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    MakeKey(dir.path(), "k", "ed25519");
    const fs::path putty = FixturesDir() / "putty";
    const RunResult r =
        Varnel({"cert", "sign", "--ca", (putty / "rsa_enc.ppk").string(), "--passphrase-file",
                (putty / "rsa_enc.pass").string(), "-I", "from putty", (dir / "k.pub").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string shown = Keygen({"-L", "-f", (dir / "k-cert.pub").string()}).out;
    const std::string ca_line = Keygen({"-l", "-f", (putty / "rsa.pub").string()}).out;
    // ssh-keygen -l prints the bits, the fingerprint, the comment and the type; this cuts out the
    // second word. In "2048 SHA256:abc name (RSA)" the spaces are at 4 and 15, so it takes 15 - 4
    // - 1 = 10 characters from position 5: "SHA256:abc".
    const std::string ca_fingerprint = ca_line.substr(
        ca_line.find(' ') + 1, ca_line.find(' ', ca_line.find(' ') + 1) - ca_line.find(' ') - 1);
    EXPECT_NE(shown.find("Signing CA: RSA " + ca_fingerprint + " (using rsa-sha2-512)"), std::string::npos)
        << shown;
}

// Every refusal says why and leaves what was there: no -cert.pub made, an
// old one kept as it was.
TEST(CliCert, SignRefusalsWriteNothing) {
    TempDir dir;
    MakeKey(dir.path(), "ca", "ed25519");
    MakeKey(dir.path(), "k", "ed25519");
    MakeKey(dir.path(), "other", "ecdsa:256");
    // The text is no certificate at all, so a successful signing of k.pub could not leave the file
    // looking the same.
    WriteFile(dir / "k-cert.pub", "the old certificate\n");
    std::string many;
    // Names p0 to p256, comma-separated with none before the first: 257 in all, one more than the
    // message below allows.
    for (int i = 0; i < 257; ++i) many += (i ? ",p" : "p") + std::to_string(i);
    // This leaves other-cert.pub, a real certificate, which a case below offers as a subject and
    // the end of the test offers as a CA. It must exist before either, or they would fail for a
    // missing file instead.
    ASSERT_EQ(Varnel({"cert", "sign", "--ca", (dir / "ca").string(), "-I", "x", (dir / "other.pub").string()})
                  .exit_status,
              0);
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"empty interval", {"-V", "20270101:20260101"}, "empty certificate validity interval"},
        {"same start and end", {"-V", "0x10:0x10"}, "empty certificate validity interval"},
        {"bad -V", {"-V", "tomorrow"}, "invalid certificate life"},
        {"257 principals", {"-n", many}, "at most 256"},
        {"empty principal", {"-n", "a,,b"}, "empty principal"},
        {"an option name twice", {"-O", "extension:x", "-O", "extension:x=1"}, "given twice"},
        {"unknown option", {"-O", "permit-everything"}, "unsupported certificate option"},
        {"bad serial", {"-z", "12a"}, "invalid serial"},
        // The CA is an Ed25519 key, which has one signature algorithm.
        {"an algorithm for a non-RSA CA", {"-t", "rsa-sha2-256"}, "chosen only for an RSA CA"},
        {"a certificate as subject", {"--", (dir / "other-cert.pub").string()}, "cannot be certified"},
        {"a missing second key", {"--", (dir / "missing.pub").string()}, "missing.pub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args = {"cert", "sign", "--ca", (dir / "ca").string(), "-I", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Cases that start with "--" bring a bad subject, and k.pub is then added after it as a
        // second one. A signer that went on past the bad subject would replace k-cert.pub, so
        // these cases check that one refusal stops the whole run. The other cases get their "--"
        // here.
        if (c.args.empty() || c.args[0] != "--") args.push_back("--");
        args.push_back((dir / "k.pub").string());
        const RunResult r = Varnel(args);
        EXPECT_NE(r.exit_status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "k-cert.pub"), "the old certificate\n");
    }
    // A CA that is a certificate file is no private key.
    const RunResult chained = Varnel(
        {"cert", "sign", "--ca", (dir / "other-cert.pub").string(), "-I", "x", (dir / "k.pub").string()});
    EXPECT_EQ(chained.exit_status, 1);
    EXPECT_EQ(ReadFile(dir / "k-cert.pub"), "the old certificate\n");
}

// The CA's pass phrase: asked for on the terminal only when the file is
// encrypted, taken from --passphrase-file or the environment otherwise; none
// and no terminal is a refusal that writes nothing.
TEST(CliCert, EncryptedCaPassPhrase) {
    TempDir dir;
    fs::copy_file(kCerts / "keygen" / "ca_rsa.key", dir / "ca");
    fs::permissions(dir / "ca", fs::perms::owner_read | fs::perms::owner_write);
    fs::copy_file(kCerts / "keygen" / "user.pub", dir / "k.pub");
    const std::string pass = ReadFile(kCerts / "PASS");
    const std::vector<std::string> sign = {
        "cert", "sign", "--ca", (dir / "ca").string(), "-I", "x", (dir / "k.pub").string()};

    // The variable is taken out of the environment so that one set in the shell that runs the
    // tests cannot unlock the key and turn the refusal into a success.
    const RunResult none = Varnel(sign, Env({{"VARNEL_PASSPHRASE", std::nullopt}}));
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_NE(none.err.find("pass phrase"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dir / "k-cert.pub"));

    EXPECT_EQ(Varnel(sign, Env({{"VARNEL_PASSPHRASE", pass}})).exit_status, 0);
    ASSERT_TRUE(fs::exists(dir / "k-cert.pub"));
    fs::remove(dir / "k-cert.pub");
    // The newline is not part of the pass phrase, which worked without it from the environment, so
    // this run succeeds only if the reader of the file drops it.
    WriteFile(dir / "pass", pass + "\n");
    std::vector<std::string> with_file = sign;
    // Position 2 is just behind "cert", "sign", so the option stands among those of the
    // subcommand. It goes into a copy because the terminal run below needs the command without it.
    with_file.insert(with_file.begin() + 2, {"--passphrase-file", (dir / "pass").string()});
    EXPECT_EQ(Varnel(with_file).exit_status, 0);

    const PtyResult asked = VarnelOnTerminal(sign, "Enter passphrase for CA key", pass);
    EXPECT_TRUE(asked.prompted) << asked.transcript;
    EXPECT_EQ(asked.exit_status, 0) << asked.transcript;

    MakeKey(dir.path(), "clear_ca", "ed25519");
    // Only the opening words are waited for, so a prompt with a different ending would be noticed
    // as well.
    const PtyResult clear = VarnelOnTerminal(
        {"cert", "sign", "--ca", (dir / "clear_ca").string(), "-I", "x", (dir / "k.pub").string()},
        "Enter passphrase", "unused");
    EXPECT_FALSE(clear.prompted) << clear.transcript;
    EXPECT_EQ(clear.exit_status, 0) << clear.transcript;
}

TEST(CliCert, VerifyVerdictsAndTokens) {
    TempDir dir;
    MakeKey(dir.path(), "ca", "ed25519");
    MakeKey(dir.path(), "other_ca", "ecdsa:256");
    MakeKey(dir.path(), "k", "ed25519");
    // The times end in Z, so the verdicts below do not hang on the time zone of the machine.
    // Serial 77 is the one the KRL made next revokes.
    ASSERT_EQ(Varnel({"cert", "sign", "--ca", (dir / "ca").string(), "-I", "id", "-n", "alice", "-z", "77",
                      "-V", "20260101Z:20270101Z", (dir / "k.pub").string()})
                  .exit_status,
              0);
    WriteFile(dir / "spec", "serial: 77\n");
    ASSERT_EQ(Varnel({"krl", "create", "-o", (dir / "krl").string(), "--ca", (dir / "ca.pub").string(),
                      (dir / "spec").string()})
                  .exit_status,
              0);
    struct Case {
        std::vector<std::string> args;
        const char* token;
    };
    const std::string cert = (dir / "k-cert.pub").string();
    const std::string ca = (dir / "ca.pub").string();
    // Each refused case departs from the accepted one in the point its token names, and --at sets
    // the time of judgement so that the answers do not change as the clock moves on.
    const Case cases[] = {
        {{"--ca", ca, "--principal", "alice", "--at", "20260601Z"}, "ok"},
        {{"--ca", ca, "--principal", "alice", "--at", "20280101Z"}, "expired"},
        {{"--ca", ca, "--principal", "alice", "--at", "20250101Z"}, "not-yet-valid"},
        {{"--ca", ca, "--principal", "bob", "--at", "20260601Z"}, "wrong-principal"},
        {{"--ca", (dir / "other_ca.pub").string(), "--at", "20260601Z"}, "untrusted-ca"},
        {{"--ca", ca, "--host", "--at", "20260601Z"}, "wrong-kind"},
        {{"--ca", ca, "--krl", (dir / "krl").string(), "--at", "20260601Z"}, "revoked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // Here --json has to stay at index 3: the erase below removes it by position to repeat the
        // same question in text form.
        std::vector<std::string> args = {"cert", "verify", cert, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Varnel(args);
        const auto json = JsonLines(r.out);
        ASSERT_EQ(json.size(), 1u) << r.out << r.err;
        EXPECT_EQ(json[0]["reason"], c.token);
        EXPECT_EQ(r.exit_status, std::string(c.token) == "ok" ? 0 : 1);
        args.erase(args.begin() + 3);
        const RunResult text = Varnel(args);
        EXPECT_EQ(text.out.find(cert + (std::string(c.token) == "ok" ? ": accepted: " : ": refused: ")), 0u)
            << text.out;
    }
    // A byte of the signature changed: refused as a bad signature.
    std::string line = ReadFile(dir / "k-cert.pub");
    // The line is a type, the base64 blob and a comment, so the second space marks the end of the
    // blob.
    const std::size_t end = line.find(' ', line.find(' ') + 1);
    // The signature is the last field of a certificate, so 8 characters before the end lies inside
    // it and clear of the padding, which is two characters at most. The new letter always differs
    // from the old one and is valid base64, so the file still parses and only the signature is
    // wrong.
    line[end - 8] = line[end - 8] == 'A' ? 'Z' : 'A';
    WriteFile(dir / "bad-cert.pub", line);
    // Neither a CA nor a time is given, so the certificate may also be outside its validity on the
    // day of the run; the expected token requires the bad signature to be the reason reported all
    // the same.
    const auto bad = JsonLines(Varnel({"cert", "verify", (dir / "bad-cert.pub").string(), "--json"}).out);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["reason"], "bad-signature");
}

// The SHA-1 CA signature: refused by default, accepted with a warning when
// asked.
TEST(CliCert, ShaOneCaSignatureNeedsAcceptSha1) {
    const std::string cert = (kCerts / "openssh" / "rsa_1_sha1-cert.pub").string();
    const RunResult refused = Varnel({"cert", "verify", cert, "--at", "20000101Z", "--principal", "user1"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.out.find("SHA-1"), std::string::npos);
    // The arguments are those of the refused run plus one flag, so the signature algorithm alone
    // was the cause of that refusal.
    const RunResult accepted =
        Varnel({"cert", "verify", cert, "--at", "20000101Z", "--principal", "user1", "--accept-sha1"});
    EXPECT_EQ(accepted.exit_status, 0) << accepted.out;
    EXPECT_NE(accepted.err.find("warning"), std::string::npos);
}

TEST(CliCert, InfoListsCertificatesAsSshKeygenL) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    const fs::path file = kCerts / "keygen" / "plain-cert.pub";
    const RunResult r = Varnel({"info", file.string()}, Env(kUtc));
    EXPECT_EQ(r.exit_status, 0);
    // Only the first line has a counterpart in ssh-keygen -l; the certificate details after it are
    // varnel's own. With no newline in the output, npos + 1 wraps to 0 and the comparison is with
    // an empty string, so it fails as it should.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), Keygen({"-l", "-f", file.string()}).out);
    EXPECT_NE(r.out.find("key id \"plain\", serial 8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("principals: alice"), std::string::npos);
    EXPECT_NE(r.out.find("valid: forever"), std::string::npos);
    const auto json = JsonLines(Varnel({"info", "--json", file.string()}).out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["certificate"]["serial"], 8);
}

// `varnel krl query` answers as `ssh-keygen -Q`, on ssh-keygen's KRL and on
// ours made from the same spec; `krl show` prints what `ssh-keygen -Q -l`
// prints.
TEST(CliKrl, QueryAndShowAgreeWithSshKeygen) {
    if (!HaveKeygen()) GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const fs::path keygen = kCerts / "keygen";
    // The CA is given as a public key: the KRL needs it only to say whose serials and key ids are
    // revoked, not to sign anything.
    const RunResult made = Varnel({"krl", "create", "-o", (dir / "ours.krl").string(), "--ca",
                                   (keygen / "ca_rsa.pub").string(), "-z", "3", (keygen / "spec").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    std::vector<std::string> files;
    for (const char* f :
         {"plain-cert.pub", "many-cert.pub", "revoked.pub", "sha1.pub", "sha256.pub", "kept.pub"})
        files.push_back((keygen / f).string());
    for (const fs::path& krl : {keygen / "revoked.krl", dir / "ours.krl"}) {
        SCOPED_TRACE(krl.string());
        std::vector<std::string> ours = {"krl", "query", krl.string()};
        std::vector<std::string> theirs = {"-Q", "-f", krl.string()};
        ours.insert(ours.end(), files.begin(), files.end());
        theirs.insert(theirs.end(), files.begin(), files.end());
        const RunResult a = Varnel(ours);
        const RunResult b = Keygen(theirs);
        EXPECT_EQ(a.out, b.out);
        // ssh-keygen -Q fails when any of the keys asked about is revoked, so the status is
        // compared between the tools and not expected to be 0.
        EXPECT_EQ(a.exit_status, b.exit_status);
        EXPECT_EQ(Varnel({"krl", "show", krl.string()}, Env(kUtc)).out,
                  Keygen({"-Q", "-l", "-f", krl.string()}).out);
    }
}

TEST(CliKrl, BadSpecWritesNothing) {
    TempDir dir;
    // The word serves twice: as the file that the refused create must leave alone, and, since it
    // is no KRL, as the broken input for show at the end.
    WriteFile(dir / "old.krl", "old");
    // A serial means something only together with the CA that issued it, and the command below
    // names none, so the spec cannot be carried out.
    WriteFile(dir / "spec", "serial: 5\n");
    const RunResult r = Varnel({"krl", "create", "-o", (dir / "old.krl").string(), (dir / "spec").string()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("needs a CA key"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "old.krl"), "old");
    const RunResult broken = Varnel({"krl", "show", (dir / "old.krl").string()});
    EXPECT_EQ(broken.exit_status, 1);
}

}  // namespace
}  // namespace varnel::cli_test
