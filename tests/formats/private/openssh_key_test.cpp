// The OpenSSH private key file: every file ssh-keygen and puttygen wrote in
// tests/fixtures/openssh/ and kdf/ loads through Keys::Load and gives what
// ssh-keygen printed for it; broken files, built here field by field, are
// refused with their reason; what the writer writes is read back, by the
// reader and by ssh-keygen.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <varnel/keys.hpp>

#include "core/keys_access.hpp"
#include "crypto/openssh_ciphers.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/private/openssh_key.hpp"
#include "formats/public/openssh_line.hpp"
#include "model/key_type.hpp"
#include "ssh/buffer.hpp"
#include "ssh/reader.hpp"
#include "support/process.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

const std::string kFixtures = VARNEL_FIXTURES_DIR;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The n-th blank-separated word of a line (0 first).
std::string Word(const std::string& line, int n) {
    std::istringstream in(line);
    std::string word;
    for (int i = 0; i <= n; ++i) {
        if (!(in >> word)) return {};
    }
    return word;
}

// ssh-keygen's spellings of the two fingerprints.
std::string Md5Text(const Key& key) {
    const Bytes digest = Fingerprint(key, DigestKind::Md5);
    return "MD5:" + test::Hex(std::string(digest.begin(), digest.end()), ":");
}

std::string Sha256Text(const Key& key) {
    const Bytes digest = Fingerprint(key, DigestKind::Sha256);
    std::string text(4 * ((digest.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest.data(),
                                  static_cast<int>(digest.size()));
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

// The Base64 body of a file, decoded by the crypto library (not by the
// component's own decoder).
Bytes Decoded(const std::string& file) {
    std::istringstream in(file);
    std::string line, base64;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("-----END", 0) != 0) base64 += Trimmed(line);
    Bytes out(base64.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n) - std::count(base64.end() - 2, base64.end(), '='));
    return out;
}

// The cipher name, KDF name and KDF options of a file.
struct HeaderFields {
    std::string cipher, kdf;
    std::size_t salt_length = 0;
    std::uint32_t rounds = 0;
};

HeaderFields HeaderOf(const std::string& file) {
    const Bytes body = Decoded(file);
    ByteReader in(body);
    HeaderFields h;
    std::string_view cipher, kdf;
    ByteReader options;
    std::span<const std::uint8_t> salt;
    EXPECT_TRUE(in.SkipPrefix(std::string_view("openssh-key-v1\0", 15)));
    EXPECT_TRUE(in.ReadString(cipher) && in.ReadString(kdf) && in.ReadString(options));
    h.cipher = cipher;
    h.kdf = kdf;
    if (options.ReadString(salt) && options.ReadU32(h.rounds)) h.salt_length = salt.size();
    return h;
}

// ---- The fixtures ------------------------------------------------------------

struct FixtureFile {
    std::string folder;  // "openssh" or "kdf"
    std::string name;    // file name
    std::string key;     // the key's name: up to the first '_' or '.'
    bool encrypted;

    std::string Path() const { return kFixtures + "/" + folder + "/" + name; }
    std::string Beside(const std::string& suffix) const {
        return kFixtures + "/" + folder + "/" + key + suffix;
    }
};

// Every key file of the two folders. A clear file's name has no '_' (kdf/:
// the one ending in _none); every other file is encrypted under PASS.
std::vector<FixtureFile> Fixtures() {
    std::vector<FixtureFile> files;
    for (const std::string folder : {"openssh", "kdf"}) {
        for (const auto& entry : fs::directory_iterator(kFixtures + "/" + folder)) {
            const std::string name = entry.path().filename().string();
            const bool key_file =
                folder == "openssh" ? entry.path().extension() == ".key" : name.rfind("ed25519_", 0) == 0;
            if (!key_file) continue;
            const std::string key = name.substr(0, name.find_first_of("_."));
            const bool encrypted = name.find('_') != std::string::npos && !name.ends_with("_none");
            files.push_back({folder, name, key, encrypted});
        }
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Path() < b.Path(); });
    return files;
}

std::string Pass(const FixtureFile& f) { return ReadFile(kFixtures + "/" + f.folder + "/PASS"); }

