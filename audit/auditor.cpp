// A run of the audit over files and folders. The walk streams: a folder is
// read entry by entry, one file at a time, and what is kept across files is
// what the checks of the whole run need (each RSA modulus with where it was
// seen, for the shared primes; each authorized key's fingerprint and user).
//
// Files are opened without following a link (O_NOFOLLOW) and without waiting
// (O_NONBLOCK), then checked to be regular files, so a device or a FIFO is
// never read. A symbolic link is followed only when it stays inside a tree
// that was given, or when the caller asks for links out of them.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <varnel/audit.hpp>
#include <varnel/key_files.hpp>

#include "audit/audit_internal.hpp"
#include "ssh/base64.hpp"
#include "ssh/reader.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using audit::MakeFinding;

// How often the progress sink hears of the walk.
constexpr std::size_t kProgressEveryFiles = 64;
// A key line is far below this; a longer word is not one key's Base64.
constexpr std::size_t kMaxBlobBytes = 64 * 1024;

bool Within(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

std::string Canonical(const fs::path& path) {
    std::error_code ec;
    const fs::path c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

// A file of the walk, opened without following a link and checked to be a
// regular file before a byte is read.
struct OpenedFile {
    SecureBytes bytes;
    struct stat info {};
};

Result<OpenedFile> ReadRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return MakeError(Reason::NotFound);
        if (error == EACCES || error == EPERM) return MakeError(Reason::PermissionDenied);
        if (error == ELOOP) return MakeError(Reason::IsSymlink);
        return MakeError(Reason::Io, std::strerror(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    OpenedFile file;
    if (::fstat(fd, &file.info) != 0) return MakeError(Reason::Io, std::strerror(errno));
    if (S_ISDIR(file.info.st_mode)) return MakeError(Reason::IsDirectory);
    if (!S_ISREG(file.info.st_mode)) return MakeError(Reason::NotRegularFile);
    if (file.info.st_size == 0) return MakeError(Reason::EmptyFile);
    if (static_cast<std::size_t>(file.info.st_size) > kMaxKeyFileBytes)
        return MakeError(Reason::LimitExceeded, "key file size");
    file.bytes.resize(static_cast<std::size_t>(file.info.st_size));
    std::size_t done = 0;
    while (done < file.bytes.size()) {
        const ssize_t n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MakeError(Reason::Io, std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    file.bytes.resize(done);
    return file;
}

bool LooksPrivate(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), 4096));
    if (!bytes.empty() && bytes[0] == 0x30) return true;  // DER: PKCS#12, PKCS#8
    return text.find("PRIVATE KEY") != std::string_view::npos || text.find("PuTTY-User-Key-File") == 0 ||
           text.find("SSH2 ENCRYPTED PRIVATE KEY") != std::string_view::npos;
}

// Line `number` (from 1) of the text.
std::string_view LineOf(std::span<const std::uint8_t> bytes, std::size_t number) {
    ByteReader in(bytes);
    std::string_view line;
    for (std::size_t n = 1; in.ReadLine(line); ++n) {
        if (n == number) return line;
    }
    return {};
}

// The key blob of a line no reader took: the first word that decodes to a
// blob beginning with a key type name.
std::optional<Bytes> BlobOfLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        const std::string_view word = line.substr(at, end - at);
        at = end;
        if (word.size() < 16 || word.size() > kMaxBlobBytes * 4 / 3 + 4) continue;
        Bytes blob(word.size() * 3 / 4 + 3);
        const int n = Base64DecodeLine(word, blob.data(), blob.size());
        if (n <= 0) continue;
        blob.resize(static_cast<std::size_t>(n));
        ByteReader in(blob);
        std::string_view type;
        if (in.ReadString(type) && (type.starts_with("ssh-") || type.starts_with("ecdsa-"))) return blob;
    }
    return std::nullopt;
}

