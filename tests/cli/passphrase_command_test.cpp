// varnel passphrase (the pass phrase of a key file changed in place, its
// format kept) and convert's key file formats and --comment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

const fs::path kExampleKey = ExamplesDir() / "example-rsa.ppk";
const std::string kOld = "the old pass phrase";
const std::string kNew = "the new pass phrase";

std::string Md5(const fs::path& key, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(key.string());
    const std::vector<nlohmann::json> lines =
        JsonLines(Varnel(args, Env({{"VARNEL_PASSPHRASE", std::nullopt}})).out);
    return lines.size() == 1 && lines[0]["ok"] == true ? lines[0]["md5_hex"].get<std::string>() : "";
}

// The MD5 fingerprint of the key as a command that needs its private half
// reads it (the key converted to a clear PEM file); empty when it does not
// open.
std::string PrivateMd5(const fs::path& key, const std::vector<std::string>& extra = {}) {
    const TempDir out_dir;
    const fs::path out = out_dir / "opened.pem";
    std::vector<std::string> args{"convert", "--format", "pem", "--no-passphrase", "-o", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(key.string());
    if (Varnel(args, Env({{"VARNEL_PASSPHRASE", std::nullopt}})).exit_status != 0) return "";
    return Md5(out);
}

int ModeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

std::size_t Entries(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

// What tells an encrypted file of each format from a clear one.
struct FormatCase {
    const char* format;
    const char* clear_mark;
    const char* encrypted_mark;
};
const FormatCase kFormats[] = {
    {"pem", "-----BEGIN RSA PRIVATE KEY-----\nMII", "Proc-Type: 4,ENCRYPTED"},
    {"pkcs8", "-----BEGIN PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
    {"ppk", "PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\nComment: kept\n",
     "PuTTY-User-Key-File-3: ssh-rsa\nEncryption: aes256-cbc\nComment: kept\n"},
    {"ppk2", "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: kept\n",
     "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: aes256-cbc\nComment: kept\n"},
};

// Add, change (the new one from the environment), remove: each step keeps
// the format (and a PuTTY file's comment), the key, and mode 0600, and the
// key opens under the new pass phrase only.
TEST(CliPassphraseCommand, AddsChangesAndRemovesKeepingTheFormat) {
    const TempDir dir;
    WriteFile(dir / "old", kOld + "\n");
    WriteFile(dir / "new", kNew + "\n");
    const std::string md5 = Md5(kExampleKey);
    ASSERT_FALSE(md5.empty());
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.format);
        const fs::path key = dir / (std::string("key.") + f.format);
        const RunResult made = Varnel({"convert", kExampleKey.string(), "-o", key.string(), "--format",
                                       f.format, "--comment", "kept", "--no-passphrase"},
                                      Env({{"VARNEL_NEW_PASSPHRASE", std::nullopt}}));
        ASSERT_EQ(made.exit_status, 0) << made.err;
        ASSERT_NE(ReadFile(key).find(f.clear_mark), std::string::npos) << ReadFile(key);

        struct Step {
            const char* what;
            std::vector<std::string> args;
            RunOptions options;
            const char* mark;
            const char* opens_with;  // null: opens without a pass phrase
            const char* refused_with;
        };
        const std::string old_file = (dir / "old").string();
        const std::string new_file = (dir / "new").string();
        const Step steps[] = {
            {"add", {"--new-passphrase-file", old_file}, {}, f.encrypted_mark, "old", nullptr},
            {"change",
             {"--passphrase-file", old_file},
             Env({{"VARNEL_NEW_PASSPHRASE", kNew}}),
             f.encrypted_mark,
             "new",
             "old"},
            {"remove",
             {"--passphrase-file", new_file, "--no-passphrase"},
             {},
             f.clear_mark,
             nullptr,
             nullptr},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            std::vector<std::string> args{"passphrase", key.string()};
            args.insert(args.end(), s.args.begin(), s.args.end());
            const RunResult r = Varnel(args, s.options);
            ASSERT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err.find(kOld), std::string::npos);
            EXPECT_EQ(r.err.find(kNew), std::string::npos);
            EXPECT_EQ(ModeOf(key), 0600);
            EXPECT_NE(ReadFile(key).find(s.mark), std::string::npos) << ReadFile(key);
            if (s.opens_with == nullptr) {
                EXPECT_EQ(PrivateMd5(key), md5);
            } else {
                EXPECT_EQ(PrivateMd5(key), "") << "opened without its pass phrase";
                EXPECT_EQ(PrivateMd5(key, {"--passphrase-file", (dir / s.opens_with).string()}), md5);
            }
            if (s.refused_with != nullptr) {
                EXPECT_EQ(PrivateMd5(key, {"--passphrase-file", (dir / s.refused_with).string()}), "")
                    << "the old pass phrase still opens it";
            }
        }
    }
}