std::int32_t HeldType(const Keys& keys) {
    for (const std::int32_t type : {RSAkey, DSAkey, ECDSAkey, Ed25519key}) {
        if (keys.HasPrivateKey(type)) return type;
    }
    return -1;
}

TEST(OpenSshFixtures, LoadGivesTheKeyCommentAndFingerprintsSshKeygenPrinted) {
    const auto files = Fixtures();
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        SCOPED_TRACE(f.folder + "/" + f.name);
        Keys keys;
        KeySource source = KeySource::None;
        const std::string pass = Pass(f);
        const auto status =
            keys.Load(f.Path(), f.encrypted ? std::optional<std::string_view>(pass) : std::nullopt, &source);
        ASSERT_EQ(status, kOk) << (keys.LastError() ? keys.LastError()->Describe() : "");
        EXPECT_EQ(source, KeySource::OpenSsh);
        const std::int32_t type = HeldType(keys);
        ASSERT_NE(type, -1);
        const Key& key = *KeysAccess::Get(keys, type);

        // ssh-keygen -y: the public line and the comment.
        const std::string pub = Trimmed(ReadFile(f.Beside(".pub")));
        EXPECT_EQ(OpenSshLine(key) + " " + key.comment, pub);
        if (f.folder == "openssh") {
            EXPECT_EQ(Md5Text(key), Word(ReadFile(f.Beside(".md5")), 1));
            EXPECT_EQ(Sha256Text(key), Word(ReadFile(f.Beside(".sha256")), 1));
        } else {
            EXPECT_EQ(Sha256Text(key), Word(ReadFile(f.Beside(".fp")), 1));
        }
    }
}

TEST(OpenSshFixtures, ClearFilesIgnoreAPassPhrase) {
    for (const auto& f : Fixtures()) {
        if (f.encrypted) continue;
        SCOPED_TRACE(f.name);
        Keys keys;
        EXPECT_EQ(keys.Load(f.Path(), "any pass phrase"), kOk);
    }
}

// For the CBC and CTR ciphers the check integers tell a wrong pass phrase;
// for the AEAD ciphers the tag does.
TEST(OpenSshFixtures, AWrongPassPhraseIsRefusedAsWrongForEveryCipher) {
    for (const auto& f : Fixtures()) {
        if (!f.encrypted) continue;
        SCOPED_TRACE(f.folder + "/" + f.name + " (" + HeaderOf(ReadFile(f.Path())).cipher + ")");
        Keys keys;
        EXPECT_EQ(keys.Load(f.Path(), Pass(f) + "x"), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, Reason::PassphraseWrong) << keys.LastError()->Describe();
        EXPECT_FALSE(keys.HasKey(RSAkey) || keys.HasKey(DSAkey) || keys.HasKey(ECDSAkey) ||
                     keys.HasKey(Ed25519key));
    }
}