// An OpenSSH private key file keeps its public keys in the clear, before
// the (perhaps encrypted) private section:
//   -----BEGIN OPENSSH PRIVATE KEY-----, Base64 of: "openssh-key-v1\0",
//   string cipher, string kdf, string kdf options, uint32 count, string
//   public blob (the first of count).
std::optional<Bytes> OpenSshPublicBlob(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
    constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return std::nullopt;
    const std::string body(text.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    Bytes decoded(body.size() * 3 / 4 + 3);
    const int n = Base64Decode(body.c_str(), decoded.data(), decoded.size());
    if (n <= 0) return std::nullopt;
    decoded.resize(static_cast<std::size_t>(n));
    ByteReader in(decoded);
    std::span<const std::uint8_t> magic, skipped, blob;
    std::uint32_t count = 0;
    if (!in.ReadBytes(kMagic.size(), magic) ||
        std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()) != kMagic)
        return std::nullopt;
    if (!in.ReadString(skipped) || !in.ReadString(skipped) || !in.ReadString(skipped) || !in.ReadU32(count) ||
        count == 0 || !in.ReadString(blob))
        return std::nullopt;
    return Bytes(blob.begin(), blob.end());
}

bool IsAuthorizedKeys(const fs::path& path) {
    return path.filename().string().starts_with("authorized_keys");
}

// The Diffie-Hellman groups sshd reads (/etc/ssh/moduli): lines of numbers
// that the SSH1 public key form would take for keys.
bool IsModuliFile(const fs::path& path) { return path.filename() == "moduli"; }

Severity Worst(const std::vector<Finding>& findings) {
    Severity worst = Severity::Info;
    for (const Finding& f : findings) worst = std::max(worst, f.severity);
    return worst;
}

}  // namespace

struct Auditor::State {
    AuditOptions options;
    FindingSink sink;
    ProgressSink progress;
    AuditSummary summary;
    std::optional<Blocklist> blocklist;
    std::vector<std::string> roots;  // canonical forms of the paths given
    std::vector<std::pair<std::string, unsigned>> homes;
    std::set<std::pair<dev_t, ino_t>> followed_folders;  // only with follow_symlinks: no loop

    // The RSA moduli of the run and where each was met.
    struct Place {
        std::string file;
        std::size_t line = 0;
        std::string fingerprint;
        bool unrestricted = false;       // an authorized_keys line without restriction
        bool told_unrestricted = false;  // already reported as such
    };
    std::vector<Bytes> moduli;
    std::vector<Place> places;

    // Authorized keys by fingerprint: the first user and place, and whether
    // that place has been reported as shared.
    // One finding for each user's first line with the key.
    struct AuthorizedKey {
        unsigned user = 0;  // the first user, whose place waits for a second
        std::string file;
        std::size_t line = 0;
        std::vector<unsigned> told;  // the users already reported
    };
    std::unordered_map<std::string, AuthorizedKey> authorized;

    void Emit(Finding finding) {
        ++summary.findings[static_cast<int>(finding.severity)];
        if (finding.check == audit_check::kUnreadable) ++summary.unreadable;
        sink(finding);
    }

    void Tick(std::string_view stage) {
        if (progress) progress(AuditProgress{summary.files, summary.keys, stage});
    }

    std::optional<unsigned> HomeOwner(const std::string& canonical) const {
        if (Within(canonical, "/etc/ssh")) return 0U;
        const std::pair<std::string, unsigned>* best = nullptr;
        for (const auto& home : homes) {
            if (Within(canonical, home.first) && (!best || home.first.size() > best->first.size()))
                best = &home;
        }
        if (!best) return std::nullopt;
        return best->second;
    }

    void Unreadable(const std::string& file, std::size_t line, const Error& error, std::string message) {
        Finding f = MakeFinding(audit_check::kUnreadable, Severity::Info, std::move(message),
                                "check the file; the audit reads public halves only and asks no pass phrase");
        f.file = file;
        f.line = line;
        f.token = std::string(ReasonToken(error.reason));
        Emit(std::move(f));
    }

