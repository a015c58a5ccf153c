// PendingFile on Windows. The temporary file is created exclusively with an
// owner-only access list and closed at once: the library may then replace
// it by name (Keys::Save writes to temporary_path()), which Windows refuses
// for a file someone holds open. Write and Commit open it again by name.
// Commit moves it with MoveFileExW: without MOVEFILE_REPLACE_EXISTING the
// move fails when anything exists at the destination, so no existing file
// is ever overwritten unless asked.
#include <array>
#include <utility>

#include <openssl/rand.h>

#include "cli/output_file.hpp"
#include "platform/file_windows.hpp"

namespace varnel::cli {

namespace {

// Random bytes in a temporary file's name, and names tried.
constexpr std::size_t kNameRandom = 8;
constexpr int kNameAttempts = 16;
constexpr DWORD kWriteChunk = 64 * 1024;

class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close() noexcept { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

std::string Reason(const std::string& path, DWORD code = GetLastError()) {
    return path + ": " + platform::ErrorText(code);
}

// "dir\name" gives "dir\.name.<random>": hidden, in the same folder so the
// final move stays within one volume.
std::optional<std::wstring> TemporaryName(const std::wstring& destination) {
    std::array<unsigned char, kNameRandom> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
    std::size_t name_at = destination.find_last_of(L"\\/");
    name_at = name_at == std::wstring::npos ? (destination.size() >= 2 && destination[1] == L':' ? 2 : 0)
                                            : name_at + 1;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = destination.substr(0, name_at) + L"." + destination.substr(name_at) + L".";
    for (const unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0F];
    }
    return name;
}

HANDLE OpenForWriting(const std::string& temporary) {
    const auto wide = platform::WideName(temporary);
    if (!wide) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool PathExists(const std::string& path) {
    const auto wide = platform::WideName(path);
    return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<PendingFile> PendingFile::Create(const std::string& destination, std::string& error) {
    const auto wide = platform::WideName(destination);
    if (!wide) {
        error = destination + ": not a valid file name";
        return std::nullopt;
    }
    platform::OwnerOnlyDescriptor ownerOnly;
    if (!ownerOnly.Build()) {
        error = Reason(destination);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const auto name = TemporaryName(*wide);
        if (!name) break;
        Handle file(CreateFileW(name->c_str(), GENERIC_WRITE, 0, ownerOnly.Attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return PendingFile(destination, platform::Utf8FromWide(*name), -1);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = Reason(destination);
    return std::nullopt;
}

PendingFile::PendingFile(std::string destination, std::string temporary, int fd) noexcept
    : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PendingFile::~PendingFile() {
    if (!committed_) {
        if (const auto wide = platform::WideName(temporary_)) DeleteFileW(wide->c_str());
    }
}

bool PendingFile::Write(std::string_view data) {
    Handle file(OpenForWriting(temporary_));
    if (!file || SetFilePointer(file.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return false;
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), kWriteChunk));
        if (!WriteFile(file.get(), data.data(), size, &written, nullptr) || written == 0) return false;
        data.remove_prefix(written);
    }
    return file.Close();
}

bool PendingFile::Commit(FileAccess access, bool replace, std::string& error) {
    const auto temporary = platform::WideName(temporary_);
    const auto destination = platform::WideName(destination_);
    if (!temporary || !destination) {
        error = destination_ + ": not a valid file name";
        return false;
    }
    // A public key file takes the access its folder gives new files.
    if (access == FileAccess::Public && !platform::UseInheritedAccess(*temporary)) {
        error = Reason(destination_);
        return false;
    }
    {
        Handle file(OpenForWriting(temporary_));
        if (!file || !FlushFileBuffers(file.get()) || !file.Close()) {
            error = Reason(destination_);
            return false;
        }
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary->c_str(), destination->c_str(), flags)) {
        const DWORD code = GetLastError();
        error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                    ? destination_ + ": already exists (--force replaces it)"
                    : Reason(destination_, code);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace varnel::cli