TEST(OpenSshFixtures, NoPassPhraseIsMissingAndNamesTheCipherAndKdf) {
    for (const auto& f : Fixtures()) {
        if (!f.encrypted) continue;
        SCOPED_TRACE(f.folder + "/" + f.name);
        const HeaderFields h = HeaderOf(ReadFile(f.Path()));
        for (const std::optional<std::string_view> none :
             {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
            Keys keys;
            EXPECT_EQ(keys.Load(f.Path(), none), kErrImport);
            ASSERT_TRUE(keys.LastError());
            EXPECT_EQ(keys.LastError()->reason, Reason::PassphraseMissing);
            EXPECT_EQ(keys.LastError()->detail, h.cipher + ", bcrypt");
        }
    }
}

// ---- Armour ------------------------------------------------------------------

// The text as a file's content, or as key text given in place of a file name.
Result<Key> Read(const std::string& text, std::string_view passphrase = {},
                 const OpenSshReadOptions& options = {}, bool in_place_of_name = false) {
    return ReadOpenSshPrivateKey(KeyText{AsBytes(text), in_place_of_name}, passphrase, options);
}

TEST(OpenSshArmour, AcceptsWhatSshKeygenAcceptsAndCrLf) {
    const std::string clear = ReadFile(kFixtures + "/openssh/ed25519.key");
    const std::string pub = Word(ReadFile(kFixtures + "/openssh/ed25519.pub"), 1);
    const std::size_t second_line = clear.find('\n') + 1;
    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
        std::optional<Reason> refused;
        bool in_place_of_name = false;  // key text given in place of a file name
    };
    const Case cases[] = {
        {"as written", [](std::string t) { return t; }, {}},
        {"CR LF line ends (a file carried through Windows)",
         [](std::string t) {
             std::string out;
             for (const char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         {}},
        {"no line end after the END line, key text given in place of a name",
         [](std::string t) { return t.substr(0, t.size() - 1); },
         {},
         true},
        // In a file ssh-keygen refuses it too.
        {"no line end after the END line, in a file", [](std::string t) { return t.substr(0, t.size() - 1); },
         Reason::Damaged},
        {"text after the END line, which ssh-keygen ignores",
         [](std::string t) { return t + "trailing words\n"; },
         {}},
        {"blanks inside the Base64, which ssh-keygen skips",
         [&](std::string t) { return t.insert(second_line + 10, " \t "); },
         {}},
        {"the Base64 in shorter lines", [&](std::string t) { return t.insert(second_line + 30, "\n"); }, {}},
        // ssh-keygen wants the BEGIN line first and exactly; another reader may know the text.
        {"text before the armour", [](std::string t) { return "a line before\n" + t; }, Reason::NotKeyFile},
        {"a blank line before the armour", [](std::string t) { return "\n" + t; }, Reason::NotKeyFile},
        {"a blank after the BEGIN line",
         [](const std::string& t) {
             const std::size_t end = t.find('\n');
             return t.substr(0, end) + ' ' + t.substr(end);
         },
         Reason::NotKeyFile},
        {"another PEM label", [](std::string t) { return t.replace(11, 7, "OPENSSL"); }, Reason::NotKeyFile},
        // Known armour, broken inside.
        {"no END line", [](std::string t) { return t.substr(0, t.find("-----END")); }, Reason::Damaged},
        {"a character outside Base64", [&](std::string t) { return t.replace(second_line + 5, 1, "*"); },
         Reason::Damaged},
        {"a NUL byte in the Base64", [&](std::string t) { return t.replace(second_line + 5, 1, 1, '\0'); },
         Reason::Damaged},
        {"the Base64 cut short", [&](std::string t) { return t.erase(second_line + 70, 40); },
         Reason::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = Read(c.change(clear), {}, {}, c.in_place_of_name);
        if (c.refused) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.reason(), *c.refused) << key.error().Describe();
        } else {
            ASSERT_TRUE(key) << key.error().Describe();
            EXPECT_EQ(OpenSshLine(*key), "ssh-ed25519 " + pub);
        }
    }
}

TEST(OpenSshArmour, KeyTextGivenInPlaceOfANameLoads) {
    std::string text = Trimmed(ReadFile(kFixtures + "/openssh/p256.key"));
    Keys keys;
    KeySource source = KeySource::None;
    ASSERT_EQ(keys.Load(text, std::nullopt, &source), kOk);
    EXPECT_EQ(source, KeySource::OpenSsh);
    EXPECT_TRUE(keys.HasPrivateKey(ECDSAkey));
}

// ---- Broken files, built field by field ----------------------------------------

// One Ed25519 and one other key, made once.
const Key& EdKey() {
    static const Key key = [] {
        auto k = FirstKeyTypeOf(KeyKind::Ed25519)->generate(std::nullopt);
        return std::move(*k);
    }();
    return key;
}

const Key& OtherEdKey() {
    static const Key key = [] {
        auto k = FirstKeyTypeOf(KeyKind::Ed25519)->generate(std::nullopt);
        return std::move(*k);
    }();
    return key;
}

Bytes StringField(std::string_view text) {
    SshBuffer b;
    b.WriteText(text);
    return Bytes(b.Data(), b.Data() + b.Remaining());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Uint32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes StringOf(const Bytes& bytes) {
    return Concat({Uint32(static_cast<std::uint32_t>(bytes.size())), bytes});
}

Bytes OpenSshFields(const Key& key) {
    SshBuffer b;
    EXPECT_TRUE(key.type().write_openssh_private(key, b));
    return Bytes(b.Data(), b.Data() + b.Remaining());
}

// A file's fields, each as it is written; the defaults make a good clear
// file of EdKey().
struct Layout {
    std::string magic{"openssh-key-v1\0", 15};
    std::string cipher = "none";
    std::string kdf = "none";
    Bytes kdf_options;
    std::uint32_t count = 1;
    std::vector<Bytes> public_blobs{PublicBlob(EdKey())};
    // The clear private section.
    std::uint32_t check1 = 0x12345678;
    std::uint32_t check2 = 0x12345678;
    std::string type_name = "ssh-ed25519";
    Bytes fields = OpenSshFields(EdKey());
    std::string comment = "built in memory";
    std::optional<Bytes> padding;  // none: 1, 2, 3, ... to the block size
    std::size_t block = 8;
    std::optional<Bytes> section;  // replaces the whole section when set
    Bytes after;                   // bytes after the section

    Bytes Section() const {
        if (section) return *section;
        Bytes s =
            Concat({Uint32(check1), Uint32(check2), StringField(type_name), fields, StringField(comment)});
        if (padding) {
            s.insert(s.end(), padding->begin(), padding->end());
        } else {
            for (std::uint8_t i = 1; s.size() % block != 0; ++i) s.push_back(i);
        }
        return s;
    }

    std::string File() const {
        Bytes body(magic.begin(), magic.end());
        body = Concat({body, StringField(cipher), StringField(kdf), StringOf(kdf_options), Uint32(count)});
        for (const auto& blob : public_blobs) body = Concat({body, StringOf(blob)});
        body = Concat({body, StringOf(Section()), after});
        std::string base64(4 * ((body.size() + 2) / 3) + 1, '\0');
        base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(base64.data()), body.data(), static_cast<int>(body.size()))));
        std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
        for (std::size_t i = 0; i < base64.size(); i += 70) text += base64.substr(i, 70) + "\n";
        return text + "-----END OPENSSH PRIVATE KEY-----\n";
    }
};