// A refused run leaves the file byte for byte as it was, and no temporary
// file beside it.
TEST(CliPassphraseCommand, RefusalsLeaveTheFileAsItWas) {
    const TempDir dir;
    WriteFile(dir / "old", kOld + "\n");
    WriteFile(dir / "wrong", "not the pass phrase\n");
    WriteFile(dir / "short", "abc\n");
    const fs::path pem = dir / "key.pem";
    const fs::path ppk = dir / "key.ppk";
    ASSERT_EQ(Varnel({"convert", kExampleKey.string(), "-o", pem.string(), "--new-passphrase-file",
                      (dir / "old").string()})
                  .exit_status,
              0);
    ASSERT_EQ(Varnel({"convert", kExampleKey.string(), "-o", ppk.string(), "--format", "ppk",
                      "--new-passphrase-file", (dir / "old").string()})
                  .exit_status,
              0);
    const fs::path sshcom = dir / "key.sshcom";
    fs::copy_file(FixturesDir() / "sshcom/dsa.sshcom", sshcom);

    struct Case {
        const char* why;
        fs::path file;
        std::vector<std::string> args;
        int exit_status;
        const char* message;
    };
    const std::string old_file = (dir / "old").string();
    const Case kCases[] = {
        {"a wrong old pass phrase (PEM)",
         pem,
         {"--passphrase-file", (dir / "wrong").string(), "--no-passphrase"},
         1,
         "wrong pass phrase"},
        {"a wrong old pass phrase (PuTTY)",
         ppk,
         {"--passphrase-file", (dir / "wrong").string(), "--no-passphrase"},
         1,
         "wrong pass phrase"},
        {"a new pass phrase too short",
         pem,
         {"--passphrase-file", old_file, "--new-passphrase-file", (dir / "short").string()},
         1,
         ""},
        // No terminal to ask on, and no other source named.
        {"no new pass phrase", pem, {"--passphrase-file", old_file}, 1, "no new pass phrase"},
        {"a format it cannot write",
         sshcom,
         {"--no-passphrase"},
         1,
         "SSH.com files cannot be written; use --format openssh or ppk"},
        {"both --no-passphrase and a new pass phrase",
         pem,
         {"--passphrase-file", old_file, "--no-passphrase", "--new-passphrase-file", old_file},
         2,
         ""},
    };
    const std::size_t entries = Entries(dir.path());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string before = ReadFile(c.file);
        std::vector<std::string> args{"passphrase", c.file.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Varnel(args, Env({{"VARNEL_NEW_PASSPHRASE", std::nullopt}}));
        EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(c.file), before);
        EXPECT_EQ(Entries(dir.path()), entries) << "a file was left behind";
    }

    // Standard input cannot be changed in place.
    EXPECT_EQ(Varnel({"passphrase", "-", "--no-passphrase"}, Input(ReadFile(pem))).exit_status, 2);
}

