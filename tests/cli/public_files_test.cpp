// `varnel info` on every file of tests/fixtures/public beside what
// ssh-keygen -l -f printed for it (FILE.l.sha256, FILE.l.md5), key by key:
// bits, fingerprint and type always, the comment where ssh-keygen shows the
// key's own. ssh-keygen's habits the comparison knows (the fixtures' README
// tells them): it lists neither bad lines nor @cert-authority/@revoked
// lines, shows "no comment" for the keys of the files it converts first
// (RFC 4716, PEM, SSH1), and repeats the comment of the line before for an
// authorized_keys line that has none.
#include <gtest/gtest.h>

#include <algorithm>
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

const fs::path kPublicDir = FixturesDir() / "public";

// The lines of authorized_keys.bad that hold no key, and why.
const std::map<int, std::string> kBadLines = {
    {2, "damaged"},               // an ssh-rsa blob cut to 100 Base64 characters
    {4, "wrong-key-type"},        // an Ed25519 blob under ssh-rsa
    {6, "unsupported-key-type"},  // ssh-unknown@example.com
    {8, "not-a-key-file"},        // "this line is not a key at all"
    {10, "damaged"},              // "!!!" in the Base64
};

struct KeygenLine {
    std::string bits, fingerprint, label, type;
};

std::vector<KeygenLine> ReadKeygenLines(const fs::path& file) {
    std::vector<KeygenLine> lines;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        const std::size_t type = line.rfind(" (");
        lines.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                         line.substr(second + 1, type - second - 1),
                         line.substr(type + 2, line.size() - type - 3)});
    }
    return lines;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Files whose comment column ssh-keygen fills from the key's own line.
bool KeygenShowsComment(const std::string& name) {
    return name.ends_with(".pub") || name.starts_with("authorized_keys") || name == "known_hosts";
}

std::set<std::string> FixtureFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(kPublicDir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".l.") == std::string::npos) files.insert(name);
    }
    return files;
}

TEST(CliPublicFiles, EveryKeyAgreesWithSshKeygen) {
    const std::set<std::string> files = FixtureFiles();
    ASSERT_GE(files.size(), 20u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const fs::path file = kPublicDir / name;
        const RunResult r = Varnel({"info", "--json", file.string()});
        const std::vector<nlohmann::json> objects = JsonLines(r.out);
        const std::vector<KeygenLine> sha256 = ReadKeygenLines(file.string() + ".l.sha256");
        const std::vector<KeygenLine> md5 = ReadKeygenLines(file.string() + ".l.md5");
        ASSERT_EQ(sha256.size(), md5.size());

        std::vector<nlohmann::json> listed;  // what ssh-keygen lists too
        std::size_t bad = 0;
        for (const nlohmann::json& j : objects) {
            if (j["ok"] != true) {
                ASSERT_TRUE(name == "authorized_keys.bad") << j.dump();
                const int line = j["line"];
                ASSERT_TRUE(kBadLines.contains(line)) << j.dump();
                EXPECT_EQ(j["reason"], kBadLines.at(line)) << j.dump();
                EXPECT_NE(r.err.find(name + ":" + std::to_string(line) + ": "), std::string::npos) << r.err;
                ++bad;
            } else if (!j.contains("marker")) {
                listed.push_back(j);
            }
        }
        EXPECT_EQ(bad, name == "authorized_keys.bad" ? kBadLines.size() : 0u);
        EXPECT_EQ(r.exit_status, bad == 0 ? 0 : 1) << r.err;
        ASSERT_EQ(listed.size(), sha256.size()) << r.out << r.err;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(i);
            const nlohmann::json& j = listed[i];
            EXPECT_EQ(std::to_string(j["bits"].get<int>()), sha256[i].bits);
            EXPECT_EQ(j["sha256"], sha256[i].fingerprint);
            EXPECT_EQ(Upper(j["type"]), sha256[i].type);
            std::string md5_hex = md5[i].fingerprint.substr(4);
            md5_hex.erase(std::remove(md5_hex.begin(), md5_hex.end(), ':'), md5_hex.end());
            EXPECT_EQ(j["md5"], md5[i].fingerprint);
            EXPECT_EQ(j["md5_hex"], md5_hex);
            EXPECT_EQ(j["public_only"], true);
            if (sha256[i].type == "ECDSA") {
                EXPECT_EQ(j["curve"], "nistp" + sha256[i].bits);
            } else {
                EXPECT_FALSE(j.contains("curve"));
            }
            if (!KeygenShowsComment(name)) continue;
            const std::string comment = j.value("comment", "");
            const std::string label = comment.empty() ? j.value("hosts", "") : comment;
            const bool stale = name == "authorized_keys" && i + 1 == listed.size();  // no comment of its own
            EXPECT_EQ(label, stale ? "" : sha256[i].label);
        }
    }
}