Bytes BcryptOptions(std::size_t salt_length, std::uint32_t rounds) {
    return Concat({StringOf(Bytes(salt_length, 0xA5)), Uint32(rounds)});
}

// sk-ssh-ed25519@openssh.com: public string pk, string application; private
// the same, byte flags, string key handle, string reserved.
void MakeSecurityKey(Layout& l) {
    const Bytes pk = StringOf(Bytes(32, 0x11));
    l.type_name = "sk-ssh-ed25519@openssh.com";
    l.public_blobs = {Concat({StringField(l.type_name), pk, StringField("ssh:")})};
    l.fields = Concat({pk, StringField("ssh:"), Bytes{0x01}, StringOf(Bytes(64, 0x22)), StringField("")});
}

void MakeSecurityEcdsaKey(Layout& l) {
    Bytes point(65, 0x33);
    point[0] = 0x04;
    l.type_name = "sk-ecdsa-sha2-nistp256@openssh.com";
    const Bytes pub = Concat({StringField("nistp256"), StringOf(point), StringField("ssh:")});
    l.public_blobs = {Concat({StringField(l.type_name), pub})};
    l.fields = Concat({pub, Bytes{0x01}, StringOf(Bytes(64, 0x22)), StringField("")});
}

struct BrokenCase {
    const char* what;
    void (*change)(Layout&);
    std::optional<Reason> reason;  // none: the file is good
    const char* detail;            // checked when not null
};

