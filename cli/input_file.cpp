#include "cli/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::cli {
namespace {

Error SystemError(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return MakeError(Reason::NotFound);
        case EACCES:
        case EPERM:
            return MakeError(Reason::PermissionDenied);
        case EISDIR:
            return MakeError(Reason::IsDirectory);
        case ENXIO:  // a FIFO without a writer, opened without waiting
            return MakeError(Reason::NotRegularFile);
        default:
            return MakeError(Reason::Io, std::strerror(code));
    }
}

// Regular files, FIFOs and terminals are read; a directory, a device or a
// socket is not a key file.
Outcome CheckKind(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return SystemError(errno);
    if (S_ISDIR(info.st_mode)) return MakeError(Reason::IsDirectory);
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || ::isatty(fd) == 1) return {};
    return MakeError(Reason::NotRegularFile);
}

}  // namespace

Result<InputFile> InputFile::Open(const std::string& name) {
    if (name == kStandardInputName) {
        if (auto kind = CheckKind(STDIN_FILENO); !kind) return std::move(kind).error();
        return InputFile(STDIN_FILENO, false);
    }
    if (name.empty() || name.find('\0') != std::string::npos) return MakeError(Reason::NotFound);
    // O_NONBLOCK: opening a FIFO without a writer does not wait for one; the
    // reads are blocking again.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return SystemError(errno);
    InputFile file(fd, true);
    if (auto kind = CheckKind(fd); !kind) return std::move(kind).error();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

InputFile::~InputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> room) {
    for (;;) {
        const ssize_t n = ::read(fd_, room.data(), room.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return SystemError(errno);
    }
}

}  // namespace varnel::cli
