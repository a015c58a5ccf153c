// Opening and reading an input file on POSIX systems: regular files, FIFOs
// and terminals; the Windows half is input_file_windows.cpp.
#include <varnel/files.hpp>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {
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

// Regular files (with their size), FIFOs and terminals are read; a
// directory, a device or a socket is not.
Result<std::optional<std::uint64_t>> CheckKind(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return SystemError(errno);
    if (S_ISDIR(info.st_mode)) return MakeError(Reason::IsDirectory);
    if (S_ISREG(info.st_mode)) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.st_size));
    if (S_ISFIFO(info.st_mode) || ::isatty(fd) == 1) return std::optional<std::uint64_t>();
    return MakeError(Reason::NotRegularFile);
}

}  // namespace

Result<InputFile> InputFile::StandardInput() {
    auto kind = CheckKind(STDIN_FILENO);
    if (!kind) return std::move(kind).error();
    return InputFile(STDIN_FILENO, false, *kind);
}

Result<InputFile> InputFile::Open(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return MakeError(Reason::NotFound);
    const std::string name(path);
    // O_NONBLOCK: opening a FIFO without a writer does not wait for one; the
    // reads are blocking again.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return SystemError(errno);
    InputFile file(fd, true, std::nullopt);
    auto kind = CheckKind(fd);
    if (!kind) return std::move(kind).error();
    file.size_ = *kind;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      owned_(std::exchange(other.owned_, false)),
      size_(other.size_) {}

InputFile::~InputFile() {
    if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> room) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), room.data(), room.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return SystemError(errno);
    }
}

}  // namespace varnel
