// Key material residue: after a Load of each key file form (and after a
// refused one, a FromXmlString, a PutPrivateKey) and the destruction of the
// Keys object, no copy of the private number or of the pass phrase may be
// left in the process's writable memory: the heap and every anonymous
// private mapping (malloc's large blocks, the crypto library's arenas).
//
// glibc keeps the contents of freed blocks, so what the scan finds is what
// was released without being wiped. Each row runs in a process of its own
// (fork) so that no row sees another's leftovers; the needles (the secret
// bytes, the pass phrase, the key text given in place of a file) are taken
// by a second child, from the fixture or its clear twin, into a shared
// mapping the scan leaves out, so the row's process meets them only through
// the call under test.
//
// A row that the crypto library keeps from being clean carries its reason
// and is reported, not failed; a row marked clean fails when residue shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <varnel/agent.hpp>
#include <varnel/key_files.hpp>
#include <varnel/keys.hpp>

#include "core/keys_access.hpp"
#include "crypto/ossl.hpp"
#include "model/key.hpp"

namespace varnel {
namespace {

// The room the shared mapping gives each needle and each input text: the
// largest fixture key text (an RSA 2048 XML text) is under 4 KiB.
constexpr std::size_t kNeedleRoom = 1024;
constexpr std::size_t kInputRoom = 16384;
constexpr std::size_t kWhereRoom = 512;

// What the children of one row share: the needles, the input and the result.
struct SharedArea {
    std::uint8_t secret[kNeedleRoom];  // the private number, big-endian (or the Ed25519 seed)
    std::size_t secret_size;
    std::uint8_t passphrase[kNeedleRoom];
    std::size_t passphrase_size;
    std::uint8_t input[kInputRoom];  // the text or blob handed to FromXmlString or PutPrivateKey
    std::size_t input_size;
    bool prepared;
    int status;              // what the call under test returned
    int hits_big;            // windows of the number found as written (big-endian, DER)
    int hits_limbs;          // windows found in the byte order of the library's numbers
    int hits_pass;           // windows of the pass phrase found
    char where[kWhereRoom];  // the first hit: its mapping and offset
};

// A needle is searched for in windows: freed blocks lose their first 16
// bytes to malloc's links, so a whole-needle search would miss a copy that
// lost its head. 16-byte windows of a number cannot occur by chance; a pass
// phrase is searched for in 8-byte windows, since it may be short.
constexpr std::size_t kNumberWindow = 16;
constexpr std::size_t kPassWindow = 8;

// How a row calls the component.
// SaveAs: the file loaded (in the clear), then written in `format` under the
// row's pass phrase to a scratch file, the Keys object then destroyed.
// AgentAdd: the key read through the public API and given to an ssh-agent
// (started by the test on a socket of its own), the key then dropped.
enum class Action { Load, LoadRefused, FromXml, PutPrivateKey, PutPrivateKeyData, SaveAs, AgentAdd };

// The host set-up a row runs under.
enum class Host {
    Plain,       // the library alone, as any program uses it
    SecureHeap,  // the crypto library's secure heap initialised first
    WipingFree,  // the program has the crypto library wipe what it frees (the command line does)
};

struct Row {
    const char* form;
    const char* file;       // under the fixtures; for FromXml and Put*, the key to take the input from
    const char* pass_file;  // the pass phrase given, under the fixtures; null for none
    const char* twin;       // the fixture the needle comes from, when `file` cannot give it (refusals)
    const char* twin_pass;  // its pass phrase file
    std::int32_t type;
    Action action;
    // Why residue is expected with the library alone and with its secure
    // heap; null where the row must be clean.
    const char* known;
    std::int32_t format = PemFormat;  // for SaveAs
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"PEM traditional, clear (RSA)", "openssl/rsa_trad_plain.pem", nullptr, nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PEM traditional, AES-256 (RSA)", "openssl/rsa_trad_aes256.pem", "openssl/PASS", nullptr, nullptr,
         RSAkey, Action::Load, nullptr},
        {"PEM traditional, 3DES (DSA)", "openssl/dsa_trad_des3.pem", "openssl/PASS", nullptr, nullptr, DSAkey,
         Action::Load, nullptr},
        {"PEM SEC1, clear (P-256)", "ec/p256_trad.pem", nullptr, nullptr, nullptr, ECDSAkey, Action::Load,
         nullptr},
        {"PKCS#8 PEM, clear (RSA)", "openssl/rsa_pkcs8_plain.pem", nullptr, nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PKCS#8 PEM, PBES2 (RSA)", "openssl/rsa_pkcs8_aes.pem", "openssl/PASS", nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PKCS#8 PEM, clear (Ed25519)", "ec/ed25519_pkcs8.pem", nullptr, nullptr, nullptr, Ed25519key,
         Action::Load, nullptr},
        // Forms the component's own PEM reader leaves to the crypto library
        // to decrypt (PBES1), and a key block after another block (the
        // component reads the key block alone).
        {"PKCS#8 PEM, PBES1 3DES (RSA)", "openssl/rsa_pkcs8_pbe3des.pem", "openssl/PASS", nullptr, nullptr,
         RSAkey, Action::Load, nullptr},
        {"PKCS#8 PEM, PBES2 scrypt (RSA)", "openssl/rsa_pkcs8_scrypt.pem", "openssl/PASS", nullptr, nullptr,
         RSAkey, Action::Load, nullptr},
        {"PEM after a certificate (RSA)", "openssl/rsa_cert_then_key.pem", nullptr, nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PKCS#12, two shrouded key bags (RSA, the last)", "openssl/two_keys.p12", "openssl/PASS", nullptr,
         nullptr, RSAkey, Action::Load, nullptr},
        {"PKCS#12 (RSA)", "openssl/rsa_default.p12", "openssl/PASS", nullptr, nullptr, RSAkey, Action::Load,
         nullptr},
        {"DER PKCS#8, encrypted (RSA)", "openssl/rsa_pkcs8_enc.der", "openssl/PASS", nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"DER PKCS#8, clear (P-256)", "ec/p256_pkcs8.der", nullptr, nullptr, nullptr, ECDSAkey, Action::Load,
         nullptr},
        {"PKCS#12, legacy ciphers (RSA)", "openssl/rsa_legacy.p12", "openssl/PASS", nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PKCS#12, key bag in the clear (RSA)", "openssl/keybag_nopass.p12", nullptr, nullptr, nullptr,
         RSAkey, Action::Load, nullptr},
        {"PKCS#12 (P-256)", "ec/p256.p12", "ec/PASS", nullptr, nullptr, ECDSAkey, Action::Load, nullptr},
        {"DER PKCS#8, encrypted (Ed25519)", "ec/ed25519_pkcs8_enc.der", "ec/PASS", nullptr, nullptr,
         Ed25519key, Action::Load, nullptr},
        {"SSH1, clear (RSA)", "putty/rsa1.key", nullptr, nullptr, nullptr, RSAkey, Action::Load, nullptr},
        {"PuTTY v2, clear (DSA)", "putty/dsa.ppk", nullptr, nullptr, nullptr, DSAkey, Action::Load, nullptr},
        {"PuTTY v2, AES-256 (RSA)", "putty/rsa_enc.ppk", "putty/rsa_enc.pass", nullptr, nullptr, RSAkey,
         Action::Load, nullptr},
        {"PuTTY v3, Argon2id (RSA)", "ppk3/rsa_enc.ppk", "ppk3/PASS", nullptr, nullptr, RSAkey, Action::Load,
         nullptr},
        {"PuTTY v3, Argon2id (Ed25519)", "ppk3/ed25519_enc.ppk", "ppk3/PASS", nullptr, nullptr, Ed25519key,
         Action::Load, nullptr},
        {"PuTTY v3, Argon2id (P-384)", "ppk3/p384_enc.ppk", "ppk3/PASS", nullptr, nullptr, ECDSAkey,
         Action::Load, nullptr},
        {"SSH.com, clear (RSA)", "sshcom/rsa.sshcom", nullptr, nullptr, nullptr, RSAkey, Action::Load,
         nullptr},
        {"SSH.com, 3DES (DSA)", "sshcom/dsa_enc.sshcom", "sshcom/dsa_enc.pass", nullptr, nullptr, DSAkey,
         Action::Load, nullptr},
        {"OpenSSH, clear (RSA)", "openssh/rsa.key", nullptr, nullptr, nullptr, RSAkey, Action::Load, nullptr},
        {"OpenSSH, bcrypt + AES-256-CTR (Ed25519)", "openssh/ed25519_enc.key", "openssh/PASS", nullptr,
         nullptr, Ed25519key, Action::Load, nullptr},
        {"OpenSSH, bcrypt (P-256)", "openssh/p256_enc.key", "openssh/PASS", nullptr, nullptr, ECDSAkey,
         Action::Load, nullptr},
        {"OpenSSH, bcrypt (DSA)", "openssh/dsa_enc.key", "openssh/PASS", nullptr, nullptr, DSAkey,
         Action::Load, nullptr},
        {"XML (RSA), FromXmlString", "openssl/rsa_trad_plain.pem", nullptr, nullptr, nullptr, RSAkey,
         Action::FromXml, nullptr},
        {"XML (DSA), FromXmlString", "openssl/dsa_trad_plain.pem", nullptr, nullptr, nullptr, DSAkey,
         Action::FromXml, nullptr},
        {"PutPrivateKey (RSA)", "putty/rsa.ppk", nullptr, nullptr, nullptr, RSAkey, Action::PutPrivateKey,
         nullptr},
        {"PutPrivateKeyData (DSA)", "putty/dsa.ppk", nullptr, nullptr, nullptr, DSAkey,
         Action::PutPrivateKeyData, nullptr},
        {"PutPrivateKeyData (Ed25519)", "ppk3/ed25519.ppk", nullptr, nullptr, nullptr, Ed25519key,
         Action::PutPrivateKeyData, nullptr},
        {"PutPrivateKeyData (P-521)", "ppk3/p521.ppk", nullptr, nullptr, nullptr, ECDSAkey,
         Action::PutPrivateKeyData, nullptr},
        // A key given to an agent crosses the socket once and leaves nothing.
        {"agent add, OpenSSH clear (RSA)", "openssh/rsa.key", nullptr, nullptr, nullptr, RSAkey,
         Action::AgentAdd, nullptr},
        {"agent add, PuTTY v3, Argon2id (Ed25519)", "ppk3/ed25519_enc.ppk", "ppk3/PASS", nullptr, nullptr,
         Ed25519key, Action::AgentAdd, nullptr},
        {"agent add, PKCS#12 (P-256)", "ec/p256.p12", "ec/PASS", nullptr, nullptr, ECDSAkey, Action::AgentAdd,
         nullptr},
        {"agent add, PEM traditional, 3DES (DSA)", "openssl/dsa_trad_des3.pem", "openssl/PASS", nullptr,
         nullptr, DSAkey, Action::AgentAdd, nullptr},
        // Refusals: the pass phrase given must go too.
        {"refused: PEM, wrong passphrase", "openssl/rsa_trad_aes256.pem", "putty/rsa_enc.pass",
         "openssl/rsa_trad_plain.pem", nullptr, RSAkey, Action::LoadRefused, nullptr},
        {"refused: PKCS#8 PEM, wrong passphrase", "openssl/rsa_pkcs8_aes.pem", "putty/rsa_enc.pass",
         "openssl/rsa_trad_plain.pem", nullptr, RSAkey, Action::LoadRefused, nullptr},
        {"refused: PKCS#12, wrong passphrase", "openssl/rsa_default.p12", "putty/rsa_enc.pass",
         "openssl/rsa_trad_plain.pem", nullptr, RSAkey, Action::LoadRefused, nullptr},
        {"refused: PuTTY v2, wrong passphrase", "putty/rsa_enc.ppk", "openssl/PASS", "putty/rsa_enc.ppk",
         "putty/rsa_enc.pass", RSAkey, Action::LoadRefused, nullptr},
        {"refused: PuTTY v3, wrong passphrase", "ppk3/rsa_enc.ppk", "putty/rsa_enc.pass", "ppk3/rsa_enc.ppk",
         "ppk3/PASS", RSAkey, Action::LoadRefused, nullptr},
        {"refused: OpenSSH, wrong passphrase", "openssh/ed25519_enc.key", "putty/rsa_enc.pass",
         "openssh/ed25519_enc.key", "openssh/PASS", Ed25519key, Action::LoadRefused, nullptr},
        {"refused: SSH.com, wrong passphrase", "sshcom/dsa_enc.sshcom", "openssl/PASS",
         "sshcom/dsa_enc.sshcom", "sshcom/dsa_enc.pass", DSAkey, Action::LoadRefused, nullptr},
        // Every format SaveAs writes, under a pass phrase.
        {"SaveAs PEM (RSA)", "openssl/rsa_trad_plain.pem", "openssl/PASS", "openssl/rsa_trad_plain.pem",
         nullptr, RSAkey, Action::SaveAs, nullptr, PemFormat},
        {"SaveAs PEM (DSA)", "openssl/dsa_trad_plain.pem", "openssl/PASS", "openssl/dsa_trad_plain.pem",
         nullptr, DSAkey, Action::SaveAs, nullptr, PemFormat},
        {"SaveAs PEM (P-256)", "ec/p256_trad.pem", "openssl/PASS", "ec/p256_trad.pem", nullptr, ECDSAkey,
         Action::SaveAs, nullptr, PemFormat},
        {"SaveAs PKCS#8 (RSA)", "openssl/rsa_trad_plain.pem", "openssl/PASS", "openssl/rsa_trad_plain.pem",
         nullptr, RSAkey, Action::SaveAs, nullptr, Pkcs8Format},
        {"SaveAs PKCS#8 (Ed25519)", "ec/ed25519_pkcs8.pem", "openssl/PASS", "ec/ed25519_pkcs8.pem", nullptr,
         Ed25519key, Action::SaveAs, nullptr, Pkcs8Format},
        {"SaveAs OpenSSH (RSA)", "openssl/rsa_trad_plain.pem", "openssl/PASS", "openssl/rsa_trad_plain.pem",
         nullptr, RSAkey, Action::SaveAs, nullptr, OpenSshFormat},
        {"SaveAs PPK v3 (DSA)", "openssl/dsa_trad_plain.pem", "openssl/PASS", "openssl/dsa_trad_plain.pem",
         nullptr, DSAkey, Action::SaveAs, nullptr, Ppk3Format},
        {"SaveAs PPK v2 (RSA)", "openssl/rsa_trad_plain.pem", "openssl/PASS", "openssl/rsa_trad_plain.pem",
         nullptr, RSAkey, Action::SaveAs, nullptr, Ppk2Format},
    };
    return rows;
}