const BrokenCase kBroken[] = {
    {"a good file (the builder itself)", [](Layout&) {}, std::nullopt, nullptr},
    // In the clear, differing check integers cannot be a pass phrase.
    {"check integers differ, cipher none", [](Layout& l) { l.check2 ^= 1; }, Reason::Damaged, nullptr},
    // With the comment "12" an Ed25519 section needs 3 bytes of padding.
    {"padding 1, 2, 4",
     [](Layout& l) {
         l.padding = Bytes{1, 2, 4};
         l.comment = "12";
     },
     Reason::Damaged, nullptr},
    {"padding of zeros",
     [](Layout& l) {
         l.padding = Bytes{0, 0, 0};
         l.comment = "12";
     },
     Reason::Damaged, nullptr},
    // More than a block of padding, as puttygen writes a clear file (to 16
    // bytes): ssh-keygen takes any length of 1, 2, 3, ...
    {"a whole block of padding more",
     [](Layout& l) {
         const std::size_t unpadded = 8 + 4 + l.type_name.size() + l.fields.size() + 4 + l.comment.size();
         l.padding = Bytes((8 - unpadded % 8) % 8 + 8);
         for (std::size_t i = 0; i < l.padding->size(); ++i)
             (*l.padding)[i] = static_cast<std::uint8_t>(i + 1);
     },
     std::nullopt, nullptr},
    {"three blocks of padding, the last byte wrong",
     [](Layout& l) {
         l.padding = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0};
         l.comment = "12";
     },
     Reason::Damaged, nullptr},
    {"the section cut inside the comment",
     [](Layout& l) {
         l.section = Concat({Uint32(1), Uint32(1), StringField("ssh-ed25519"), OpenSshFields(EdKey()),
                             Uint32(200), Bytes(4, 'c')});
         l.section->resize(l.section->size() + (8 - l.section->size() % 8) % 8, 0);
     },
     Reason::Damaged, nullptr},
    {"the section not a whole number of blocks",
     [](Layout& l) {
         l.padding = Bytes{1, 2, 3, 4, 5};
         l.comment = "12";
     },
     Reason::Damaged, nullptr},
    {"bytes after the private section", [](Layout& l) { l.after = Bytes(4, 0); }, Reason::Damaged, nullptr},
    {"wrong magic", [](Layout& l) { l.magic[13] = '2'; }, Reason::Damaged, nullptr},
    // The public blob must be the private key's.
    {"the public blob of another key", [](Layout& l) { l.public_blobs = {PublicBlob(OtherEdKey())}; },
     Reason::InvalidKey, nullptr},
    {"a private key of another type than the public blob",
     [](Layout& l) {
         auto p256 = FirstKeyTypeOf(KeyKind::Ecdsa)->generate(std::nullopt);
         l.type_name = std::string(p256->type().name);
         l.fields = OpenSshFields(*p256);
     },
     Reason::InvalidKey, nullptr},
    {"two keys",
     [](Layout& l) {
         l.count = 2;
         l.public_blobs.push_back(PublicBlob(OtherEdKey()));
     },
     Reason::UnsupportedFormat, "files with more than one key"},
    {"no key",
     [](Layout& l) {
         l.count = 0;
         l.public_blobs.clear();
     },
     Reason::Damaged, nullptr},
    {"a security key (Ed25519)", MakeSecurityKey, Reason::UnsupportedKeyType, "sk-ssh-ed25519@openssh.com"},
    {"a security key (ECDSA)", MakeSecurityEcdsaKey, Reason::UnsupportedKeyType,
     "sk-ecdsa-sha2-nistp256@openssh.com"},
    {"a certificate",
     [](Layout& l) {
         l.public_blobs = {Concat({StringField("ssh-ed25519-cert-v01@openssh.com"), StringOf(Bytes(32, 7))})};
     },
     Reason::UnsupportedKeyType, "ssh-ed25519-cert-v01@openssh.com"},
    {"an unknown cipher", [](Layout& l) { l.cipher = "twofish256-cbc"; }, Reason::UnsupportedCipher,
     "twofish256-cbc"},
    {"an unknown KDF",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.kdf = "scrypt";
     },
     Reason::UnsupportedKdf, "scrypt"},
    {"cipher none under bcrypt",
     [](Layout& l) {
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(16, 16);
     },
     Reason::Damaged, nullptr},
    {"a cipher without a KDF",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.block = 16;
     },
     Reason::Damaged, nullptr},
    {"options for KDF none",
     [](Layout& l) {
         l.kdf_options = Bytes{0, 0, 0, 0};
     },
     Reason::Damaged, nullptr},
    // Refused before any work, pass phrase or not.
    {"bcrypt rounds past the limit",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(16, kMaxBcryptRounds + 1);
         l.block = 16;
     },
     Reason::LimitExceeded, nullptr},
    {"bcrypt rounds 4294967295",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(16, 0xFFFFFFFF);
         l.block = 16;
     },
     Reason::LimitExceeded, nullptr},
    {"bcrypt with 0 rounds",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(16, 0);
         l.block = 16;
     },
     Reason::Damaged, nullptr},
    {"bcrypt with an empty salt",
     [](Layout& l) {
         l.cipher = "aes256-ctr";
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(0, 16);
         l.block = 16;
     },
     Reason::Damaged, nullptr},
    // The 16-byte tag must follow the section.
    {"an AEAD cipher without its tag",
     [](Layout& l) {
         l.cipher = "aes256-gcm@openssh.com";
         l.kdf = "bcrypt";
         l.kdf_options = BcryptOptions(16, 16);
         l.block = 16;
     },
     Reason::Damaged, nullptr},
};

