// MemoryFile on Windows: standard input copied into a temporary file that
// only the user may open, marked temporary (kept in the file cache rather
// than written out) and deleted when it is closed, which happens when the
// object is released, after its content is cut to nothing. Windows has no
// anonymous file that others can open by name, as /proc/self/fd is on Linux.
#include <fcntl.h>
#include <io.h>

#include <array>
#include <string>

#include <openssl/rand.h>

#include <varnel/secure.hpp>

#include "cli/memory_file.hpp"
#include "platform/file_windows.hpp"

namespace varnel::cli {

namespace {
constexpr std::size_t kChunk = 4096;
// Random bytes in the file's name, and names tried.
constexpr std::size_t kNameRandom = 8;
constexpr int kNameAttempts = 16;
}  // namespace

std::optional<MemoryFile> MemoryFile::Create() {
    std::array<wchar_t, MAX_PATH + 1> base{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (length == 0 || length >= base.size()) return std::nullopt;
    platform::OwnerOnlyDescriptor ownerOnly;
    if (!ownerOnly.Build()) return std::nullopt;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::array<unsigned char, kNameRandom> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
        std::wstring name(base.data(), length);
        name += L"varnel-input.";
        for (const unsigned char b : random) {
            name += kHex[b >> 4];
            name += kHex[b & 0x0F];
        }
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, ownerOnly.Attributes(), CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return std::nullopt;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            return std::nullopt;
        }
        return MemoryFile(fd);
    }
    return std::nullopt;
}

std::optional<MemoryFile> MemoryFile::FromStandardInput(std::size_t limit) {
    std::optional<MemoryFile> file = Create();
    _setmode(_fileno(stdin), _O_BINARY);
    if (!file || !file->CopyFrom(_fileno(stdin), limit)) return std::nullopt;
    return file;
}

MemoryFile::MemoryFile(MemoryFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) {
        (void)_chsize(fd_, 0);
        _close(fd_);  // deletes the file
    }
}

std::string MemoryFile::Path() const {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    std::array<wchar_t, MAX_PATH + 1> name{};
    const DWORD length =
        GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= name.size()) return {};
    return platform::Utf8FromWide(std::wstring_view(name.data(), length));
}

bool MemoryFile::CopyFrom(int source, std::size_t limit) {
    std::array<char, kChunk> chunk{};
    std::size_t total = 0;
    bool ok = true;
    for (;;) {
        const int n = _read(source, chunk.data(), static_cast<unsigned>(chunk.size()));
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
        const int n = _write(fd_, data, static_cast<unsigned>(std::min<std::size_t>(size, kChunk)));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace varnel::cli
