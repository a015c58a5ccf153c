// Every PuTTY key file among the fixtures (putty/, ec/, ppk3/: versions 2
// and 3, every key type, every Argon2 flavour) through Keys::Load and the
// key model, checked against what ssh-keygen printed for the same key; the
// pass phrases refused and reported; every byte of a version 3 file
// covered; Argon2 costs past the ceilings refused before any work.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <varnel/keys.hpp>

#include "core/keys_access.hpp"
#include "formats/private/putty_key.hpp"
#include "model/key.hpp"
#include "ssh/base64.hpp"
#include "support/reader_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::FixturePath;
using testing::ReadFixture;

// Relative to the fixtures directory. A folder added here must hold at least one .ppk file, or
// EveryFileLoadsAsTheKeySshKeygenSaw fails for it.
constexpr const char* kFolders[] = {"putty", "ec", "ppk3"};

// The key name ties a file to what ssh-keygen recorded: "ed25519_small.ppk" and
// "ed25519_argon2i.ppk" both give "ed25519", so both are checked against the one ed25519.md5 and
// ed25519.pub of their folder.
struct PpkFixture {
    std::string folder;
    std::string file;  // name inside the folder
    std::string key;   // the key it holds: the name up to the first '_' or '.'
    bool encrypted = false;
    std::string passphrase;  // empty for a clear file
};

// The folder's PASS, or (putty/) the .pass file of the key.
std::string PassphraseOf(const std::string& folder, const std::string& file) {
    // A folder-wide PASS wins over .pass files and is used as it stands: a line end in it would
    // count as part of the pass phrase.
    if (fs::exists(FixturePath(folder + "/PASS"))) return ReadFixture(folder + "/PASS");
    // Only the extension goes, so "rsa_enc.ppk" looks for "rsa_enc.pass"; the "_enc" that the key
    // name drops is kept here.
    const std::string stem = file.substr(0, file.rfind('.'));
    std::string pass = ReadFixture(folder + "/" + stem + ".pass");
    while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
    return pass;
}

// Lists what is on disk, so a new .ppk file is tested without being named here. It needs .md5 and
// .pub files under its key name, and a pass phrase if it is encrypted.
std::vector<PpkFixture> AllPpkFixtures() {
    std::vector<PpkFixture> all;
    for (const std::string folder : kFolders) {
        for (const auto& entry : fs::directory_iterator(FixturePath(folder))) {
            if (entry.path().extension() != ".ppk") continue;
            PpkFixture f;
            f.folder = folder;
            f.file = entry.path().filename().string();
            f.key = f.file.substr(0, f.file.find_first_of("_."));
            // The leading line break pins the match to the start of a line. A file with CRLF line
            // ends would not match and would be taken for a clear one.
            f.encrypted =
                ReadFixture(folder + "/" + f.file).find("\nEncryption: aes256-cbc\n") != std::string::npos;
            if (f.encrypted) f.passphrase = PassphraseOf(folder, f.file);
            all.push_back(f);
        }
    }
    // directory_iterator gives entries in no specified order; sorting keeps the order of the cases
    // the same from run to run.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.folder + a.file < b.folder + b.file; });
    return all;
}

// Splits at blanks and line ends; a run of them yields no empty word, so the indices used on
// ssh-keygen's lines hold whatever the spacing.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it when the text ends without a line end.
    if (!word.empty()) words.push_back(word);
    return words;
}

// ssh-keygen's forms: "MD5:aa:bb:...", "SHA1:<Base64>", "SHA256:<Base64>", no padding.
std::string Md5Form(const Bytes& digest) {
    std::string text = "MD5";
    for (const std::uint8_t b : digest) {
        // Room for the colon, two hex digits and the closing NUL.
        char pair[4];
        std::snprintf(pair, sizeof pair, ":%02x", b);
        text += pair;
    }
    return text;
}

std::string Base64Form(const char* name, const Bytes& digest) {
    // A SHA-256 digest of 32 bytes encodes to 44 characters, the last one '='; ssh-keygen prints
    // the other 43.
    std::string b64 = Base64EncodeToString(digest);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return std::string(name) + ":" + b64;
}

// The one key Load installed.
const Key* HeldKey(const Keys& keys) {
    // Stays null when no type is held, which the pass phrase test relies on to show that a failed
    // load installs nothing.
    const Key* held = nullptr;
    for (const std::int32_t type : {RSAkey, DSAkey, ECDSAkey, Ed25519key}) {
        if (keys.HasKey(type)) {
            EXPECT_EQ(held, nullptr) << "more than one key";
            held = KeysAccess::Get(keys, type);
        }
    }
    return held;
}