TEST(OpenSshBroken, EachIsRefusedWithItsReason) {
    for (const auto& c : kBroken) {
        SCOPED_TRACE(c.what);
        Layout layout;
        c.change(layout);
        const std::string file = layout.File();
        const auto key = Read(file, "a pass phrase");
        if (!c.reason) {
            ASSERT_TRUE(key) << key.error().Describe();
            EXPECT_TRUE(SamePublicKey(*key, EdKey()));
            EXPECT_EQ(key->comment, "built in memory");
            continue;
        }
        ASSERT_FALSE(key);
        EXPECT_EQ(key.reason(), *c.reason) << key.error().Describe();
        if (c.detail != nullptr) {
            EXPECT_EQ(key.error().detail, c.detail);
        }

        // Load stops at the reader's reason; its status is the import failure.
        Keys keys;
        EXPECT_EQ(keys.Load(file, "a pass phrase"), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, *c.reason);
    }
}

TEST(OpenSshBroken, TheRoundsLimitIsTheCallersWhenLower) {
    Layout layout;
    layout.cipher = "aes256-ctr";
    layout.kdf = "bcrypt";
    layout.kdf_options = BcryptOptions(16, 17);
    layout.block = 16;
    OpenSshReadOptions options;
    options.max_rounds = 16;
    const auto key = Read(layout.File(), "a pass phrase", options);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.reason(), Reason::LimitExceeded);
}

// A fixture with one bit of its section flipped: for a non-AEAD cipher the
// check integers differ (the pass phrase is the right one, but nothing can
// tell), for an AEAD cipher the tag fails.
TEST(OpenSshBroken, AFlippedCheckIntegerUnderACipherReadsAsAWrongPassPhrase) {
    for (const std::string name : {"ed25519_aes256-ctr.key", "ed25519_aes256-cbc.key",
                                   "ed25519_aes256-gcm.key", "ed25519_chacha20-poly1305.key"}) {
        SCOPED_TRACE(name);
        Bytes body = Decoded(ReadFile(kFixtures + "/openssh/" + name));
        // The section's first byte: after the header, the public blob and
        // the section's length.
        ByteReader in(body);
        std::span<const std::uint8_t> skip;
        std::uint32_t count = 0;
        ASSERT_TRUE(in.Skip(15) && in.ReadString(skip) && in.ReadString(skip) && in.ReadString(skip) &&
                    in.ReadU32(count) && in.ReadString(skip) && in.Skip(4));
        body[body.size() - in.size()] ^= 0x01;
        std::string base64(4 * ((body.size() + 2) / 3) + 1, '\0');
        base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(base64.data()), body.data(), static_cast<int>(body.size()))));
        const auto key =
            Read("-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64 + "\n-----END OPENSSH PRIVATE KEY-----\n",
                 Trimmed(ReadFile(kFixtures + "/openssh/PASS")));
        ASSERT_FALSE(key);
        EXPECT_EQ(key.reason(), Reason::PassphraseWrong);
    }
}

TEST(OpenSshBroken, TheFixturesWhosePairDoesNotMatchAreRefused) {
    // The public key of the file is another key's than the private scalar or seed's.
    for (const std::string name : {"bad_mismatch_ed25519.key", "bad_mismatch_p256.key"}) {
        SCOPED_TRACE(name);
        Keys keys;
        EXPECT_EQ(keys.Load(kFixtures + "/ec/" + name), kErrImport);
        ASSERT_TRUE(keys.LastError());
        EXPECT_EQ(keys.LastError()->reason, Reason::InvalidKey) << keys.LastError()->Describe();
    }
}

// ---- The writer ----------------------------------------------------------------

