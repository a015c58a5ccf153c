// Load, Save and the public key file members of the key pair object.
#ifdef _WIN32
#include <sys/types.h>

#include "platform/key_files_windows.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <varnel/keys.hpp>

#include "core/key_pair.hpp"
#include "core/status_map.hpp"
#include "formats/private/load_cascade.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/public/pem_public.hpp"

namespace varnel {
namespace {

// Key files are read in chunks that start small (a key file fits in one) and
// double while reads fill them, up to the largest single append to the
// loaded text: the buffer grows by copying, so a file that runs up to its
// limit (a device such as /dev/zero) is read with a few growths, not
// thousands.
constexpr std::size_t kFirstReadChunk = 16 * 1024;
constexpr std::size_t kLastReadChunk = SshBuffer::kMaxAppend;
// Shortest pass phrase Save accepts (an empty one means no encryption).
constexpr std::size_t kMinPassphrase = 4;
// A private key file is for its owner alone; a public one is readable by all
// (the process umask still applies to both).
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;
// Random bytes in a temporary file name, and tries before giving up.
constexpr std::size_t kTempNameRandom = 8;
constexpr int kTempNameAttempts = 16;

#ifdef _WIN32
using platform::ReadKeyFile;
using platform::ReplacingFile;
#else

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // False when the kernel reports an error on closing (data not written).
    bool Close() noexcept {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// A path for the system calls; none when the name holds a NUL byte.
std::optional<std::string> PathOf(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

// Opens `name` for reading. O_NONBLOCK keeps the open of a FIFO without a
// writer from waiting for one; the reads themselves are blocking again.
UniqueFd OpenForReading(std::string_view name) {
    const auto path = PathOf(name);
    if (!path) return UniqueFd();
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fd;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Appends the bytes of the file to `out` until its end, a read error, or the
// buffer refusing more (a device such as /dev/zero never ends by itself).
// False when the file cannot be opened.
bool ReadKeyFile(std::string_view name, SshBuffer& out) {
    UniqueFd fd = OpenForReading(name);
    if (!fd) return false;
    SecureBytes chunk(kFirstReadChunk);  // wiped when released
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::uint8_t* room = out.Reserve(static_cast<std::size_t>(n));
        if (room == nullptr) break;
        std::copy_n(chunk.data(), n, room);
        if (static_cast<std::size_t>(n) == chunk.size() && chunk.size() < kLastReadChunk) {
            chunk = SecureBytes(std::min(2 * chunk.size(), kLastReadChunk));
        }
    }
    return true;
}

#endif  // _WIN32

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::span<const std::uint8_t> ContentOf(const SshBuffer& buffer) {
    return {buffer.Data(), buffer.Remaining()};
}

#ifndef _WIN32
// A file written beside its target under a temporary name and renamed over
// the target only once everything was written, so a failed write never
// destroys an existing file. Discarded unless committed.
class ReplacingFile {
public:
    ReplacingFile(std::string_view target, mode_t mode) : target_(target), mode_(mode) {}
    ~ReplacingFile() { Discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the target's folder cannot take the file.
    bool Open() {
        if (!ResolveTarget()) return false;
        for (int attempt = 0; attempt < kTempNameAttempts && !fd_; ++attempt) {
            if (!MakeTempName()) return false;
            fd_ =
                UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
            if (!fd_ && errno != EEXIST) return false;
        }
        if (!fd_) return false;
        bio_.reset(BIO_new_fd(fd_.get(), BIO_NOCLOSE));
        return bio_ != nullptr;
    }

    BIO* Bio() const noexcept { return bio_.get(); }

    // Puts the written file in the target's place: kErrWriteKey when the data
    // did not reach the disk, kErrCreateFile when the target cannot be
    // replaced.
    Status Commit() {
        if (BIO_flush(bio_.get()) != 1) return kErrWriteKey;
        bio_.reset();
        if (::fsync(fd_.get()) != 0 || !fd_.Close()) return kErrWriteKey;
        if (::rename(temp_.c_str(), resolved_.c_str()) != 0) return kErrCreateFile;
        temp_.clear();
        return kOk;
    }

private:
    // The file a symbolic link points to is replaced, not the link. An
    // existing target that is not a writable regular file (a directory, a
    // device, a read-only file) is refused, as opening it for writing would
    // be.
    bool ResolveTarget() {
        const auto path = PathOf(target_);
        if (!path) return false;
        resolved_ = *path;
        struct stat info {};
        if (::lstat(resolved_.c_str(), &info) != 0) return errno == ENOENT;
        if (S_ISLNK(info.st_mode)) {
            char* real = ::realpath(resolved_.c_str(), nullptr);
            if (real == nullptr) return false;
            resolved_ = real;
            std::free(real);
            if (::stat(resolved_.c_str(), &info) != 0) return false;
        }
        return S_ISREG(info.st_mode) && ::access(resolved_.c_str(), W_OK) == 0;
    }

    bool MakeTempName() {
        std::array<unsigned char, kTempNameRandom> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return false;
        static constexpr char kHex[] = "0123456789abcdef";
        const std::size_t slash = resolved_.rfind('/');
        temp_ = slash == std::string::npos ? std::string() : resolved_.substr(0, slash + 1);
        temp_ += ".varnel-";
        for (const unsigned char b : random) {
            temp_ += kHex[b >> 4];
            temp_ += kHex[b & 0x0F];
        }
        temp_ += ".tmp";
        return true;
    }

    void Discard() noexcept {
        bio_.reset();
        fd_.Close();
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    std::string_view target_;
    mode_t mode_;
    std::string resolved_;
    std::string temp_;
    UniqueFd fd_;
    ossl::Bio bio_;
};
#endif  // _WIN32

}  // namespace

Status Keys::Load(std::string_view Filename, std::optional<std::string_view> Password, KeySource* source) {
    impl_->last_error.reset();
    if (Filename.empty()) {
        impl_->last_error = MakeError(Reason::NotFound);
        return kErrOpenFile;
    }
    const std::string_view passphrase = Password.value_or(std::string_view());

    // The file is read once, bounded; when no file of that name opens, the
    // name is the key text itself.
    SshBuffer loaded;
    const bool from_file = ReadKeyFile(Filename, loaded);
    auto result = LoadPrivateKey(from_file ? ContentOf(loaded) : BytesOf(Filename), !from_file, passphrase);
    if (!result) {
        impl_->last_error = std::move(result).error();
        return LoadStatus(*impl_->last_error);
    }
    const KeySource stage = result->source;
    impl_->Install(std::move(result->key));
    if (source != nullptr) *source = stage;
    return IsForeignFormat(stage) ? kOkForeignFormat : kOk;
}

Status Keys::Save(std::int32_t KeyType, std::string_view Filename,
                  std::optional<std::string_view> Password) const {
    const std::string_view passphrase = Password.value_or(std::string_view());
    if (!passphrase.empty() && passphrase.size() < kMinPassphrase) return kErrPasswordTooShort;

    ReplacingFile file(Filename, kPrivateFileMode);
    if (!file.Open()) return kErrCreateFile;
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const Key* key = impl_->Held(KeyType);
    const ossl::Pkey pkey = key != nullptr ? ToPkey(*key, true) : nullptr;
    if (!pkey || !WritePemPrivateKey(file.Bio(), pkey.get(), passphrase)) return kErrWriteKey;
    return file.Commit();
}

Status Keys::PublicKeyLoad(std::string_view Filename) {
    if (Filename.empty()) return kErrOpenFile;
    SshBuffer text;
    if (!ReadKeyFile(Filename, text)) return kErrImport;
    impl_->last_error.reset();
    const ossl::Pkey pkey = ReadPemPublicKey(ContentOf(text));
    auto key = pkey ? FromPkey(pkey.get(), false) : Result<Key>(MakeError(Reason::NotKeyFile));
    if (key) {
        if (auto checked = CheckKey(*key); !checked) key = std::move(checked).error();
    }
    if (!key) {
        impl_->last_error = std::move(key).error();
        return LoadStatus(*impl_->last_error);
    }
    impl_->Install(std::move(*key));
    return kOk;
}

Status Keys::PublicKeySave(std::int32_t KeyType, std::string_view Filename) const {
    ReplacingFile file(Filename, kPublicFileMode);
    if (!file.Open()) return kErrCreateFile;
    if (!Impl::IsValidType(KeyType)) return kErrInvalidKeyType;
    const Key* key = impl_->Held(KeyType);
    const ossl::Pkey pkey = key != nullptr ? ToPkey(*key, false) : nullptr;
    if (!pkey || !WritePemPublicKey(file.Bio(), pkey.get())) return kErrWriteKey;
    return file.Commit();
}

}  // namespace varnel
