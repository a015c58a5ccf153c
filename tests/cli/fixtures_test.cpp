// Every key of the fixture sets through `varnel info --json`, each field
// checked against what ssh-keygen says about the same key: the .md5 and
// .sha1 files beside the key (made by ssh-keygen -l) and, where the OpenSSH
// line exists, ssh-keygen -l -E sha256 run now.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {
namespace {

namespace fs = std::filesystem;

// Files beside the keys that are not keys themselves.
const std::set<std::string> kSidecarExtensions = {".md5", ".sha1", ".sha256", ".pub", ".txt", ".pass",
                                                  ".md",  ".sh",   ".json",   ".bb",  ".fp"};
const std::set<std::string> kSidecarNames = {"PASS"};

// One fixture and what `info --json` must say about it. `peer` names the
// ssh-keygen files (<peer>.md5, .sha1, .pub) of the key inside; `pass` the
// file holding its pass phrase. A fixture without `peer` must fail with
// `status`.
struct Fixture {
    const char* file;
    const char* pass;    // nullptr: in the clear
    const char* peer;    // nullptr: must not load
    const char* format;  // the stage that reads it
    int status;
    bool public_only = false;
};

const std::map<std::string, std::vector<Fixture>> kFixtureSets = {
    {"openssl",
     {
         {"rsa_trad_plain.pem", nullptr, "rsa", "pem", 0},
         {"rsa_trad_des3.pem", "PASS", "rsa", "pem", 0},
         {"rsa_trad_aes128.pem", "PASS", "rsa", "pem", 0},
         {"rsa_trad_aes256.pem", "PASS", "rsa", "pem", 0},
         {"dsa_trad_plain.pem", nullptr, "dsa", "pem", 0},
         {"dsa_trad_des3.pem", "PASS", "dsa", "pem", 0},
         {"rsa_pkcs8_plain.pem", nullptr, "rsa", "pem", 0},
         {"rsa_pkcs8_aes.pem", "PASS", "rsa", "pem", 0},
         {"rsa_pkcs8_pbe3des.pem", "PASS", "rsa", "pem", 0},
         {"dsa_pkcs8_aes.pem", "PASS", "dsa", "pem", 0},
         {"rsa_pkcs8_enc.der", "PASS", "rsa", "pkcs8-der", 0},
         {"rsa_cert_then_key.pem", nullptr, "rsa", "pem", 0},
         {"rsa_default.p12", "PASS", "rsa", "pkcs12", 0},
         {"rsa_legacy.p12", "PASS", "rsa", "pkcs12", 0},
         {"rsa_nocert.p12", "PASS", "rsa", "pkcs12", 0},
         {"rsa_emptypass.p12", nullptr, "rsa", "pkcs12", 0},
         {"dsa.p12", "PASS", "dsa", "pkcs12", 0},
         {"two_keys.p12", "PASS", "rsa2", "pkcs12", 0},  // the later key wins
         {"keybag_nopass.p12", nullptr, "rsa", "pkcs12", 0},
         {"rsa_pub.pem", nullptr, "rsa", "public-pem", 0, true},
         {"dsa_pub.pem", nullptr, "dsa", "public-pem", 0, true},
         // Plain DER PrivateKeyInfo is no stage of Load, but the command line
         // reads it after Load's stages; a certificate alone holds no
         // private key and no PUBLIC KEY block.
         {"rsa_pkcs8_plain.der", nullptr, "rsa", "pkcs8-der", 0},
         {"rsa_cert.pem", nullptr, nullptr, nullptr, 30006},
         {"ec_trad.pem", nullptr, "ec", "pem", 0},
         {"ec_pkcs8.pem", nullptr, "ec", "pem", 0},
         {"ec_pub.pem", nullptr, "ec", "public-pem", 0, true},
     }},
    {"putty",
     {
         {"rsa.ppk", nullptr, "rsa", "putty", 1},
         {"rsa_enc.ppk", "rsa_enc.pass", "rsa", "putty", 1},
         {"dsa.ppk", nullptr, "dsa", "putty", 1},
         {"dsa_enc.ppk", "dsa_enc.pass", "dsa", "putty", 1},
         {"rsa1.key", nullptr, "rsa1", "ssh1", 0},
         // puttygen encrypts SSH1 files with 3DES (cipher 3), which the SSH1
         // reader does not take, with or without the pass phrase.
         {"rsa1_enc.key", "rsa1_enc.pass", nullptr, nullptr, 30006},
     }},
    {"sshcom",
     {
         {"rsa.sshcom", nullptr, "rsa", "sshcom", 1},
         {"rsa_enc.sshcom", "rsa_enc.pass", "rsa", "sshcom", 1},
         {"dsa.sshcom", nullptr, "dsa", "sshcom", 1},
         {"dsa_enc.sshcom", "dsa_enc.pass", "dsa", "sshcom", 1},
     }},
};

// What ssh-keygen printed for the key: "BITS MD5:aa:bb:.. COMMENT (RSA)".
struct Expected {
    int bits = 0;
    std::string type;  // "rsa" or "dsa"
    std::string md5;   // hex, no colons
    std::string sha1_base64;
    fs::path pub;  // the OpenSSH line, when there is one
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

std::string AfterTag(const std::string& word, const std::string& tag) {
    return word.rfind(tag, 0) == 0 ? word.substr(tag.size()) : std::string();
}

bool ReadExpected(const fs::path& base, Expected& expected) {
    const std::vector<std::string> m = Words(ReadFile(base.string() + ".md5"));
    if (m.size() < 3) {
        return false;
    }
    expected.bits = std::stoi(m[0]);
    expected.md5 = AfterTag(m[1], "MD5:");
    expected.md5.erase(std::remove(expected.md5.begin(), expected.md5.end(), ':'), expected.md5.end());
    std::string type = m.back();
    type = type.substr(1, type.size() - 2);  // "(RSA)"
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    expected.type = type;
    const fs::path sha1 = base.string() + ".sha1";
    if (fs::exists(sha1)) {
        const std::vector<std::string> w = Words(ReadFile(sha1));
        expected.sha1_base64 = w.size() > 1 ? AfterTag(w[1], "SHA1:") : std::string();
    }
    const fs::path pub = base.string() + ".pub";
    if (fs::exists(pub)) {
        expected.pub = pub;
    }
    return true;
}

std::string HexToUnpaddedBase64(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    std::vector<unsigned char> text(bytes.size() * 2 + 4);
    const int n = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
    std::string b64(text.begin(), text.begin() + n);
    while (!b64.empty() && b64.back() == '=') {
        b64.pop_back();
    }
    return b64;
}

// "SHA256:..." as ssh-keygen -l -E sha256 prints it for the line.
std::string PeerSha256(const fs::path& pub) {
    const RunResult r = RunTool({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()});
    const std::vector<std::string> w = Words(r.out);
    return w.size() > 1 ? AfterTag(w[1], "SHA256:") : std::string();
}

// Every file of the set that is not a sidecar of a key.
std::set<std::string> KeyFiles(const fs::path& dir) {
    std::set<std::string> keys;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& p = entry.path();
        if (entry.is_regular_file() && !kSidecarExtensions.contains(p.extension().string()) &&
            !kSidecarNames.contains(p.filename().string())) {
            keys.insert(p.filename().string());
        }
    }
    return keys;
}

nlohmann::json InfoJson(const fs::path& key, const char* pass, RunResult& r) {
    std::vector<std::string> args{"info", "--json"};
    if (pass != nullptr) {
        args.insert(args.end(), {"--passphrase-file", (key.parent_path() / pass).string()});
    }
    args.push_back(key.string());
    r = Varnel(args);
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    return lines.size() == 1 ? lines[0] : nlohmann::json();
}

void CheckAgainstPeer(const nlohmann::json& j, const Fixture& f, const Expected& e) {
    EXPECT_EQ(j["format"], f.format);
    EXPECT_EQ(j["status"], f.status);
    EXPECT_EQ(j["public_only"], f.public_only);
    EXPECT_EQ(j["type"], e.type);
    EXPECT_EQ(j["bits"], e.bits);
    EXPECT_EQ(j["md5_hex"], e.md5);
    if (!e.sha1_base64.empty()) {
        EXPECT_EQ(j["sha1"], "SHA1:" + e.sha1_base64);
        EXPECT_EQ(HexToUnpaddedBase64(j["sha1_hex"]), e.sha1_base64);
    }
    if (!e.pub.empty()) {
        EXPECT_EQ(j["sha256"], "SHA256:" + PeerSha256(e.pub));
        const std::vector<std::string> line = Words(ReadFile(e.pub));
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(j["openssh"], line[0] + " " + line[1]);
    }
    EXPECT_EQ(j["bubblebabble"].get<std::string>().size(), 65u);
}

void CheckFixture(const fs::path& dir, const Fixture& f) {
    const fs::path key = dir / f.file;
    RunResult r;
    const nlohmann::json j = InfoJson(key, f.pass, r);
    ASSERT_TRUE(j.is_object()) << r.out << r.err;
    EXPECT_EQ(j["file"], key.string());
    if (f.peer == nullptr) {
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["status"], f.status);
        EXPECT_NE(r.err.find(j["error"].get<std::string>()), std::string::npos);
        return;
    }
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(j["ok"], true) << j.dump();
    Expected expected;
    ASSERT_TRUE(ReadExpected(dir / f.peer, expected)) << "no ssh-keygen files for " << f.peer;
    CheckAgainstPeer(j, f, expected);
    if (f.pass != nullptr) {
        // Without its pass phrase (and no terminal to ask on) a file that
        // keeps its public half in the clear is listed from it, the same
        // key; any other does not load.
        RunResult bare;
        const nlohmann::json without = InfoJson(key, nullptr, bare);
        const std::string format = f.format;
        if (format == "openssh" || format == "putty" || format == "ssh1") {
            EXPECT_EQ(bare.exit_status, 0) << bare.err;
            EXPECT_EQ(without["encrypted"], true);
            EXPECT_EQ(without["decrypted"], false);
            EXPECT_EQ(without["md5_hex"], expected.md5);
        } else {
            EXPECT_EQ(bare.exit_status, 1);
            EXPECT_EQ(without["status"], 30006);
        }
    }
}

void CheckFixtureSet(const std::string& set) {
    const fs::path dir = FixturesDir() / set;
    if (!fs::is_directory(dir)) {
        GTEST_SKIP() << dir << " has not landed yet";
    }
    std::set<std::string> unlisted = KeyFiles(dir);
    for (const Fixture& f : kFixtureSets.at(set)) {
        SCOPED_TRACE(set + "/" + f.file);
        EXPECT_TRUE(fs::exists(dir / f.file));
        unlisted.erase(f.file);
        CheckFixture(dir, f);
    }
    // Every key of the set goes through the program: a new fixture needs a row.
    for (const std::string& name : unlisted) {
        ADD_FAILURE() << set << "/" << name << " has no row in kFixtureSets";
    }
}

TEST(CliFixtures, OpensslSet) { CheckFixtureSet("openssl"); }
TEST(CliFixtures, PuttySet) { CheckFixtureSet("putty"); }
TEST(CliFixtures, SshcomSet) { CheckFixtureSet("sshcom"); }

}  // namespace
}  // namespace varnel::cli_test