std::string Fixture(const char* name) { return std::string(VARNEL_FIXTURES_DIR) + "/" + name; }

// Reads a pass phrase file into `out` (its trailing line end dropped) with
// plain system calls, so that no stream buffer holds a copy.
std::size_t ReadPassFile(const char* name, std::uint8_t* out, std::size_t room) {
    const int fd = open(Fixture(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = read(fd, out, room);
    close(fd);
    std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (size > 0 && (out[size - 1] == '\n' || out[size - 1] == '\r')) --size;
    return size;
}

// The private number of a held key, big-endian, into the area.
bool TakeSecret(const Key& key, SharedArea& area) {
    const BIGNUM* number = nullptr;
    if (const auto* rsa = key.get_if<RsaKey>()) number = rsa->d.get();
    if (const auto* dsa = key.get_if<DsaKey>()) number = dsa->priv_key.get();
    if (const auto* ec = key.get_if<EcdsaKey>()) number = ec->d.get();
    if (const auto* ed = key.get_if<Ed25519Key>()) {
        if (ed->seed.size() > kNeedleRoom) return false;
        std::memcpy(area.secret, ed->seed.data(), ed->seed.size());
        area.secret_size = ed->seed.size();
        return area.secret_size > 0;
    }
    if (number == nullptr || static_cast<std::size_t>(BN_num_bytes(number)) > kNeedleRoom) return false;
    area.secret_size = static_cast<std::size_t>(BN_bn2bin(number, area.secret));
    return area.secret_size > 0;
}

// The first child: loads the key the needle comes from and leaves the
// needles (and the row's input) in the area.
void Prepare(const Row& row, SharedArea& area) {
    const char* source = row.twin != nullptr ? row.twin : row.file;
    const char* source_pass = row.twin != nullptr ? row.twin_pass : row.pass_file;
    std::uint8_t pass[kNeedleRoom];
    const std::size_t pass_size = source_pass ? ReadPassFile(source_pass, pass, sizeof pass) : 0;
    Keys keys;
    const Status loaded =
        keys.Load(Fixture(source), std::string_view(reinterpret_cast<const char*>(pass), pass_size));
    if ((loaded != kOk && loaded != kOkForeignFormat) || KeysAccess::Get(keys, row.type) == nullptr) return;
    if (!TakeSecret(*KeysAccess::Get(keys, row.type), area)) return;
    if (row.pass_file != nullptr)
        area.passphrase_size = ReadPassFile(row.pass_file, area.passphrase, sizeof area.passphrase);

    if (row.action == Action::FromXml) {
        SecureString xml;
        if (keys.ToXmlString(row.type, true, xml) != kOk || xml.size() > kInputRoom) return;
        std::memcpy(area.input, xml.data(), xml.size());
        area.input_size = xml.size();
    } else if (row.action == Action::PutPrivateKey || row.action == Action::PutPrivateKeyData) {
        SecureBytes blob;
        if (keys.PrivateKeyData(row.type, blob) != kOk || blob.size() > kInputRoom) return;
        std::memcpy(area.input, blob.data(), blob.size());
        area.input_size = blob.size();
    }
    area.prepared = true;
}

// Runs `body` in a child process and waits for it; false when the child
// did not end with status 0.
bool InChild(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The socket of the agent the AgentAdd rows give their keys to.
std::string g_agent_socket;

// The key of the row's file through the public API, given to the agent.
int AddToAgent(const Row& row, std::string_view pass) {
    auto key = LoadPrivateKey(Fixture(row.file), [&](const KeyFileInfo&) -> std::optional<SecureString> {
        if (row.pass_file == nullptr) return std::nullopt;
        return SecureString(pass.data(), pass.size());
    });
    if (!key) return kErrImport;
    auto agent = AgentClient::Connect(g_agent_socket);
    if (!agent) return kErrOpenFile;
    return agent->AddIdentity(*key) ? kOk : kErrWriteKey;
}

// The call under test, its object destroyed before it returns.
int Exercise(const Row& row, const SharedArea& area) {
    const std::string_view pass(reinterpret_cast<const char*>(area.passphrase), area.passphrase_size);
    const std::string_view text(reinterpret_cast<const char*>(area.input), area.input_size);
    Keys keys;
    switch (row.action) {
        case Action::Load:
        case Action::LoadRefused:
            return keys.Load(Fixture(row.file), row.pass_file ? std::optional(pass) : std::nullopt);
        case Action::FromXml:
            return keys.FromXmlString(text);
        case Action::PutPrivateKey:
            return keys.PutPrivateKey(row.type, text);
        case Action::PutPrivateKeyData:
            return keys.PutPrivateKeyData(row.type, std::span(area.input, area.input_size));
        case Action::AgentAdd:
            return AddToAgent(row, pass);
        case Action::SaveAs: {
            if (const Status loaded = keys.Load(Fixture(row.file), std::nullopt); loaded != kOk)
                return loaded;
            const std::string saved =
                std::string(VARNEL_TEST_TMPDIR) + "/residue-" + std::to_string(getpid());
            const Status status = keys.SaveAs(row.type, saved, row.format, pass);
            unlink(saved.c_str());
            return status;
        }
    }
    return -1;
}

// With VARNEL_RESIDUE_DUMP set, each hit's surroundings go to stderr.
void Dump(const std::uint8_t* region, std::size_t size, const void* found) {
    const auto* at = static_cast<const std::uint8_t*>(found);
    const std::size_t offset = static_cast<std::size_t>(at - region);
    const std::size_t from = offset >= 32 ? offset - 32 : 0;
    std::fprintf(stderr, "hit at %p:", found);
    for (std::size_t i = from; i < std::min(size, offset + 48); ++i) {
        const int c = region[i];
        std::fprintf(stderr, "%c", c >= 32 && c < 127 ? c : '.');
    }
    std::fprintf(stderr, "\n");
}

// The needle's windows (the last one ends with the needle), each searched for.
int CountWindows(const std::uint8_t* region, std::size_t size, const std::uint8_t* needle,
                 std::size_t needle_size, std::size_t window) {
    if (needle_size == 0) return 0;
    window = std::min(window, needle_size);
    int hits = 0;
    for (std::size_t at = 0;; at += window / 2) {
        at = std::min(at, needle_size - window);
        const void* found = memmem(region, size, needle + at, window);
        while (found != nullptr) {
            ++hits;
            if (std::getenv("VARNEL_RESIDUE_DUMP") != nullptr) Dump(region, size, found);
            const auto* next = static_cast<const std::uint8_t*>(found) + 1;
            found = memmem(next, size - static_cast<std::size_t>(next - region), needle + at, window);
        }
        if (at + window == needle_size) break;
    }
    return hits;
}

// Searches the heap and every anonymous private writable mapping; the
// shared area is a shared mapping and is left out.
void Scan(SharedArea& area) {
    static char maps[1 << 16];  // read whole, before the scan, with no heap of its own
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t length = 0;
    for (ssize_t n; length < sizeof maps - 1 && (n = read(fd, maps + length, sizeof maps - 1 - length)) > 0;)
        length += static_cast<std::size_t>(n);
    close(fd);
    maps[length] = '\0';

    std::uint8_t reversed[kNeedleRoom];
    std::reverse_copy(area.secret, area.secret + area.secret_size, reversed);
    for (char* line = maps; line != nullptr && *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &from, &to, perms, &name_at) >= 3) {
            const std::string_view name(line + name_at);
            const bool anonymous = name.empty() || name == "[heap]";
            if (anonymous && perms[0] == 'r' && perms[1] == 'w' && perms[3] == 'p') {
                const auto* region = reinterpret_cast<const std::uint8_t*>(from);
                const std::size_t size = to - from;
                const int big = CountWindows(region, size, area.secret, area.secret_size, kNumberWindow);
                const int limbs = CountWindows(region, size, reversed, area.secret_size, kNumberWindow);
                const int pass =
                    CountWindows(region, size, area.passphrase, area.passphrase_size, kPassWindow);
                if ((big || limbs || pass) && area.where[0] == '\0')
                    std::snprintf(area.where, sizeof area.where, "%s %lx-%lx", name.empty() ? "anon" : "heap",
                                  from, to);
                area.hits_big += big;
                area.hits_limbs += limbs;
                area.hits_pass += pass;
            }
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
}

// The row's second child: the host set-up, the call, the scan.
void RunRow(const Row& row, Host host, SharedArea& area) {
    if (host == Host::SecureHeap && CRYPTO_secure_malloc_init(1 << 20, 32) != 1) _exit(3);
    if (host == Host::WipingFree && !ossl::WipeCryptoLibraryFrees()) _exit(4);
    area.status = Exercise(row, area);
    Scan(area);
}

struct Outcome {
    bool ran = false;
    int status = 0;
    int big = 0, limbs = 0, pass = 0;
    std::string where;
    bool Clean() const { return ran && big == 0 && limbs == 0 && pass == 0; }
};

Outcome RunRowIn(const Row& row, Host host) {
    void* mapping =
        mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return {};
    auto& area = *new (mapping) SharedArea{};
    Outcome outcome;
    if (InChild([&] { Prepare(row, area); }) && area.prepared && InChild([&] { RunRow(row, host, area); })) {
        outcome = {true, area.status, area.hits_big, area.hits_limbs, area.hits_pass, area.where};
    }
    munmap(mapping, sizeof(SharedArea));
    return outcome;
}

// ssh-agent in the foreground on a socket in a fresh folder; stopped when
// the owner goes. Not running when ssh-agent cannot be started.
class TestAgent {
public:
    TestAgent() {
        char folder[] = "/tmp/varnel-residue-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        socket_ = folder_ + "/agent.sock";
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && access(socket_.c_str(), F_OK) != 0; ++i) usleep(20000);
    }
    ~TestAgent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!socket_.empty()) unlink(socket_.c_str());
        if (!folder_.empty()) rmdir(folder_.c_str());
    }
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;
    bool running() const { return pid_ > 0 && access(socket_.c_str(), F_OK) == 0; }
    const std::string& socket() const { return socket_; }

private:
    std::string folder_, socket_;
    pid_t pid_ = -1;
};

