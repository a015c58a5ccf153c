// What generate, convert and passphrase write, as ssh-keygen users expect:
// the format chosen by the output's name (or --format, when the two agree),
// RSA keys with e = 65537, traditional PEM under AES-128-CBC that every peer
// reads back, the PuTTY key derivation's cost, and a first key that OpenSSH
// takes as it is.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const std::string kPass = "a good pass phrase";

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "type Base64" of an OpenSSH public line.
std::string KeyOf(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    return w.size() >= 2 ? w[0] + " " + w[1] : std::string();
}

bool Have(const std::string& tool) {
    return RunTool({"sh", "-c", "command -v " + tool + " >/dev/null 2>&1"}).exit_status == 0;
}

std::string HeaderValue(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return {};
}

// The output's name chooses the format; --format may name one of the same
// kind. For generate and for convert alike.
TEST(CliKeyOutput, TheOutputNameChoosesTheFormat) {
    const TempDir dir;
    const fs::path source = dir / "source";
    ASSERT_EQ(Varnel({"-q", "generate", "ecdsa", "--no-passphrase", "-o", source.string()}).exit_status, 0);
    struct Case {
        std::string type;
        std::string name;
        std::string format;  // empty: none given
        std::string starts;
    };
    const Case kCases[] = {
        {"ecdsa", "id_ecdsa", "", "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
        {"ecdsa", "key.ppk", "", "PuTTY-User-Key-File-3: ecdsa-sha2-nistp256\n"},
        {"ecdsa", "KEY.PPK", "", "PuTTY-User-Key-File-3: ecdsa-sha2-nistp256\n"},
        {"ecdsa", "key.pem", "", "-----BEGIN EC PRIVATE KEY-----\n"},
        {"ecdsa", "key.p8", "", "-----BEGIN PRIVATE KEY-----\n"},
        {"ed25519", "key.pem", "", "-----BEGIN PRIVATE KEY-----\n"},  // no traditional form
        {"dsa", "key.xml", "", "<DSAKeyValue><P>"},
        // Agreeing with the name, or a name that asks for nothing.
        {"ecdsa", "key.ppk", "ppk2", "PuTTY-User-Key-File-2: ecdsa-sha2-nistp256\n"},
        {"ecdsa", "key.pem", "pkcs8", "-----BEGIN PRIVATE KEY-----\n"},
        {"ecdsa", "id_ecdsa", "pem", "-----BEGIN EC PRIVATE KEY-----\n"},
        {"ecdsa", "id_ecdsa", "ppk", "PuTTY-User-Key-File-3: ecdsa-sha2-nistp256\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type + " " + c.name + " " + c.format);
        const TempDir out;
        std::vector<std::string> generate = {
            "-q", "generate", c.type, "--no-passphrase", "-o", (out / c.name).string()};
        if (!c.format.empty()) generate.insert(generate.end(), {"--format", c.format});
        const RunResult made = Varnel(generate);
        ASSERT_EQ(made.exit_status, 0) << made.err;
        EXPECT_TRUE(ReadFile(out / c.name).starts_with(c.starts)) << ReadFile(out / c.name);
        if (c.type != "ecdsa") continue;
        std::vector<std::string> convert = {"convert", "--no-passphrase", source.string(), "-o",
                                            (out / ("c-" + c.name)).string()};
        if (!c.format.empty()) convert.insert(convert.end(), {"--format", c.format});
        const RunResult converted = Varnel(convert);
        ASSERT_EQ(converted.exit_status, 0) << converted.err;
        EXPECT_TRUE(ReadFile(out / ("c-" + c.name)).starts_with(c.starts));
    }
}

// A --format that contradicts the name is a usage error, told before any
// pass phrase is looked for and before anything is written.
TEST(CliKeyOutput, AFormatThatContradictsTheNameIsRefusedFirst) {
    const fs::path encrypted = ExamplesDir() / "example-rsa-protected.ppk";
    const struct {
        const char* name;
        const char* format;
    } kCases[] = {
        {"key.ppk", "pem"}, {"key.ppk", "openssh"}, {"key.pem", "openssh"}, {"key.pem", "ppk"},
        {"key.p8", "pem"},  {"key.xml", "ppk"},     {"key.pem", "xml"},
    };
    const Environment none = {{"VARNEL_PASSPHRASE", std::nullopt}, {"VARNEL_NEW_PASSPHRASE", std::nullopt}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " --format " + c.format);
        const TempDir dir;
        const fs::path out = dir / c.name;
        const RunResult generated =
            Varnel({"generate", "rsa", "-o", out.string(), "--format", c.format}, Env(none));
        const RunResult converted =
            Varnel({"convert", encrypted.string(), "-o", out.string(), "--format", c.format}, Env(none));
        for (const RunResult* r : {&generated, &converted}) {
            EXPECT_EQ(r->exit_status, 2) << r->err;
            EXPECT_NE(r->err.find("contradicts the file name"), std::string::npos) << r->err;
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// From the command line RSA keys are made as ssh-keygen makes them: 3072
// bits and e = 65537 ("AAAAAwEAAQ" in the blob) unless -b says otherwise;
// -C gives the comment, in FILE.pub and in the private key file.
TEST(CliGenerate, RsaSizeExponentAndCommentAsSshKeygen) {
    const TempDir dir;
    const RunResult printed = Varnel({"generate", "rsa"});
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_TRUE(printed.out.starts_with("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB")) << printed.out;
    WriteFile(dir / "printed.pub", printed.out.substr(0, printed.out.find('\n')) + "\n");
    EXPECT_EQ(Words(RunTool({"ssh-keygen", "-l", "-f", (dir / "printed.pub").string()}).out).at(0), "3072");

    const fs::path key = dir / "id_rsa";
    const RunResult saved = Varnel({"-q", "generate", "rsa", "-b", "2048", "-C", "alice@example",
                                    "--no-passphrase", "-o", key.string()});
    ASSERT_EQ(saved.exit_status, 0) << saved.err;
    const std::string pub = ReadFile(key.string() + ".pub");
    EXPECT_TRUE(pub.starts_with("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB")) << pub;
    EXPECT_TRUE(pub.ends_with(" alice@example\n")) << pub;
    fs::remove(key.string() + ".pub");  // so ssh-keygen reads the private key file itself
    const std::vector<std::string> listed = Words(RunTool({"ssh-keygen", "-l", "-f", key.string()}).out);
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed[0], "2048");
    EXPECT_EQ(listed[2], "alice@example");
    EXPECT_EQ(KeyOf(RunTool({"ssh-keygen", "-y", "-f", key.string()}).out), KeyOf(pub));

    // A comment cannot end its line early.
    EXPECT_EQ(Varnel({"generate", "ed25519", "-C", "one\ntwo"}).exit_status, 2);
}

// A reader of private key files other than the program, by name: the OpenSSH
// public line ("type Base64") of what it read, or why not.
struct Peer {
    std::string name;
    std::vector<std::string> argv;  // FILE and PASSFILE stand for the files
};

// The Go reader, built once per run (offline, against Debian's x/crypto).
std::string GoReader() {
    static const std::string built = [] {
        if (!Have("go") || !fs::exists("/usr/share/gocode/src/golang.org/x/crypto/ssh")) return std::string();
        const fs::path out = fs::path(VARNEL_TEST_TMPDIR) / "peers";
        fs::create_directories(out);
        const RunResult r = RunTool({"go", "build", "-o", (out / "read_key").string(),
                                     std::string(VARNEL_CLI_PEERS_DIR) + "/read_key.go"},
                                    Env({{"GO111MODULE", "off"},
                                         {"GOPATH", "/usr/share/gocode"},
                                         {"GOPROXY", "off"},
                                         {"GOFLAGS", std::nullopt},
                                         {"GOCACHE", (out / "go-cache").string()}}));
        return r.exit_status == 0 ? (out / "read_key").string() : std::string();
    }();
    return built;
}

bool PythonHas(const std::string& module) {
    return RunTool({"/usr/bin/python3", "-c", "import " + module}).exit_status == 0;
}

// The peers installed here; `missing` names the others.
std::vector<Peer> InstalledPeers(std::vector<std::string>& missing) {
    std::vector<Peer> peers;
    const auto offer = [&](bool installed, Peer peer) {
        if (installed) {
            peers.push_back(std::move(peer));
        } else {
            missing.push_back(peer.name);
        }
    };
    const std::string script = std::string(VARNEL_CLI_PEERS_DIR) + "/read_key.py";
    offer(Have("ssh-keygen"),
          {"ssh-keygen",
           {"sh", "-c", "ssh-keygen -y -P \"$(head -n1 \"$2\")\" -f \"$1\"", "-", "FILE", "PASSFILE"}});
    offer(Have("puttygen"), {"puttygen",
                             {"puttygen", "FILE", "--old-passphrase", "PASSFILE", "-O", "public-openssh",
                              "-o", "/dev/stdout"}});
    offer(PythonHas("paramiko"), {"paramiko", {"/usr/bin/python3", script, "paramiko", "FILE", "PASSFILE"}});
    offer(PythonHas("cryptography"),
          {"pyca/cryptography", {"/usr/bin/python3", script, "pyca", "FILE", "PASSFILE"}});
    const std::string go = GoReader();
    offer(!go.empty(), {"Go x/crypto/ssh", {go, "FILE", "PASSFILE"}});
    return peers;
}

RunResult ReadWith(const Peer& peer, const fs::path& file, const fs::path& passfile) {
    std::vector<std::string> argv = peer.argv;
    for (std::string& arg : argv) {
        if (arg == "FILE") arg = file.string();
        if (arg == "PASSFILE") arg = passfile.string();
    }
    return RunTool(argv);
}

// Traditional PEM written by generate, convert and passphrase is encrypted
// with AES-128-CBC, and every peer reads it back as the same key; passphrase
// keeps a PEM file PEM (a file openssl wrote included).
TEST(CliKeyOutput, EncryptedPemIsReadByEveryPeer) {
    std::vector<std::string> missing;
    const std::vector<Peer> peers = InstalledPeers(missing);
    const TempDir dir;
    WriteFile(dir / "pass", kPass + "\n");
    WriteFile(dir / "other", "another pass phrase\n");
    const Environment with_pass = {{"VARNEL_NEW_PASSPHRASE", kPass}};

    struct Case {
        std::string why;
        std::vector<std::string> make;  // OUT stands for the file
        std::string pub;                // the key it must hold: a .pub file, or empty for OUT.pub
    };
    const std::string encrypted_ppk = (ExamplesDir() / "example-rsa-protected.ppk").string();
    const std::string example_pub = (ExamplesDir() / "example-rsa.pub").string();
    const Case kCases[] = {
        {"generate rsa", {"-q", "generate", "rsa", "-b", "2048", "-o", "OUT"}, ""},
        {"generate dsa", {"-q", "generate", "dsa", "-o", "OUT"}, ""},
        {"generate ecdsa", {"-q", "generate", "ecdsa", "-b", "384", "-o", "OUT"}, ""},
        {"convert a PuTTY file", {"convert", encrypted_ppk, "-o", "OUT"}, example_pub},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const fs::path out = dir / "key.pem";
        fs::remove(out);
        fs::remove(out.string() + ".pub");
        std::vector<std::string> args = c.make;
        for (std::string& arg : args) {
            if (arg == "OUT") arg = out.string();
        }
        Environment env = with_pass;
        env["VARNEL_PASSPHRASE"] = "correct horse battery staple";
        const RunResult made = Varnel(args, Env(env));
        ASSERT_EQ(made.exit_status, 0) << made.err;
        const std::string expected = KeyOf(ReadFile(c.pub.empty() ? out.string() + ".pub" : c.pub));
        // A new pass phrase, then: still PEM, still AES-128-CBC.
        for (const fs::path& passfile : {dir / "pass", dir / "other"}) {
            EXPECT_NE(ReadFile(out).find("DEK-Info: AES-128-CBC,"), std::string::npos) << ReadFile(out);
            for (const Peer& peer : peers) {
                SCOPED_TRACE(peer.name);
                const RunResult read = ReadWith(peer, out, passfile);
                EXPECT_EQ(read.exit_status, 0) << read.err;
                EXPECT_EQ(KeyOf(read.out), expected);
            }
            if (passfile == dir / "other") break;
            const RunResult changed =
                Varnel({"passphrase", out.string(), "--passphrase-file", (dir / "pass").string(),
                        "--new-passphrase-file", (dir / "other").string()});
            ASSERT_EQ(changed.exit_status, 0) << changed.err;
        }
    }

    // A file openssl wrote under AES-128-CBC stays so through passphrase.
    const fs::path theirs = dir / "openssl.pem";
    const RunResult made =
        RunTool({"openssl", "genrsa", "-aes128", "-passout", "file:" + (dir / "pass").string(),
                 "-traditional", "-out", theirs.string(), "2048"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_EQ(Varnel({"passphrase", theirs.string(), "--passphrase-file", (dir / "pass").string(),
                      "--new-passphrase-file", (dir / "other").string()})
                  .exit_status,
              0);
    const std::string text = ReadFile(theirs);
    EXPECT_TRUE(text.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << text;
    EXPECT_NE(text.find("DEK-Info: AES-128-CBC,"), std::string::npos) << text;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        EXPECT_EQ(ReadWith(peer, theirs, dir / "other").exit_status, 0);
    }
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << "not installed, so not checked (tools/install-deps.sh installs them): " << names;
    }
}

// The Argon2 cost of a PuTTY file: timed by default, or as the --kdf
// options set it; puttygen reads either. The options are refused where
// there is no such cost to set.
TEST(CliKeyOutput, KdfOptionsSetThePuttyFilesCost) {
    const TempDir dir;
    WriteFile(dir / "pass", kPass + "\n");
    const std::string pass_file = (dir / "pass").string();
    struct Case {
        std::vector<std::string> options;
        std::string memory, passes, parallelism;  // empty passes: timed, any count
    };
    const Case kCases[] = {
        {{}, "8192", "", "1"},
        {{"--kdf-memory", "16384", "--kdf-passes", "3", "--kdf-parallelism", "2"}, "16384", "3", "2"},
        {{"--kdf-time", "1"}, "8192", "", "1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.options.empty() ? "defaults" : c.options[0]);
        const fs::path key = dir / "key.ppk";
        std::vector<std::string> args = {"-q",      "generate", "ed25519", "--new-passphrase-file",
                                         pass_file, "--force",  "-o",      key.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = Varnel(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string text = ReadFile(key);
        EXPECT_EQ(HeaderValue(text, "Key-Derivation: "), "Argon2id");
        EXPECT_EQ(HeaderValue(text, "Argon2-Memory: "), c.memory);
        EXPECT_EQ(HeaderValue(text, "Argon2-Parallelism: "), c.parallelism);
        const std::string passes = HeaderValue(text, "Argon2-Passes: ");
        if (c.passes.empty()) {
            EXPECT_GE(std::stoi(passes), 1);
        } else {
            EXPECT_EQ(passes, c.passes);
        }
        if (Have("puttygen")) {
            const RunResult peer = RunTool({"puttygen", key.string(), "--old-passphrase", pass_file, "-O",
                                            "public-openssh", "-o", "/dev/stdout"});
            EXPECT_EQ(peer.exit_status, 0) << peer.err;
            EXPECT_EQ(KeyOf(peer.out), KeyOf(ReadFile(key.string() + ".pub")));
        }
    }

    const struct {
        const char* why;
        std::vector<std::string> args;
    } kRefused[] = {
        {"not a ppk file", {"generate", "ed25519", "--new-passphrase-file", pass_file, "--kdf-passes", "3"}},
        {"not encrypted", {"generate", "ed25519", "--no-passphrase", "--kdf-passes", "3", "--format", "ppk"}},
        {"passes and a time",
         {"generate", "ed25519", "--new-passphrase-file", pass_file, "--kdf-passes", "3", "--kdf-time", "50",
          "--format", "ppk"}},
        {"less than 8 KiB a lane",
         {"generate", "ed25519", "--new-passphrase-file", pass_file, "--kdf-memory", "8", "--kdf-parallelism",
          "2", "--format", "ppk"}},
        {"past the reader's ceiling",
         {"generate", "ed25519", "--new-passphrase-file", pass_file, "--kdf-memory", "999999", "--format",
          "ppk"}},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.why);
        const TempDir out;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", (out / "key").string()});
        const RunResult r = Varnel(args);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
}

// The first thing a new user tries: a key that ssh-keygen lists and derives
// from, and that ssh-add gives to an agent (one of the test's own, on its
// own socket).
TEST(CliKeyOutput, ANewUsersFirstKeyWorksWithOpenSsh) {
    if (!Have("ssh-keygen") || !Have("ssh-agent") || !Have("ssh-add"))
        GTEST_SKIP() << "ssh-keygen, ssh-agent and ssh-add (openssh-client) are needed";
    const TempDir dir;
    const fs::path socket = dir / "agent.sock";
    const RunResult agent = RunTool({"ssh-agent", "-s", "-a", socket.string()});
    ASSERT_EQ(agent.exit_status, 0) << agent.err;
    const std::size_t at = agent.out.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << agent.out;
    const pid_t pid = static_cast<pid_t>(std::stol(agent.out.substr(at + 14)));
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
        SCOPED_TRACE(type);
        const fs::path key = dir / (std::string("id_") + type);
        const RunResult made = Varnel({"generate", type, "-o", key.string(), "--no-passphrase"});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        const RunResult listed = RunTool({"ssh-keygen", "-l", "-f", key.string()});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        const RunResult derived = RunTool({"ssh-keygen", "-y", "-f", key.string()});
        EXPECT_EQ(derived.exit_status, 0) << derived.err;
        EXPECT_EQ(KeyOf(derived.out), KeyOf(ReadFile(key.string() + ".pub")));
        const RunResult added = RunTool({"ssh-add", key.string()}, Env({{"SSH_AUTH_SOCK", socket.string()}}));
        EXPECT_EQ(added.exit_status, 0) << added.err;
        const RunResult held = RunTool({"ssh-add", "-l"}, Env({{"SSH_AUTH_SOCK", socket.string()}}));
        EXPECT_NE(held.out.find(Words(listed.out).at(1)), std::string::npos) << held.out;
    }
    ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace varnel::cli_test
