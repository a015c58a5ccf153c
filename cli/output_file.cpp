#include "cli/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::cli {

namespace {

constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr mode_t kPublicMode = 0644;

// "dir/name" gives "dir/.name.XXXXXX": hidden, in the same directory so the
// final move stays within one file system.
std::string TemporaryTemplate(const std::string& destination) {
    const std::size_t slash = destination.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return destination.substr(0, name_at) + "." + destination.substr(name_at) + kTemporarySuffix;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<PendingFile> PendingFile::Create(const std::string& destination, std::string& error) {
    std::string name = TemporaryTemplate(destination);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);  // mode 0600, exclusive
    if (fd < 0) {
        error = Reason(destination);
        return std::nullopt;
    }
    return PendingFile(destination, std::string(buffer.data()), fd);
}

PendingFile::PendingFile(std::string destination, std::string temporary, int fd) noexcept
    : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

bool PendingFile::Write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool PendingFile::Commit(FileAccess access, bool replace, std::string& error) {
    if (access == FileAccess::Public && ::chmod(temporary_.c_str(), kPublicMode & ~CurrentUmask()) != 0) {
        error = Reason(destination_);
        return false;
    }
    if (::fsync(fd_) != 0) {
        error = Reason(destination_);
        return false;
    }
    if (replace) {
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            error = Reason(destination_);
            return false;
        }
    } else {
        // link() fails when anything exists at the destination: no window in
        // which another file could be overwritten.
        if (::link(temporary_.c_str(), destination_.c_str()) != 0) {
            error = errno == EEXIST ? destination_ + ": already exists (--force replaces it)"
                                    : Reason(destination_);
            return false;
        }
        ::unlink(temporary_.c_str());
    }
    committed_ = true;
    return true;
}

}  // namespace varnel::cli