const char* HostName(Host host) {
    switch (host) {
        case Host::Plain:
            return "library alone";
        case Host::SecureHeap:
            return "secure heap";
        case Host::WipingFree:
            return "wiping free";
    }
    return "";
}

std::string Cell(const Outcome& o) {
    if (!o.ran) return "not run";
    if (o.Clean()) return "clean";
    return "d " + std::to_string(o.big) + "/" + std::to_string(o.limbs) + ", pass " + std::to_string(o.pass);
}

// The program's side: with the crypto library's frees wiped, every row is
// clean; with the library alone (and with its secure heap, which the
// decoders do not use) only the rows of the known reason may keep residue.
TEST(Residue, NoKeyMaterialOutlivesItsKey) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator holds freed blocks in quarantine and its
    // shadow is terabytes of anonymous mappings: the scan would measure it,
    // not glibc's malloc. The default preset's build runs this test.
    GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
    std::string table =
        "| form | file | library alone | secure heap | wiping free | expected |\n|---|---|---|---|---|---|\n";
    const TestAgent agent;
    g_agent_socket = agent.socket();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.form);
        if (row.action == Action::AgentAdd && !agent.running()) {
            std::printf("note: %s not run: ssh-agent could not be started\n", row.form);
            continue;
        }
        std::string line = std::string("| ") + row.form + " | " + row.file + " |";
        for (const Host host : {Host::Plain, Host::SecureHeap, Host::WipingFree}) {
            SCOPED_TRACE(HostName(host));
            const Outcome o = RunRowIn(row, host);
            // Appended piece by piece: GCC 12 -O3 misreads `" " + string`
            // as an overlapping copy (its bug 105329).
            line += ' ';
            line += Cell(o);
            line += " |";
            ASSERT_TRUE(o.ran) << "the row's processes failed";
            const bool accepted = o.status == kOk || o.status == kOkForeignFormat;
            EXPECT_EQ(accepted, row.action != Action::LoadRefused) << "status " << o.status;
            const bool may_keep = row.known != nullptr && host != Host::WipingFree;
            if (!may_keep) {
                EXPECT_TRUE(o.Clean()) << "residue: d " << o.big << " big-endian, " << o.limbs
                                       << " in limbs, passphrase " << o.pass << ", first in " << o.where;
            } else if (o.Clean()) {
                std::printf("note: %s is clean under %s; its known reason may go\n", row.form,
                            HostName(host));
            }
        }
        table += line + " " + (row.known ? std::string("known: ") + row.known : "clean") + " |\n";
    }
    std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace varnel