TEST(CliPublicFiles, TextIsSshKeygensLineAndMarkersAreShown) {
    for (const char* name : {"rsa.pub", "dsa.pub", "p256.pub", "ed25519.pub", "rsa_pkcs1.pem"}) {
        SCOPED_TRACE(name);
        const fs::path file = kPublicDir / name;
        EXPECT_EQ(Varnel({"info", file.string()}).out, ReadFile(file.string() + ".l.sha256"));
        EXPECT_EQ(Varnel({"info", "-E", "md5", file.string()}).out, ReadFile(file.string() + ".l.md5"));
    }
    const RunResult hosts = Varnel({"info", "--json", (kPublicDir / "known_hosts").string()});
    std::map<std::string, std::string> markers;  // marker -> hosts
    for (const nlohmann::json& j : JsonLines(hosts.out)) {
        if (j.contains("marker")) markers[j["marker"]] = j["hosts"];
    }
    EXPECT_EQ(markers["cert-authority"], "*.example.com");
    EXPECT_EQ(markers["revoked"], "revoked.example.com");

    const RunResult keys = Varnel({"info", "--json", (kPublicDir / "authorized_keys").string()});
    std::set<std::string> options;
    for (const nlohmann::json& j : JsonLines(keys.out)) options.insert(j.value("options", ""));
    EXPECT_TRUE(options.contains(
        "restrict,command=\"/bin/echo \\\"quoted\\\" arg\",from=\"*.example.com,!bad.example.com\""));
    EXPECT_TRUE(options.contains("environment=\"A=b c\",no-agent-forwarding"));
}

// Between the forms, as ssh-keygen -e and -i convert: every form read back
// gives the same key, and ssh-keygen reads what is written.
TEST(CliPublicFiles, PublicConvertsBetweenTheForms) {
    const TempDir dir;
    const fs::path source = kPublicDir / "rsa.pub";
    const std::string line = ReadFile(source);
    for (const char* form : {"rfc4716", "pem", "ssh1", "openssh"}) {
        SCOPED_TRACE(form);
        const fs::path out = dir / form;
        const RunResult r = Varnel({"public", "--format", form, source.string(), "-o", out.string()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const RunResult back = Varnel({"public", out.string()});
        ASSERT_EQ(back.exit_status, 0) << back.err;
        // The PEM form keeps no comment.
        EXPECT_EQ(back.out, std::string(form) == "pem" ? line.substr(0, line.find(" varnel")) + "\n" : line);
    }
    const RunResult imported =
        RunTool({"ssh-keygen", "-i", "-m", "RFC4716", "-f", (dir / "rfc4716").string()});
    EXPECT_EQ(imported.out, line.substr(0, line.find(" varnel")) + "\n");
    // An SSH1 line holds RSA keys only.
    const RunResult ed = Varnel({"public", "--format", "ssh1", (kPublicDir / "ed25519.pub").string()});
    EXPECT_EQ(ed.exit_status, 1);
    EXPECT_NE(ed.err.find("RSA keys only"), std::string::npos) << ed.err;
}

}  // namespace
}  // namespace varnel::cli_test