    // The checks of one key met at file:line; `authorized` with its options
    // for an authorized_keys line.
    std::string AuditOneKey(const SshKey& key, const std::string& file, std::size_t line,
                            const std::optional<std::string>& authorized_options, unsigned user) {
        ++summary.keys;
        std::vector<Finding> findings = AuditKey(key, options.policy);
        const std::string fingerprint = GetFingerprint(key).ToString();
        if (blocklist) {
            if (auto list = blocklist->Find(key)) {
                Finding f = MakeFinding(audit_check::kBlocklisted, Severity::Critical,
                                        "the key is on a list of known-compromised keys (" + *list + ")",
                                        "its private half is public: remove it everywhere and replace it");
                f.fingerprint = fingerprint;
                findings.push_back(std::move(f));
            }
        }
        const bool unrestricted = authorized_options && !OptionsRestrict(*authorized_options);
        bool told_unrestricted = false;
        if (unrestricted && !findings.empty() && Worst(findings) >= Severity::Warning) {
            findings.push_back(UnrestrictedFinding(fingerprint));
            told_unrestricted = true;
        }
        // A modulus with a small factor is broken already, and would share
        // that factor with every other such modulus: it stays out of the
        // batch GCD, whose pairwise step it would only slow.
        const bool small_factor = std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
            return f.check == audit_check::kSmallFactor;
        });
        for (Finding& f : findings) {
            f.file = file;
            f.line = line;
            Emit(std::move(f));
        }
        if (auto rsa = small_factor ? std::nullopt : RsaNumbers(key)) {
            moduli.push_back(std::move(rsa->n));
            places.push_back(Place{file, line, fingerprint, unrestricted, told_unrestricted});
        }
        if (authorized_options) NoteAuthorized(fingerprint, user, file, line);
        return fingerprint;
    }

    static Finding UnrestrictedFinding(const std::string& fingerprint) {
        Finding f =
            MakeFinding(audit_check::kUnrestricted, Severity::Warning,
                        "a weak key is authorized without from=, command= or restrict",
                        "remove the line, or limit it with restrict and from= until the key is replaced");
        f.fingerprint = fingerprint;
        return f;
    }

    void NoteAuthorized(const std::string& fingerprint, unsigned user, const std::string& file,
                        std::size_t line) {
        auto [it, inserted] = authorized.try_emplace(fingerprint, AuthorizedKey{user, file, line, {}});
        AuthorizedKey& key = it->second;
        if (inserted || key.user == user ||
            std::find(key.told.begin(), key.told.end(), user) != key.told.end())
            return;
        auto shared = [&](const std::string& where, std::size_t at) {
            Finding f =
                MakeFinding(audit_check::kSharedAuthorized, Severity::Info,
                            "the same key is authorized for several users",
                            "give each user a key of their own, so access can be withdrawn one by one");
            f.fingerprint = fingerprint;
            f.file = where;
            f.line = at;
            Emit(std::move(f));
        };
        if (key.told.empty()) {
            shared(key.file, key.line);
            key.told.push_back(key.user);
        }
        key.told.push_back(user);
        shared(file, line);
    }

    void AuditCertificateLine(const Bytes& blob, const std::string& file, std::size_t line) {
        auto certificate = Certificate::FromBlob(blob);
        if (!certificate) {
            Unreadable(file, line, certificate.error(),
                       "certificate that cannot be read: " + certificate.error().Describe());
            return;
        }
        for (Finding& f : AuditCertificate(*certificate, static_cast<std::uint64_t>(std::time(nullptr)))) {
            f.file = file;
            f.line = line;
            Emit(std::move(f));
        }
    }

    void AuditPublicFile(const std::string& file, const OpenedFile& opened, const PublicKeyList& list,
                         bool authorized_file, unsigned user) {
        for (const PublicKeyEntry& entry : list) {
            std::optional<std::string> authorized_options;
            if (authorized_file && entry.marker.empty() && entry.hosts.empty())
                authorized_options = entry.options;
            AuditOneKey(entry.key, file, entry.line, authorized_options, user);
            if (entry.certificate) AuditCertificateLine(*entry.certificate, file, entry.line);
        }
        for (const PublicKeyProblem& problem : list.problems()) {
            // A line no reader takes may still hold a blob whose flaw is
            // the reason (a point off its curve): that is the finding.
            if (problem.error.reason == Reason::InvalidKey && problem.line != 0) {
                if (auto blob = BlobOfLine(LineOf(opened.bytes, problem.line))) {
                    if (!AuditBlob(*blob, file, problem.line).empty()) continue;
                }
            }
            Unreadable(file, problem.line, problem.error,
                       "line holds no key this program reads: " + problem.error.Describe());
        }
    }

    // A private key file: its public half (no pass phrase asked), the key's
    // checks, then the file's.
    bool AuditPrivateFile(const std::string& file, const std::string& canonical, const OpenedFile& opened) {
        // What the file tells without a pass phrase: whether it is
        // encrypted, and its public key where the format keeps it in the
        // clear (and always for a clear file).
        auto info = InspectKeyBytes(opened.bytes);
        if (!info && info.reason() == Reason::NotKeyFile) return false;
        const bool encrypted = info && info->encrypted;
        std::string fingerprint;
        if (info && info->public_key) {
            fingerprint = AuditOneKey(info->public_key->PublicOnly(), file, 0, std::nullopt, 0);
        } else {
            // The public half where the library gives none: an encrypted
            // key of a format without a clear public key, or one the readers
            // refuse (an even exponent, a damaged private section), by the
            // blob an OpenSSH file keeps in the clear or by FILE.pub.
            std::optional<Bytes> blob = OpenSshPublicBlob(opened.bytes);
            if (!blob) blob = BlobOfFileBeside(file);
            if (blob) fingerprint = AuditBlob(*blob, file, 0);
        }
        const Error error = info ? MakeError(Reason::PassphraseMissing) : info.error();
        if (fingerprint.empty()) {
            ++summary.keys;
            Unreadable(file, 0, error,
                       encrypted ? "encrypted private key whose public half is not kept in the clear"
                                 : "private key file that cannot be read: " + error.Describe());
        }
        PrivateKeyFileFacts facts;
        facts.path = file;
        facts.mode = opened.info.st_mode & 07777;
        facts.owner = opened.info.st_uid;
        facts.expected_owner = HomeOwner(canonical);
        facts.encrypted = encrypted;
        for (Finding& f : CheckPrivateKeyFile(facts)) {
            f.fingerprint = fingerprint;
            Emit(std::move(f));
        }
        return true;
    }

    // The checks of a public blob: as a key when the library takes it as
    // one, else by its fields (a point off its curve). The fingerprint; empty
    // when the blob is no key blob at all.
    std::string AuditBlob(const Bytes& blob, const std::string& file, std::size_t line) {
        if (auto key = SshKey::FromPublicBlob(blob)) return AuditOneKey(*key, file, line, std::nullopt, 0);
        auto findings = AuditPublicBlob(blob, options.policy);
        if (!findings) return {};
        ++summary.keys;
        for (Finding& f : *findings) {
            f.file = file;
            f.line = line;
            Emit(std::move(f));
        }
        return audit::BlobFingerprint(blob);
    }

    // The blob of the first key of FILE.pub, as ssh-keygen writes it beside
    // a private key.
    static std::optional<Bytes> BlobOfFileBeside(const std::string& file) {
        auto opened = ReadRegularFile(file + ".pub");
        if (!opened) return std::nullopt;
        return BlobOfLine(LineOf(opened->bytes, 1));
    }

    // One file. `named`: given on the command line, so that a file that is
    // no key file is said to be one, where a walk passes it by.
    void AuditFile(const std::string& file, const std::string& open_path, bool named) {
        if (IsModuliFile(file)) return;
        auto opened = ReadRegularFile(open_path);
        if (!opened) {
            const Reason r = opened.reason();
            if (named ||
                (r != Reason::NotRegularFile && r != Reason::EmptyFile && r != Reason::LimitExceeded))
                Unreadable(file, 0, opened.error(), "cannot read the file: " + opened.error().Describe());
            return;
        }
        ++summary.files;
        if (summary.files % kProgressEveryFiles == 0) Tick("reading");
        const std::string canonical = Canonical(open_path);
        const bool authorized_file = IsAuthorizedKeys(file);
        unsigned user = opened->info.st_uid;
        if (auto owner = HomeOwner(canonical)) user = *owner;

        if (LooksPrivate(opened->bytes) && AuditPrivateFile(file, canonical, *opened)) return;
        auto list = ParsePublicKeys(opened->bytes);
        if (list) {
            AuditPublicFile(file, *opened, *list, authorized_file, user);
            return;
        }
        if (AuditPrivateFile(file, canonical, *opened)) return;
        if (named) Unreadable(file, 0, list.error(), "not a key file: " + list.error().Describe());
    }

    bool InsideRoots(const std::string& canonical) const {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& r) { return Within(canonical, r); });
    }

    void Walk(const fs::path& folder) {
        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            Unreadable(folder.string(), 0, MakeError(Reason::Io, ec.message()),
                       "cannot read the folder: " + ec.message());
            return;
        }
        // Sorted names, so a run's findings come in the same order each time;
        // a folder's names are held while it is read, not its files.
        std::vector<fs::path> entries;
        for (const auto& entry : it) entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries) {
            const fs::file_status status = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_symlink(status)) {
                FollowLink(path);
            } else if (fs::is_directory(status)) {
                if (options.recursive) Walk(path);
            } else if (fs::is_regular_file(status)) {
                AuditFile(path.string(), path.string(), false);
            }
            // Devices, FIFOs and sockets are passed by unread.
        }
    }

    void FollowLink(const fs::path& link) {
        const std::string target = Canonical(link);
        if (target.empty()) return;  // a dangling link
        const bool inside = InsideRoots(target);
        std::error_code ec;
        const fs::file_status status = fs::status(target, ec);
        if (ec) return;
        if (fs::is_directory(status)) {
            // A folder inside the trees is walked under its own name anyway.
            if (inside || !options.follow_symlinks || !options.recursive) return;
            struct stat info {};
            if (::stat(target.c_str(), &info) != 0 ||
                !followed_folders.insert({info.st_dev, info.st_ino}).second)
                return;
            Walk(target);
        } else if (fs::is_regular_file(status) && (inside || options.follow_symlinks)) {
            AuditFile(link.string(), target, false);
        }
    }

    void LoadHomes() {
        if (!options.homes.empty()) {
            for (const auto& [dir, uid] : options.homes) {
                const std::string c = Canonical(dir);
                homes.emplace_back(c.empty() ? dir : c, uid);
            }
            return;
        }
        // The owner of each user's home folder, as the folder says.
        setpwent();
        while (const passwd* pw = getpwent()) {
            if (!pw->pw_dir || std::strlen(pw->pw_dir) < 2) continue;
            const std::string c = Canonical(pw->pw_dir);
            struct stat info {};
            if (c.empty() || c == "/" || ::stat(c.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
            homes.emplace_back(c, info.st_uid);
        }
        endpwent();
    }

    void LoadBlocklist() {
        const std::string folder = options.blocklist_folder.value_or(Blocklist::DefaultFolder());
        if (folder.empty()) {
            summary.blocklist_problem = "no folder for it (HOME is not set)";
            return;
        }
        auto list = Blocklist::Load(folder);
        if (!list) {
            summary.blocklist_problem =
                list.reason() == Reason::NotFound
                    ? "no blocklist installed in " + folder
                    : "the blocklist in " + folder + " cannot be read: " + list.error().Describe();
            return;
        }
        summary.blocklist_installed = true;
        summary.blocklist_size = list->size();
        blocklist = std::move(*list);
    }

    void SharedPrimeFindings() {
        if (moduli.size() < 2) return;
        Tick("shared primes");
        const std::vector<SharedPrimes> shared = FindSharedPrimes(moduli, options.threads);
        for (const SharedPrimes& s : shared) {
            Place& place = places[s.index];
            std::string message = s.both_primes
                                      ? "both primes of the modulus are shared with other keys of this run"
                                      : "the modulus shares a prime with another key of this run";
            if (!s.partners.empty()) {
                const Place& other = places[s.partners.front()];
                message += " (" + std::to_string(s.partners.size()) + " in all; first " + other.fingerprint +
                           " at " + other.file +
                           (other.line ? ":" + std::to_string(other.line) : std::string()) + ")";
            }
            Finding f = MakeFinding(audit_check::kSharedPrime, Severity::Critical, std::move(message),
                                    "the key is factored by anyone holding both: replace every key named");
            f.file = place.file;
            f.line = place.line;
            f.fingerprint = place.fingerprint;
            Emit(std::move(f));
            if (place.unrestricted && !place.told_unrestricted) {
                Finding u = UnrestrictedFinding(place.fingerprint);
                u.file = place.file;
                u.line = place.line;
                place.told_unrestricted = true;
                Emit(std::move(u));
            }
        }
    }
};

Auditor::Auditor(AuditOptions options, FindingSink findings, ProgressSink progress)
    : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->sink = std::move(findings);
    state_->progress = std::move(progress);
    state_->LoadHomes();
    state_->LoadBlocklist();
}

Auditor::~Auditor() = default;

void Auditor::AddPath(std::string_view path) {
    const std::string name(path);
    const std::string canonical = Canonical(name);
    if (!canonical.empty()) state_->roots.push_back(canonical);
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (!ec && fs::is_directory(status)) {
        state_->Walk(name);
    } else {
        // The path named is read even through a link: the caller chose it.
        state_->AuditFile(name, canonical.empty() ? name : canonical, true);
    }
}

AuditSummary Auditor::Finish() {
    state_->SharedPrimeFindings();
    state_->Tick("done");
    return state_->summary;
}

}  // namespace varnel
