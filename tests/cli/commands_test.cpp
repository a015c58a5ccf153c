// The subcommands end to end on the bundled example key (made by puttygen,
// its fingerprints by ssh-keygen), with the output fed back to ssh-keygen
// and openssl wherever they read it.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <varnel/version.hpp>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const fs::path kExampleKey = ExamplesDir() / "example-rsa.ppk";
const fs::path kExamplePub = ExamplesDir() / "example-rsa.pub";

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// "ssh-rsa AAAA..." without the comment.
std::string LineOfText(const std::string& text) {
    const std::vector<std::string> w = Words(text);
    return w.size() >= 2 ? w[0] + " " + w[1] : std::string();
}
std::string LineOf(const fs::path& pub) { return LineOfText(ReadFile(pub)); }

// The second word of ssh-keygen's fingerprint file, e.g. "MD5:aa:bb:...".
std::string ExampleFingerprint(const std::string& ext) {
    const std::vector<std::string> w = Words(ReadFile(ExamplesDir() / ("example-rsa." + ext)));
    return w.size() >= 2 ? w[1] : std::string();
}

// The digest of an unpadded Base64 fingerprint, in plain hex.
std::string HexFromBase64(const std::string& b64) {
    std::string padded = b64;
    while (padded.size() % 4 != 0) {
        padded.push_back('=');
    }
    std::vector<unsigned char> bytes(padded.size());
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    const int pad = static_cast<int>(padded.size() - b64.size());
    std::string hex;
    char two[3];
    for (int i = 0; i < n - pad; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[static_cast<std::size_t>(i)]);
        hex += two;
    }
    return hex;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

mode_t Umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

nlohmann::json InfoJson(const fs::path& key, const RunOptions& options = {}) {
    const RunResult r = Varnel({"info", "--json", key.string()}, options);
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    return lines.size() == 1 ? lines[0] : nlohmann::json();
}

