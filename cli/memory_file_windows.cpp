// MemoryFile on Windows: standard input copied into a temporary file that
// only the user may open, marked temporary (kept in the file cache rather
// than written out) and deleted when it is closed, which happens when the
// object is released, after its content is cut to nothing. Windows has no
// anonymous file that others can open by name, as /proc/self/fd is on Linux.
#include <array>
#include <string>

#include <openssl/rand.h>

#include <varnel/secure.hpp>

#include "cli/memory_file.hpp"
#include "platform/file_windows.hpp"

namespace varnel::cli {

namespace {
constexpr DWORD kChunk = 4096;
// Random bytes in the file's name (128 bits), and names tried.
constexpr std::size_t kNameRandom = 16;
constexpr int kNameAttempts = 16;
}  // namespace

std::optional<MemoryFile> MemoryFile::Create() {
    std::array<wchar_t, MAX_PATH + 1> base{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (length == 0 || length >= base.size()) return std::nullopt;
    platform::OwnerOnlyDescriptor owner_only;
    if (!owner_only.Build()) return std::nullopt;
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
        // Shared for reading and deletion: the library opens it again by
        // name (platform::ReadFile shares all three).
        platform::UniqueFd file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, owner_only.Attributes(),
                                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                            nullptr));
        if (!file) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return std::nullopt;
        }
        return MemoryFile(std::move(file));
    }
    return std::nullopt;
}

std::optional<MemoryFile> MemoryFile::FromStandardInput(std::size_t limit) {
    std::optional<MemoryFile> file = Create();
    if (!file || !file->CopyFrom(GetStdHandle(STD_INPUT_HANDLE), limit)) return std::nullopt;
    return file;
}

MemoryFile::~MemoryFile() {
    if (fd_) {
        // Cut to nothing before the handle closes (and the file is deleted).
        LARGE_INTEGER start{};
        if (SetFilePointerEx(fd_.get(), start, nullptr, FILE_BEGIN)) SetEndOfFile(fd_.get());
    }
}

std::string MemoryFile::Path() const {
    std::array<wchar_t, MAX_PATH + 1> name{};
    const DWORD length = GetFinalPathNameByHandleW(fd_.get(), name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED);
    if (length == 0 || length >= name.size()) return {};
    return platform::Utf8FromWide(std::wstring_view(name.data(), length));
}

bool MemoryFile::CopyFrom(platform::UniqueFd::Native source, std::size_t limit) {
    if (source == INVALID_HANDLE_VALUE || source == nullptr) return false;
    std::array<char, kChunk> chunk{};
    std::size_t total = 0;
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(source, chunk.data(), kChunk, &n, nullptr)) {
            // The writer of a pipe closed its end: the end of the input.
            ok = GetLastError() == ERROR_BROKEN_PIPE;
            break;
        }
        if (n == 0) break;
        total += n;
        if (total > limit || !WriteAll(chunk.data(), n)) {
            ok = false;
            break;
        }
    }
    SecureWipe(chunk.data(), chunk.size());
    return ok;
}

bool MemoryFile::WriteAll(const char* data, std::size_t size) const {
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
        if (!WriteFile(fd_.get(), data, part, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace varnel::cli
