#include "cli/memory_file.hpp"

#include <array>
#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

#include <varnel/secure.hpp>

namespace varnel::cli {

namespace {
constexpr std::size_t kChunk = 4096;
}

std::optional<MemoryFile> MemoryFile::Create() {
    platform::UniqueFd fd(::memfd_create("varnel", MFD_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    return MemoryFile(std::move(fd));
}

std::optional<MemoryFile> MemoryFile::FromStandardInput(std::size_t limit) {
    std::optional<MemoryFile> file = Create();
    if (!file || !file->CopyFrom(STDIN_FILENO, limit)) {
        return std::nullopt;
    }
    return file;
}

MemoryFile::~MemoryFile() {
    if (fd_) {
        // Emptied first, so that the key text is gone even while a
        // descriptor Load opened through Path() is still open. For a memory
        // file of this object's own (unsealed, writable) an interruption is
        // the only way the call can fail, so it is tried again.
        while (::ftruncate(fd_.get(), 0) != 0 && errno == EINTR) {
        }
    }
}

std::string MemoryFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

bool MemoryFile::CopyFrom(platform::UniqueFd::Native source, std::size_t limit) {
    std::array<char, kChunk> chunk{};
    std::size_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(source, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        total += static_cast<std::size_t>(n);
        if (total > limit || !WriteAll(chunk.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    SecureWipe(chunk.data(), chunk.size());
    return ok;
}

bool MemoryFile::WriteAll(const char* data, std::size_t size) const {
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace varnel::cli