TEST(PuttyFixtures, EveryFileLoadsAsTheKeySshKeygenSaw) {
    const auto fixtures = AllPpkFixtures();
    // Without this check a folder with no .ppk files would pass unnoticed, as the loop below would
    // have no case for it.
    for (const std::string folder : kFolders) {
        EXPECT_TRUE(
            std::any_of(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f.folder == folder; }))
            << "no .ppk file in " << folder;
    }
    for (const PpkFixture& f : fixtures) {
        SCOPED_TRACE(f.folder + "/" + f.file);
        Keys keys;
        KeySource source = KeySource::None;
        const Status status = keys.Load(FixturePath(f.folder + "/" + f.file), f.passphrase, &source);
        ASSERT_EQ(status, kOkForeignFormat) << (keys.LastError() ? keys.LastError()->Describe() : "");
        EXPECT_EQ(source, KeySource::Putty);
        const Key* key = HeldKey(keys);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->HasPrivate());
        // The comment carries the key name, not the file name: every variant of one key shares it.
        EXPECT_EQ(key->comment, "varnel " + f.key + " fixture");

        const std::string base = f.folder + "/" + f.key;
        // The line starts with the size in bits and then the fingerprint; the words after these
        // two are not compared.
        const auto md5 = Words(ReadFixture(base + ".md5"));
        ASSERT_GE(md5.size(), 2u);
        EXPECT_EQ(std::to_string(key->Bits()), md5[0]);
        EXPECT_EQ(Md5Form(Fingerprint(*key, DigestKind::Md5)), md5[1]);
        for (const auto& [extension, digest, name] : {std::tuple{".sha256", DigestKind::Sha256, "SHA256"},
                                                      std::tuple{".sha1", DigestKind::Sha1, "SHA1"}}) {
            // The SHA files are optional, while a missing .md5 file fails the test.
            if (!fs::exists(FixturePath(base + extension))) continue;
            const auto line = Words(ReadFixture(base + extension));
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(Base64Form(name, Fingerprint(*key, digest)), line[1]) << extension;
        }
        const auto pub = Words(ReadFixture(base + ".pub"));
        ASSERT_GE(pub.size(), 2u);
        std::string openssh;
        // The cast relies on the key kinds having the same numbers as the type constants that Keys
        // takes.
        ASSERT_EQ(keys.PublicKeyOpenSSH(static_cast<std::int32_t>(key->kind()), openssh), kOk);
        const auto ours = Words(openssh);
        ASSERT_GE(ours.size(), 2u);
        // Key type and Base64 blob only; the comment that may follow them is left out.
        EXPECT_EQ(ours[0] + " " + ours[1], pub[0] + " " + pub[1]);
    }
}

TEST(PuttyFixtures, PassPhrasesThatAreWrongOrMissingAreReportedSo) {
    for (const PpkFixture& f : AllPpkFixtures()) {
        if (!f.encrypted) continue;
        SCOPED_TRACE(f.folder + "/" + f.file);
        // An empty pass phrase that does not open the file is reported as missing, just like none
        // at all; only a non-empty one is called wrong.
        const struct {
            std::optional<std::string> passphrase;
            Reason reason;
        } cases[] = {
            {std::nullopt, Reason::PassphraseMissing},
            {"", Reason::PassphraseMissing},
            {f.passphrase + "x", Reason::PassphraseWrong},
        };
        for (const auto& c : cases) {
            Keys keys;
            // The status is the same for all three cases, so only the reason in LastError tells
            // them apart.
            EXPECT_EQ(keys.Load(FixturePath(f.folder + "/" + f.file), c.passphrase), kErrImport);
            ASSERT_TRUE(keys.LastError());
            EXPECT_EQ(keys.LastError()->reason, c.reason) << keys.LastError()->Describe();
            EXPECT_EQ(HeldKey(keys), nullptr);
        }
    }
}

// The false marks the bytes as a file's, not a key text given in place of a name, so the last line
// must have its line end. EveryByteOfAVersion3FileCounts needs this: the final '\n' flipped
// becomes 0x0b, which ends no line.
Result<Key> Read(const std::string& text, std::string_view passphrase, const PuttyLimits& limits = {}) {
    return ReadPuttyPrivateKey(AsBytes(text), false, passphrase, limits);
}