// What the file is beside the key stays as it was: a certificate before or
// after it (the block and its place), the owner, group and mode, another
// name (hard link) unless --force; a rewrite held by another program is
// refused.
TEST(CliPassphraseCommand, RewritesOnlyTheKeyAndKeepsWhatTheFileWas) {
    const TempDir dir;
    WriteFile(dir / "new", kNew + "\n");
    const std::string cert = ReadFile(FixturesDir() / "openssl/rsa_cert.pem");
    const std::string key = ReadFile(FixturesDir() / "openssl/rsa_trad_plain.pem");
    const std::string md5 = Md5(FixturesDir() / "openssl/rsa_trad_plain.pem");
    ASSERT_FALSE(md5.empty());
    const std::vector<std::string> add{"--new-passphrase-file", (dir / "new").string()};
    auto run = [&](const fs::path& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"passphrase", file.string()};
        args.insert(args.end(), add.begin(), add.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return Varnel(args,
                      Env({{"VARNEL_NEW_PASSPHRASE", std::nullopt}, {"VARNEL_PASSPHRASE", std::nullopt}}));
    };

    for (const bool cert_first : {true, false}) {
        SCOPED_TRACE(cert_first ? "certificate, then key" : "key, then certificate");
        const fs::path file = dir / (cert_first ? "cert-key.pem" : "key-cert.pem");
        WriteFile(file, cert_first ? cert + key : key + "\n" + cert);
        const std::string before = ReadFile(file);
        ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

        const RunResult ppk = run(file, {"--format", "ppk"});
        EXPECT_EQ(ppk.exit_status, 1);
        EXPECT_NE(ppk.err.find("holds more than the key (CERTIFICATE)"), std::string::npos) << ppk.err;
        EXPECT_EQ(ReadFile(file), before);

        const RunResult r = run(file);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string after = ReadFile(file);
        const std::size_t at = after.find(cert);
        ASSERT_NE(at, std::string::npos) << after;
        EXPECT_EQ(at == 0, cert_first) << after;
        EXPECT_NE(after.find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << after;
        EXPECT_EQ(Md5(file, {"--passphrase-file", (dir / "new").string()}), md5);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "a private key stays owner-only";
    }

    const fs::path linked = dir / "linked.pem";
    const fs::path other = dir / "other-name.pem";
    WriteFile(linked, key);
    fs::create_hard_link(linked, other);
    const RunResult refused = run(linked);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("has other hard links"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(linked), key);
    const RunResult forced = run(linked, {"--force"});
    ASSERT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_NE(ReadFile(linked), key);
    EXPECT_EQ(ReadFile(other), key) << "the other name keeps the old file";

    const int held = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const RunResult busy = run(other);
    EXPECT_EQ(busy.exit_status, 1);
    EXPECT_NE(busy.err.find("another program is changing it now"), std::string::npos) << busy.err;
    EXPECT_EQ(ReadFile(other), key);
    ::close(held);
    EXPECT_EQ(Entries(dir.path()), 5u) << "no temporary left";
}

// The way out the refusal names: --format writes the SSH.com key as a
// PuTTY file, which puttygen reads with its comment.
TEST(CliPassphraseCommand, FormatWritesAnotherFormatInPlace) {
    const TempDir dir;
    const fs::path key = dir / "key";
    fs::copy_file(FixturesDir() / "sshcom/dsa.sshcom", key);
    const std::string md5 = Md5(key);
    ASSERT_FALSE(md5.empty());
    WriteFile(dir / "new", kNew + "\n");
    const RunResult r = Varnel(
        {"passphrase", key.string(), "--format", "ppk", "--new-passphrase-file", (dir / "new").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(ReadFile(key).starts_with("PuTTY-User-Key-File-3: ssh-dss\nEncryption: aes256-cbc\n"));
    EXPECT_EQ(Md5(key, {"--passphrase-file", (dir / "new").string()}), md5);
    const RunResult peer = RunTool({"puttygen", key.string(), "-O", "fingerprint", "-E", "md5",
                                    "--old-passphrase", (dir / "new").string()});
    if (peer.exit_status != -1 && peer.exit_status != 127) {
        EXPECT_EQ(peer.exit_status, 0);
        std::string digits = peer.out;  // "ssh-dss 1024 fc:55:...", the library's md5 is "fc55..."
        std::erase(digits, ':');
        EXPECT_NE(digits.find(md5), std::string::npos) << peer.out << " vs " << md5;
    }
}

// convert: each key file format, with the comment given.
TEST(CliConvert, EveryKeyFileFormatWithAComment) {
    const TempDir dir;
    const std::string md5 = Md5(kExampleKey);
    struct Case {
        const char* format;
        const char* start;
        bool keeps_comment;
    };
    const Case kCases[] = {
        {"pem", "-----BEGIN RSA PRIVATE KEY-----", false},
        {"pkcs8", "-----BEGIN PRIVATE KEY-----", false},
        {"ppk", "PuTTY-User-Key-File-3: ssh-rsa\n", true},
        {"PPK2", "PuTTY-User-Key-File-2: ssh-rsa\n", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir / (std::string("key.") + c.format);
        const RunResult r = Varnel({"convert", kExampleKey.string(), "-o", out.string(), "--format", c.format,
                                    "--comment", "a comment \xe2\x9c\x93", "--no-passphrase"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(ReadFile(out).starts_with(c.start)) << ReadFile(out).substr(0, 60);
        EXPECT_EQ(ReadFile(out).find("Comment: a comment \xe2\x9c\x93\n") != std::string::npos,
                  c.keeps_comment);
        EXPECT_EQ(Md5(out), md5);
    }
    // A line break would end the PuTTY file's Comment line early.
    const RunResult broken = Varnel({"convert", kExampleKey.string(), "-o", (dir / "x").string(), "--format",
                                     "ppk", "--comment", "one\ntwo"});
    EXPECT_EQ(broken.exit_status, 2);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace varnel::cli_test