std::vector<Key> KeysOfEveryType() {
    std::vector<Key> keys;
    for (const KeyType* row : AllKeyTypes()) {
        // Security keys keep their private half in the authenticator.
        if (!row->holds_private) continue;
        auto key = row->generate(std::nullopt);
        EXPECT_TRUE(key) << row->name;
        if (!key) continue;
        // ECDSA's generate makes its first curve; the other curves from their row.
        if (&key->type() != row) continue;
        key->comment = "varnel " + std::string(row->label) + " written";
        keys.push_back(std::move(*key));
    }
    return keys;
}

const std::vector<Key>& Generated() {
    static const std::vector<Key> keys = KeysOfEveryType();
    return keys;
}

constexpr std::string_view kWritePass = "writer test pass phrase";

void ExpectSameKey(const Key& read, const Key& written) {
    EXPECT_TRUE(SamePublicKey(read, written));
    EXPECT_EQ(read.comment, written.comment);
    const auto a = PrivateBlob(read);
    const auto b = PrivateBlob(written);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
}

TEST(OpenSshWriter, ClearAndEncryptedFilesOfEveryTypeReadBack) {
    ASSERT_FALSE(Generated().empty());
    for (const Key& key : Generated()) {
        for (const std::string_view pass : {std::string_view(), kWritePass}) {
            SCOPED_TRACE(std::string(key.type().name) + (pass.empty() ? ", clear" : ", encrypted"));
            const auto text = WriteOpenSshPrivateKey(key, pass);
            ASSERT_TRUE(text) << text.error().Describe();
            const auto read = Read(std::string(*text), pass);
            ASSERT_TRUE(read) << read.error().Describe();
            ExpectSameKey(*read, key);
            EXPECT_TRUE(CheckKey(*read));
        }
    }
}

