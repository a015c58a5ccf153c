#include "platform/file_windows.hpp"

#include <aclapi.h>

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include <varnel/secure.hpp>

namespace varnel::platform {
namespace {

// Bytes asked of ReadFile at a time: a key file fits in one chunk.
constexpr DWORD kReadChunk = 64 * 1024;
// Random bytes in a temporary file's name, and names tried before giving up.
constexpr std::size_t kTempNameRandom = 8;
constexpr int kTempNameAttempts = 16;
// What the owner may do with a private file or folder: everything but run
// it (Wine maps the right to execute to the host's x bits).
constexpr DWORD kOwnerRights = (FILE_ALL_ACCESS & ~FILE_EXECUTE);

// Closes a handle on every path.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    void Close() noexcept {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

// The folder part of a name, with its separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& name) {
    const std::size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return name.substr(0, separator + 1);
    // "C:name" is relative to the current folder of drive C.
    if (name.size() >= 2 && name[1] == L':') return name.substr(0, 2);
    return {};
}

// The current user's SID, in a buffer of its own.
std::vector<std::uint8_t> CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<std::uint8_t> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

std::optional<std::wstring> TemporaryName(const std::wstring& target) {
    std::array<unsigned char, kTempNameRandom> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = FolderOf(target) + L".varnel-";
    for (const unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0F];
    }
    return name + L".tmp";
}

}  // namespace

bool OwnerOnlyDescriptor::Build() {
    sid_ = CurrentUserSid();
    if (sid_.empty()) return false;
    const DWORD aclSize =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid_.data());
    acl_.assign(aclSize, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    return InitializeAcl(acl, aclSize, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, kOwnerRights, sid_.data()) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

SECURITY_ATTRIBUTES* OwnerOnlyDescriptor::Attributes() noexcept {
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
}

std::optional<std::wstring> WideName(std::string_view utf8) {
    if (utf8.empty() || utf8.find('\0') != std::string_view::npos ||
        utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) != length)
        return std::nullopt;
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), length, nullptr,
                            nullptr) != length)
        return {};
    return text;
}

ReadResult ReadNamedFile(std::string_view name,
                         const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    const auto wide = WideName(name);
    if (!wide) return ReadResult::NoSuchFile;
    // Shared for deletion too: a file made to vanish when its creator closes
    // it (the program's copy of standard input) opens only so.
    const Handle file(CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return ReadResult::IsDirectory;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return ReadResult::PermissionDenied;
        return ReadResult::NoSuchFile;
    }
    // A console, a serial line or a pipe may never end or may wait for a
    // writer; only files on a disk are read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return ReadResult::NotADiskFile;
    SecureBytes chunk(kReadChunk);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk.data(), kReadChunk, &read, nullptr)) return ReadResult::Failed;
        if (read == 0) return ReadResult::Read;
        if (!sink(std::span<const std::uint8_t>(chunk.data(), read))) return ReadResult::Read;
    }
}

AtomicFile::~AtomicFile() { Discard(); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {
    other.temporary_.clear();
}

bool AtomicFile::Open(const std::wstring& target, Privacy privacy) {
    Discard();
    OwnerOnlyDescriptor ownerOnly;
    if (privacy == Privacy::OwnerOnly && !ownerOnly.Build()) return false;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const auto name = TemporaryName(target);
        if (!name) return false;
        // CREATE_NEW: made here and now, never an existing file or a link.
        // Others may read and delete it while it is open (the library
        // replaces a temporary that the program handed it by name).
        handle_ = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              privacy == Privacy::OwnerOnly ? ownerOnly.Attributes() : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            target_ = target;
            temporary_ = *name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kReadChunk));
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), size, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

bool AtomicFile::Commit(bool replace) {
    if (handle_ == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle_)) return false;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return false;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), flags)) {
        const DWORD error = GetLastError();
        Discard();
        SetLastError(error);
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFile::Discard() noexcept {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

std::optional<ExistingFile> Examine(const std::wstring& name) {
    ExistingFile file;
    file.attributes = GetFileAttributesW(name.c_str());
    if (file.attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    file.resolved = name;
    // Opening for attributes only follows a link to its target; a folder
    // needs FILE_FLAG_BACKUP_SEMANTICS to be opened at all.
    const Handle handle(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return file;
    file.disk_file = GetFileType(handle.get()) == FILE_TYPE_DISK;
    if ((file.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::wstring resolved(MAX_PATH, L'\0');
        DWORD length = GetFinalPathNameByHandleW(handle.get(), resolved.data(),
                                                 static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
        if (length >= resolved.size()) {
            resolved.assign(length + 1, L'\0');
            length = GetFinalPathNameByHandleW(handle.get(), resolved.data(),
                                               static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
        }
        if (length == 0 || length >= resolved.size()) return std::nullopt;
        resolved.resize(length);
        file.resolved = resolved;
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle.get(), &info)) file.attributes = info.dwFileAttributes;
    }
    if (file.disk_file && (file.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0) {
        // Open for writing without changing a byte: the access list decides.
        const Handle writable(CreateFileW(file.resolved.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        file.writable = static_cast<bool>(writable);
    }
    return file;
}

bool UseInheritedAccess(const std::wstring& name) {
    // An empty explicit list, no longer protected: what remains is what
    // the folder hands down.
    ACL empty{};
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return false;
    std::wstring writable = name;
    return SetNamedSecurityInfoW(writable.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &empty, nullptr) == ERROR_SUCCESS;
}

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(text);
    std::wstring_view message(text != nullptr ? text : L"", length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.remove_suffix(1);
    std::string utf8 = Utf8FromWide(message);
    return utf8.empty() ? "error " + std::to_string(code) : utf8;
}

}  // namespace varnel::platform