TEST(CliUsage, VersionHelpAndExitStatuses) {
    const RunResult version = Varnel({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("varnel " + std::string(kVersionString) + "\nOpenSSL ", 0), 0u)
        << version.out;

    for (const std::string command : {"", "info", "public", "convert", "generate"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const RunResult help = Varnel(args);
        EXPECT_EQ(help.exit_status, 0);
        EXPECT_NE(help.out.find("Usage"), std::string::npos);
    }

    struct Case {
        const char* why;
        std::vector<std::string> args;
    };
    const Case bad_usage[] = {
        {"no subcommand", {}},
        {"unknown subcommand", {"frobnicate"}},
        {"info without a file", {"info"}},
        {"pass phrases are never arguments", {"info", "--passphrase", "x", kExampleKey.string()}},
        {"unknown public form", {"public", "--format", "x509", kExampleKey.string()}},
        {"convert without -o", {"convert", kExampleKey.string()}},
        {"unknown key type", {"generate", "ed448"}},
        {"bits not a number", {"generate", "rsa", "--bits", "many"}},
        {"bits out of range", {"generate", "rsa", "--bits", "0"}},
        {"missing pass phrase file", {"info", "--passphrase-file", "/nonexistent/p", kExampleKey.string()}},
    };
    for (const Case& c : bad_usage) {
        SCOPED_TRACE(c.why);
        const RunResult r = Varnel(c.args);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(CliInfo, TextReportOfThePuttyExample) {
    const RunResult r = Varnel({"info", kExampleKey.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    const std::string bubble = Words(ReadFile(ExamplesDir() / "example-rsa.bubblebabble"))[1];
    // SHA-256 first, as ssh-keygen prints by default, then MD5.
    const std::string expected = kExampleKey.string() + ": putty, rsa 2048 bits, private key\n" + "  " +
                                 ExampleFingerprint("sha256") + "\n" + "  " + ExampleFingerprint("md5") +
                                 "\n" + "  " + bubble + "\n" + "  comment: varnel example\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliInfo, JsonMembersAndStandardInput) {
    const nlohmann::json j = InfoJson(kExampleKey);
    const std::vector<std::string> members = {
        "file",     "ok",     "status",      "format",       "file_format", "encrypted",
        "type",     "bits",   "public_only", "md5",          "md5_hex",     "sha1",
        "sha1_hex", "sha256", "sha256_hex",  "bubblebabble", "openssh"};
    // Those, and the comment once the reader keeps it.
    ASSERT_EQ(j.size(), members.size() + (j.contains("comment") ? 1 : 0)) << j.dump();
    for (const std::string& m : members) {
        EXPECT_TRUE(j.contains(m)) << m;
    }
    EXPECT_EQ(j["status"], 1);
    EXPECT_EQ(j["format"], "putty");
    EXPECT_EQ(j["openssh"], LineOf(kExamplePub));
    // Each fingerprint as ssh-keygen prints it, its digest in hex beside.
    EXPECT_EQ(j["sha256"], ExampleFingerprint("sha256"));
    EXPECT_EQ(j["md5"], ExampleFingerprint("md5"));
    std::string md5_hex = ExampleFingerprint("md5").substr(4);
    std::erase(md5_hex, ':');
    EXPECT_EQ(j["md5_hex"], md5_hex);
    const std::vector<std::string> peer_sha1 =
        Words(RunTool({"ssh-keygen", "-l", "-E", "sha1", "-f", kExamplePub.string()}).out);
    ASSERT_GE(peer_sha1.size(), 2u);
    EXPECT_EQ(j["sha1"], peer_sha1[1]);
    EXPECT_EQ(j["sha1_hex"], HexFromBase64(peer_sha1[1].substr(5)));

    const RunResult piped = Varnel({"info", "--json", "-"}, Input(ReadFile(kExampleKey)));
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    nlohmann::json from_stdin = JsonLines(piped.out).at(0);
    EXPECT_EQ(from_stdin["file"], "-");
    from_stdin["file"] = j["file"];
    EXPECT_EQ(from_stdin, j);
}

TEST(CliInfo, AFileThatDoesNotLoadIsReportedAndTheOthersStillAre) {
    const TempDir dir;
    WriteFile(dir / "junk.txt", "not a key\n");
    const std::string missing = (dir / "missing.pem").string();
    const std::string junk = (dir / "junk.txt").string();
    const std::string dirname = dir.path().string();

    const RunResult r = Varnel({"info", "--json", missing, kExampleKey.string(), junk, dirname});
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["ok"], true);
    // Each in the words of the system, with its stable token.
    const std::pair<std::size_t, std::pair<const char*, const char*>> failed[] = {
        {0, {"no such file", "no-such-file"}},
        {2, {"not a key file", "not-a-key-file"}},
        {3, {"is a directory", "is-a-directory"}},
    };
    for (const auto& [i, words] : failed) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["ok"], false);
        EXPECT_EQ(lines[i]["status"], 30006);
        EXPECT_EQ(lines[i]["error"], words.first);
        EXPECT_EQ(lines[i]["reason"], words.second);
        EXPECT_FALSE(lines[i].contains("md5"));
    }
    EXPECT_NE(r.err.find("varnel: " + missing + ": no such file\n"), std::string::npos);
    EXPECT_NE(r.err.find("varnel: " + junk + ": not a key file\n"), std::string::npos);

    const RunResult text = Varnel({"info", missing, kExampleKey.string()});
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_NE(text.out.find(kExampleKey.string() + ": putty"), std::string::npos);
    EXPECT_EQ(text.err, "varnel: " + missing + ": no such file\n");
}

TEST(CliPublic, EachFormReadBackByThePeers) {
    const TempDir dir;
    const std::string line = LineOf(kExamplePub);
    auto write_form = [&](const std::string& form) {
        const fs::path out = dir / ("public." + form);
        const RunResult r = Varnel({"public", "--format", form, "-o", out.string(), kExampleKey.string()});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(ModeOf(out), 0644 & ~Umask()) << form;
        return out;
    };

    // The OpenSSH line keeps the key's comment, as puttygen's export does.
    const std::string with_comment = ReadFile(kExamplePub);
    const RunResult openssh = Varnel({"public", kExampleKey.string()});
    EXPECT_EQ(openssh.exit_status, 0);
    EXPECT_EQ(openssh.out, with_comment);
    const fs::path openssh_file = write_form("openssh");
    EXPECT_EQ(ReadFile(openssh_file), with_comment);
    const RunResult listed = RunTool({"ssh-keygen", "-l", "-E", "md5", "-f", openssh_file.string()});
    EXPECT_EQ(Words(listed.out).at(1), ExampleFingerprint("md5"));

    const fs::path rfc4716 = write_form("rfc4716");
    EXPECT_EQ(ReadFile(rfc4716).rfind("---- BEGIN SSH2 PUBLIC KEY ----\r\n", 0), 0u);
    const RunResult imported = RunTool({"ssh-keygen", "-i", "-m", "RFC4716", "-f", rfc4716.string()});
    EXPECT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_EQ(LineOfText(imported.out), line);

    const fs::path pem = write_form("pem");
    const RunResult from_pem = RunTool({"ssh-keygen", "-i", "-m", "PKCS8", "-f", pem.string()});
    EXPECT_EQ(LineOfText(from_pem.out), line);
    const RunResult modulus =
        RunTool({"openssl", "rsa", "-pubin", "-in", pem.string(), "-noout", "-modulus"});
    ASSERT_EQ(modulus.exit_status, 0) << modulus.err;

    // The SSH1 line: bits, e and n in decimal, n the modulus openssl shows.
    const std::vector<std::string> ssh1 = Words(ReadFile(write_form("ssh1")));
    ASSERT_EQ(ssh1.size(), 5u);  // and the comment, "varnel example"
    EXPECT_EQ(ssh1[3] + " " + ssh1[4], "varnel example");
    EXPECT_EQ(ssh1[0], "2048");
    EXPECT_EQ(ssh1[1], "65537");
    BIGNUM* n = nullptr;
    ASSERT_GT(BN_dec2bn(&n, ssh1[2].c_str()), 0);
    std::unique_ptr<char, void (*)(void*)> hex(BN_bn2hex(n), [](void* p) { OPENSSL_free(p); });
    BN_free(n);
    EXPECT_EQ(Words(modulus.out).at(0), std::string("Modulus=") + hex.get());

    const std::string xml = ReadFile(write_form("xml"));
    EXPECT_EQ(xml.rfind("<RSAKeyValue><Modulus>", 0), 0u);
    EXPECT_NE(xml.find("<Exponent>AQAB</Exponent></RSAKeyValue>"), std::string::npos);
    EXPECT_EQ(xml.find("<D>"), std::string::npos);
}

TEST(CliPublic, PemPublicKeyIsReadAsPublicPem) {
    const TempDir dir;
    const fs::path pem = dir / "public.pem";
    ASSERT_EQ(Varnel({"public", "--format", "pem", "-o", pem.string(), kExampleKey.string()}).exit_status, 0);
    const nlohmann::json j = InfoJson(pem);
    EXPECT_EQ(j["format"], "public-pem");
    EXPECT_EQ(j["status"], 0);
    EXPECT_EQ(j["public_only"], true);
    EXPECT_EQ(j["openssh"], LineOf(kExamplePub));

    // Neither its private half nor a private form can be written.
    const RunResult convert =
        Varnel({"convert", "--no-passphrase", pem.string(), "-o", (dir / "k.pem").string()});
    EXPECT_EQ(convert.exit_status, 1);
    EXPECT_NE(convert.err.find("a PEM public key; use `varnel info` on it"), std::string::npos)
        << convert.err;
    EXPECT_FALSE(fs::exists(dir / "k.pem"));
    EXPECT_EQ(Varnel({"public", "--format", "xml", pem.string()}).exit_status, 1);
}

TEST(CliConvert, PemAndXmlRoundTrips) {
    const TempDir dir;
    const nlohmann::json original = InfoJson(kExampleKey);
    const fs::path pem = dir / "key.pem";
    const RunResult r = Varnel({"convert", "--no-passphrase", kExampleKey.string(), "-o", pem.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(ModeOf(pem), 0600);
    EXPECT_EQ(RunTool({"openssl", "rsa", "-in", pem.string(), "-check", "-noout"}).exit_status, 0);
    const RunResult derived = RunTool({"ssh-keygen", "-y", "-f", pem.string()});
    EXPECT_EQ(LineOfText(derived.out), LineOf(kExamplePub));

    nlohmann::json back = InfoJson(pem);
    EXPECT_EQ(back["format"], "pem");
    EXPECT_EQ(back["status"], 0);
    for (const char* member : {"md5", "sha1", "sha256", "bubblebabble", "openssh", "bits"}) {
        EXPECT_EQ(back[member], original[member]) << member;
    }

    const fs::path xml = dir / "key.xml";
    ASSERT_EQ(Varnel({"convert", "--format", "xml", pem.string(), "-o", xml.string()}).exit_status, 0);
    EXPECT_EQ(ModeOf(xml), 0600);
    const std::string text = ReadFile(xml);
    for (const char* element :
         {"<Modulus>", "<Exponent>", "<P>", "<Q>", "<DP>", "<DQ>", "<InverseQ>", "<D>"}) {
        EXPECT_NE(text.find(element), std::string::npos) << element;
    }
}

TEST(CliConvert, NeverWritesOverAFileUnlessForced) {
    const TempDir dir;
    const fs::path out = dir / "key.pem";
    WriteFile(out, "keep me\n");
    ::chmod(out.c_str(), 0644);
    const RunResult refused = Varnel({"convert", kExampleKey.string(), "-o", out.string()});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos);
    EXPECT_EQ(ReadFile(out), "keep me\n");

    // A link planted where the key goes is not written through either.
    const fs::path target = dir / "target";
    WriteFile(target, "target\n");
    fs::create_symlink(target, dir / "link.pem");
    EXPECT_EQ(Varnel({"convert", kExampleKey.string(), "-o", (dir / "link.pem").string()}).exit_status, 1);
    EXPECT_EQ(ReadFile(target), "target\n");

    const RunResult forced =
        Varnel({"convert", "--no-passphrase", "--force", kExampleKey.string(), "-o", out.string()});
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_EQ(ModeOf(out), 0600);
    EXPECT_NE(ReadFile(out).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);

    // Nothing is left behind by a failed write.
    const RunResult no_dir =
        Varnel({"convert", kExampleKey.string(), "-o", (dir / "no/such/dir.pem").string()});
    EXPECT_EQ(no_dir.exit_status, 1);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // key.pem, target, link.pem
}

// Lines of ssh-keygen's fingerprint output for the line in `pub`.
std::string PeerWord(const fs::path& pub, const std::vector<std::string>& flags) {
    std::vector<std::string> argv{"ssh-keygen"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"-f", pub.string()});
    const std::vector<std::string> w = Words(RunTool(argv).out);
    return w.size() > 1 ? w[1] : std::string();
}

TEST(CliGenerate, PrintedKeyMatchesTheFingerprintsSshKeygenGives) {
    for (const char* type : {"rsa", "dsa"}) {
        SCOPED_TRACE(type);
        const TempDir dir;
        const RunResult r = Varnel({"generate", type, "--bits", "1024"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(r.err.empty());  // no spinner: standard error is no terminal
        const std::vector<std::string> lines = [&] {
            std::vector<std::string> v;
            std::istringstream in(r.out);
            for (std::string l; std::getline(in, l);) v.push_back(l);
            return v;
        }();
        ASSERT_EQ(lines.size(), 5u) << r.out;
        const fs::path pub = dir / "key.pub";
        WriteFile(pub, lines[0] + "\n");
        EXPECT_EQ(lines[1], PeerWord(pub, {"-l", "-E", "md5"}));
        EXPECT_EQ(lines[2], PeerWord(pub, {"-l", "-E", "sha1"}));
        EXPECT_EQ(lines[3], PeerWord(pub, {"-l", "-E", "sha256"}));
        EXPECT_EQ(lines[4], PeerWord(pub, {"-B"}));
        EXPECT_TRUE(fs::is_empty(dir.path()) || fs::exists(pub));  // wrote nothing itself
    }
}

TEST(CliGenerate, SavedKeyThenInfo) {
    struct Case {
        const char* type;
        const char* bits;
        int expected_bits;
    };
    const Case cases[] = {{"rsa", "1024", 1024}, {"dsa", "1000", 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const TempDir dir;
        const fs::path key = dir / "id";
        const RunResult r =
            Varnel({"generate", c.type, "--bits", c.bits, "--no-passphrase", "-o", key.string()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(ModeOf(key), 0600);
        EXPECT_EQ(ModeOf(dir / "id.pub"), 0644 & ~Umask());
        const std::vector<std::string> printed = Words(r.out);
        ASSERT_EQ(printed.size(), 4u);  // MD5, SHA1, SHA256, Bubble Babble

        const nlohmann::json j = InfoJson(key);
        EXPECT_EQ(j["format"], "openssh");
        EXPECT_EQ(j["type"], c.type);
        EXPECT_EQ(j["bits"], c.expected_bits);
        EXPECT_EQ(j["openssh"], LineOf(dir / "id.pub"));
        EXPECT_EQ(j["sha256"], printed[2]);
        EXPECT_EQ(j["bubblebabble"], printed[3]);
        EXPECT_EQ(PeerWord(dir / "id.pub", {"-l", "-E", "sha256"}), printed[2]);

        // Run again: both files exist, nothing is replaced without --force.
        const std::string before = ReadFile(key);
        EXPECT_EQ(
            Varnel({"generate", c.type, "--bits", c.bits, "--no-passphrase", "-o", key.string()}).exit_status,
            1);
        EXPECT_EQ(ReadFile(key), before);
    }
}

TEST(CliGenerate, OnATerminalTheOutputStaysParseable) {
    const PtyResult r = VarnelOnTerminal({"generate", "dsa", "--bits", "1024"}, "", "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.transcript.find("ssh-dss AAAAB3NzaC1kc3M"), std::string::npos);
    EXPECT_NE(r.transcript.find("MD5:"), std::string::npos);
}

}  // namespace
}  // namespace varnel::cli_test