TEST(OpenSshWriter, WritesWhatSshKeygenWrites) {
    const Key& key = Generated().front();
    for (const std::string_view pass : {std::string_view(), kWritePass}) {
        SCOPED_TRACE(pass.empty() ? "clear" : "encrypted");
        const auto text = WriteOpenSshPrivateKey(key, pass);
        ASSERT_TRUE(text);
        const std::string file(*text);
        // LF line ends, Base64 in lines of 70, the armour around it.
        EXPECT_EQ(file.find('\r'), std::string::npos);
        EXPECT_EQ(file.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
        EXPECT_TRUE(file.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
        std::istringstream lines(file);
        std::vector<std::string> body;
        for (std::string line; std::getline(lines, line);) body.push_back(line);
        for (std::size_t i = 1; i + 2 < body.size(); ++i) EXPECT_EQ(body[i].size(), 70u) << "line " << i;
        EXPECT_LE(body[body.size() - 2].size(), 70u);

        const HeaderFields h = HeaderOf(file);
        if (pass.empty()) {
            EXPECT_EQ(h.cipher, "none");
            EXPECT_EQ(h.kdf, "none");
        } else {
            EXPECT_EQ(h.cipher, "aes256-ctr");
            EXPECT_EQ(h.kdf, "bcrypt");
            EXPECT_EQ(h.salt_length, 16u);
            EXPECT_EQ(h.rounds, 16u);
        }
        // Random check integers (and salt): two writes differ.
        EXPECT_NE(std::string(*WriteOpenSshPrivateKey(key, pass)), file);
    }
}

TEST(OpenSshWriter, EveryCipherReadsBack) {
    const Key& key = EdKey();
    for (const auto& cipher : OpensshCiphers()) {
        if (cipher.mode == OpensshCipherMode::None) continue;
        SCOPED_TRACE(std::string(cipher.name));
        OpenSshWriteOptions options;
        options.cipher = cipher.name;
        options.rounds = 4;
        const auto text = WriteOpenSshPrivateKey(key, kWritePass, options);
        ASSERT_TRUE(text) << text.error().Describe();
        EXPECT_EQ(HeaderOf(std::string(*text)).cipher, cipher.name);
        const auto read = Read(std::string(*text), kWritePass);
        ASSERT_TRUE(read) << read.error().Describe();
        ExpectSameKey(*read, key);
        const auto wrong = Read(std::string(*text), "another pass phrase");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.reason(), Reason::PassphraseWrong);
    }
}

TEST(OpenSshWriter, RefusesWhatItCannotWrite) {
    struct Case {
        const char* what;
        std::function<Result<SecureString>()> write;
        Reason reason;
    };
    const Case cases[] = {
        {"a public key only", [] { return WriteOpenSshPrivateKey(EdKey().PublicPart(), ""); },
         Reason::NoPrivateKey},
        {"an unknown cipher",
         [] {
             OpenSshWriteOptions o;
             o.cipher = "twofish256-cbc";
             return WriteOpenSshPrivateKey(EdKey(), kWritePass, o);
         },
         Reason::UnsupportedCipher},
        {"a pass phrase with cipher none",
         [] {
             OpenSshWriteOptions o;
             o.cipher = "none";
             return WriteOpenSshPrivateKey(EdKey(), kWritePass, o);
         },
         Reason::InvalidArgument},
        {"0 rounds",
         [] {
             OpenSshWriteOptions o;
             o.rounds = 0;
             return WriteOpenSshPrivateKey(EdKey(), kWritePass, o);
         },
         Reason::InvalidArgument},
        {"rounds the reader would refuse",
         [] {
             OpenSshWriteOptions o;
             o.rounds = kMaxBcryptRounds + 1;
             return WriteOpenSshPrivateKey(EdKey(), kWritePass, o);
         },
         Reason::InvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = c.write();
        ASSERT_FALSE(text);
        EXPECT_EQ(text.reason(), c.reason);
    }
}

// ---- The writer against ssh-keygen --------------------------------------------

class SshKeygenReads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not on PATH";
    }

    // ssh-keygen -y of the text, written owner-only; the pass phrase comes
    // from a file through SSH_ASKPASS, never from the command line.
    test::CommandResult PublicLine(const std::string& text, std::string_view pass) {
        const std::string key = dir_ / "key";
        test::WriteFile(key, text);
        ::chmod(key.c_str(), 0600);
        const std::string pass_file = dir_ / "pass";
        test::WriteFile(pass_file, std::string(pass));
        const std::string askpass = dir_ / "askpass";
        test::WriteFile(askpass, "#!/bin/sh\ncat '" + pass_file + "'\n");
        ::chmod(askpass.c_str(), 0700);
        return test::Run("SSH_ASKPASS='" + askpass +
                         "' SSH_ASKPASS_REQUIRE=force DISPLAY= ssh-keygen -y -f '" + key +
                         "' </dev/null 2>/dev/null");
    }

    test::TempDir dir_;
};

TEST_F(SshKeygenReads, WhatTheWriterWritesForEveryTypeClearAndEncrypted) {
    for (const Key& key : Generated()) {
        for (const std::string_view pass : {std::string_view(), kWritePass}) {
            SCOPED_TRACE(std::string(key.type().name) + (pass.empty() ? ", clear" : ", encrypted"));
            const auto text = WriteOpenSshPrivateKey(key, pass);
            ASSERT_TRUE(text);
            const auto r = PublicLine(std::string(*text), pass);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(Trimmed(r.output), OpenSshLine(key) + " " + key.comment);
            if (!pass.empty()) {
                // ssh-keygen refuses a wrong one.
                const auto wrong = PublicLine(std::string(*text), "not the pass phrase");
                EXPECT_NE(wrong.exit_code, 0);
                EXPECT_EQ(wrong.output, "");
            }
        }
    }
}

TEST_F(SshKeygenReads, EveryCipherAndAnEmptyComment) {
    Key key = EdKey().Clone();
    key.comment.clear();
    for (const auto& cipher : OpensshCiphers()) {
        if (cipher.mode == OpensshCipherMode::None) continue;
        SCOPED_TRACE(std::string(cipher.name));
        OpenSshWriteOptions options;
        options.cipher = cipher.name;
        const auto text = WriteOpenSshPrivateKey(key, kWritePass, options);
        ASSERT_TRUE(text);
        const auto r = PublicLine(std::string(*text), kWritePass);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(Word(r.output, 1), Word(OpenSshLine(key), 1));
        EXPECT_EQ(Word(r.output, 2), "");
    }
}

}  // namespace
}  // namespace varnel