// Any byte of the file changed (its lowest bit flipped) and the file does
// not load: the MAC covers every field, and the lines that are not covered
// break the structure.
TEST(PuttyFixtures, EveryByteOfAVersion3FileCounts) {
    // One encrypted file and one clear one, for which the pass phrase plays no part. The encrypted
    // one has a low Argon2 memory cost, which matters because the key may be derived again for
    // each byte changed.
    for (const char* name : {"ppk3/ed25519_small.ppk", "ppk3/ed25519.ppk"}) {
        SCOPED_TRACE(name);
        const std::string file = ReadFixture(name);
        const std::string pass = ReadFixture("ppk3/PASS");
        // Shows that the untouched file loads; with a wrong pass phrase every refusal below would
        // pass for the wrong reason.
        ASSERT_TRUE(Read(file, pass));
        for (std::size_t at = 0; at < file.size(); ++at) {
            SCOPED_TRACE(at);
            std::string changed = file;
            // Flipping the lowest bit never merely changes a letter's case, which hex digits could
            // absorb.
            changed[at] = static_cast<char>(changed[at] ^ 1);
            EXPECT_FALSE(Read(changed, pass));
        }
    }
}

// Replaces from the first place `prefix` occurs up to, but not including, the line end. A value
// may hold line breaks of its own and so put in further lines.
std::string WithLine(std::string text, const std::string& prefix, const std::string& value) {
    const auto at = text.find(prefix);
    EXPECT_NE(at, std::string::npos) << prefix;
    if (at == std::string::npos) return text;
    const auto end = text.find('\n', at);
    return text.replace(at, end - at, prefix + value);
}

// Costs a file asks for past the ceilings are refused before Argon2 runs
// (the pass phrase is right, so only the refusal stops the work).
TEST(PuttyFixtures, Argon2CostsPastTheCeilingsAreRefused) {
    const std::string file = ReadFixture("ppk3/ed25519_enc.ppk");
    const std::string pass = ReadFixture("ppk3/PASS");
    // A well-formed number that is too large is LimitExceeded, even past 32 bits; one that is
    // malformed or undefined is Damaged. "memory times passes" keeps memory at its ceiling and
    // takes the first pass count whose product exceeds the work ceiling: were that 8 times the
    // memory ceiling, it would ask for 9 passes. "Argon2 lines missing" puts a Private-Lines line
    // where Argon2-Memory is expected.
    const struct {
        const char* why;
        std::string text;
        Reason reason;
    } cases[] = {
        {"memory of 4 TiB", WithLine(file, "Argon2-Memory: ", "4294967295"), Reason::LimitExceeded},
        {"memory past 32 bits", WithLine(file, "Argon2-Memory: ", "99999999999999"), Reason::LimitExceeded},
        {"memory one past the ceiling",
         WithLine(file, "Argon2-Memory: ", std::to_string(kMaxArgon2MemoryKib + 1)), Reason::LimitExceeded},
        {"passes", WithLine(file, "Argon2-Passes: ", "4000000000"), Reason::LimitExceeded},
        {"lanes", WithLine(file, "Argon2-Parallelism: ", "65"), Reason::LimitExceeded},
        {"memory times passes",
         WithLine(WithLine(file, "Argon2-Memory: ", std::to_string(kMaxArgon2MemoryKib)),
                  "Argon2-Passes: ", std::to_string(kMaxArgon2WorkKib / kMaxArgon2MemoryKib + 1)),
         Reason::LimitExceeded},
        {"a signed number", WithLine(file, "Argon2-Memory: ", "+8192"), Reason::Damaged},
        {"no number", WithLine(file, "Argon2-Passes: ", ""), Reason::Damaged},
        {"zero lanes: Argon2 is not defined for them", WithLine(file, "Argon2-Parallelism: ", "0"),
         Reason::Damaged},
        {"an odd number of salt digits", WithLine(file, "Argon2-Salt: ", "abc"), Reason::Damaged},
        {"another KDF", WithLine(file, "Key-Derivation: ", "scrypt"), Reason::UnsupportedKdf},
        {"Argon2 lines missing", WithLine(file, "Key-Derivation: ", "Argon2id\nPrivate-Lines: 1"),
         Reason::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = Read(c.text, pass);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.reason(), c.reason) << r.error().Describe();
    }

    // A caller's lower ceilings hold the same way.
    PuttyLimits small;
    // In KiB: below what ed25519_enc.ppk asks for, yet enough for ed25519_small.ppk.
    small.argon2_memory_kib = 1024;
    const auto r = Read(file, pass, small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.reason(), Reason::LimitExceeded);
    // The lowered ceiling refuses by cost, not across the board: a file within it still loads.
    EXPECT_TRUE(Read(ReadFixture("ppk3/ed25519_small.ppk"), pass, small));
}

}  // namespace
}  // namespace varnel
