// platform/file.hpp and the writer's system calls (file_system.hpp) on
// Windows, through the wide (UTF-16) Win32 calls; the names the caller gives
// are UTF-8 (platform/file_windows.hpp).
//
// The same guarantees as on POSIX systems, in Windows' terms:
// - A symbolic link, junction or any other reparse point at the target is
//   refused (Reason::IsSymlink), never written through. The target is
//   examined with FILE_FLAG_OPEN_REPARSE_POINT, and the final move replaces
//   the name, not what a name might point to.
// - The new content goes to a temporary created CREATE_NEW beside the
//   target (never an existing file or a link) and marked for deletion when
//   its handle closes (so a killed process leaves none), written and flushed
//   through its handle (FlushFileBuffers), unmarked, then moved over the
//   target with
//   MoveFileExW and MOVEFILE_WRITE_THROUGH: the move itself is on the disk
//   when it returns, the Windows form of syncing the folder.
// - A private file is created with an access list that lets its owner alone
//   in and takes nothing from its folder (the form of mode 0600); a public
//   one takes what its folder gives new files (the form of 0644 and the
//   umask).
// - Reads take files on a disk only: a device (CON, NUL, COM1), a pipe or a
//   socket is refused unread, so a read never waits for input.
#include "platform/file_windows.hpp"

#include <aclapi.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace varnel::platform {
namespace {

// A named file is read in chunks that start at this size (a key file fits in
// one) and double while reads fill them; a file's size is known up front
// and read in one.
constexpr std::size_t kFirstReadChunk = 16 * 1024;
// The most one ReadFile or WriteFile call is asked to move (its count is a
// DWORD).
constexpr std::size_t kMostPerCall = 1u << 30;
// Random bytes in a temporary's name (128 bits: no name is ever guessed),
// and tries before creating one gives up (a clash means a name was taken).
constexpr std::size_t kTempNameRandom = 16;
constexpr int kTempNameAttempts = 16;
constexpr wchar_t kTempPrefix[] = L".varnel-";
constexpr wchar_t kTempSuffix[] = L".tmp";
constexpr wchar_t kBackupSuffix[] = L".old";
// What the owner may do with a private file or folder: everything but run
// it (Wine maps the right to execute to the host's x bits).
constexpr DWORD kOwnerRights = FILE_ALL_ACCESS & ~FILE_EXECUTE;
// Every other opener may read, write and delete alongside (a file made to
// vanish when its creator closes it opens only so).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The step of a failure, first in an error's detail (as on POSIX systems).
constexpr char kReading[] = "cannot read";
constexpr char kCreating[] = "cannot create a file in its folder";
constexpr char kWriting[] = "cannot write";
constexpr char kPlacing[] = "cannot move the new file into place";
constexpr char kNotFollowed[] = "a link or other reparse point, not followed: name the file it points to";
constexpr char kNotRegular[] = "a device, a pipe or a console";

Reason ReasonOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return Reason::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return Reason::PermissionDenied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
            return Reason::Exists;
        default:
            return Reason::Io;
    }
}

Error Fail(Reason reason, std::string detail = {}) { return MakeError(reason, std::move(detail)); }

Error FailCode(DWORD error, const char* step) {
    return MakeError(ReasonOf(error), std::string(step) + ": " + ErrorText(error));
}

bool IsUsableName(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos;
}

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

// The current user's SID, in a buffer of its own.
std::vector<std::uint8_t> CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueFd token(raw);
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

// "dir\name" as the folder part (with its separator; empty for a bare name)
// and the whole name. A target ending in a separator (or naming "." or "..")
// names a folder.
struct PathParts {
    std::wstring folder;
    std::wstring path;
};

Result<PathParts> Split(std::string_view target) {
    if (!IsUsableName(target)) return Fail(Reason::NotFound, "no file name");
    std::optional<std::wstring> wide = WideName(target);
    if (!wide) return Fail(Reason::NotFound, "no valid UTF-8 name");
    std::size_t name_at = wide->find_last_of(L"\\/");
    name_at = name_at != std::wstring::npos ? name_at + 1
                                            // "C:name" is relative to the current folder of drive C.
                                            : (wide->size() >= 2 && (*wide)[1] == L':' ? 2 : 0);
    const std::wstring_view name = std::wstring_view(*wide).substr(name_at);
    if (name.empty() || name == L"." || name == L"..") return Fail(Reason::IsDirectory);
    PathParts place;
    place.folder = wide->substr(0, name_at);
    place.path = std::move(*wide);
    return place;
}

// The folder that will hold the temporary: it must exist and be a folder.
Outcome CheckFolder(const PathParts& place) {
    const std::wstring folder = place.folder.empty() ? L"." : place.folder;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailCode(GetLastError(), kCreating);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FailCode(ERROR_PATH_NOT_FOUND, kCreating);
    return {};
}

// What is at `path`, never through a link. Sets `exists`.
Outcome CheckAt(const std::wstring& path, Replace policy, bool& exists) {
    exists = false;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    {
        // The object itself: a link or junction is opened, not followed; a
        // folder opens only with backup semantics.
        const UniqueFd object(
            CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (object) {
            exists = true;
            if (GetFileType(object.get()) != FILE_TYPE_DISK) return Fail(Reason::NotRegularFile, kNotRegular);
            BY_HANDLE_FILE_INFORMATION info{};
            if (!GetFileInformationByHandle(object.get(), &info)) return FailCode(GetLastError(), kCreating);
            attributes = info.dwFileAttributes;
        } else {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) return {};
            // Something that may not even be examined through a handle: its
            // attributes still tell what it is.
            attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) return FailCode(error, kCreating);
            exists = true;
        }
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Fail(Reason::IsSymlink, kNotFollowed);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(Reason::IsDirectory);
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Fail(Reason::NotRegularFile, kNotRegular);
    if (policy == Replace::MustNotExist) return Fail(Reason::Exists);
    // A file its owner made read-only is not replaced, as opening it for
    // writing would not be allowed either; nor is one the access list keeps
    // closed to writing, nor one that another program holds open without
    // sharing its deletion (the move over it would fail). Opening for
    // writing and deletion changes no byte.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return FailCode(ERROR_ACCESS_DENIED, kCreating);
    const UniqueFd writable(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!writable) return FailCode(GetLastError(), kCreating);
    return {};
}

std::optional<std::wstring> RandomName(const std::wstring& folder, const wchar_t* suffix) {
    std::array<unsigned char, kTempNameRandom> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = folder + kTempPrefix;
    for (const unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0F];
    }
    return name + suffix;
}

Outcome WriteAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD size = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), size, &written, nullptr))
            return FailCode(GetLastError(), kWriting);
        if (written == 0) return Fail(Reason::Io, std::string(kWriting) + ": nothing was written");
        bytes = bytes.subspan(written);
    }
    return {};
}

// The temporaries that the console's Ctrl+C, Ctrl+Break and close remove.
// The console runs its handler on a thread of its own, so a lock is enough:
// it is held while a temporary is created and registered and while one is
// moved into place, so the handler sees each temporary either whole or gone.
struct Cleanup {
    std::mutex lock;
    std::vector<const std::wstring*> temporaries;
    bool ending = false;  // the handler ran: no new temporary is made
};

Cleanup& TheCleanup() {
    // Never destroyed: the handler may run while the process exits.
    static Cleanup* const cleanup = new Cleanup;
    return *cleanup;
}

void Register(const std::wstring* temp) { TheCleanup().temporaries.push_back(temp); }

void Unregister(const std::wstring* temp) {
    auto& list = TheCleanup().temporaries;
    list.erase(std::remove(list.begin(), list.end(), temp), list.end());
}

// The temporaries are opened with FILE_SHARE_DELETE, so they can be
// deleted while their writer holds them; they vanish when the process ends.
// FALSE: the next handler (in the end the system's) ends the process as the
// event would have.
BOOL WINAPI RemoveTemporariesOnBreak(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            Cleanup& cleanup = TheCleanup();
            const std::lock_guard held(cleanup.lock);
            cleanup.ending = true;
            for (const std::wstring* temp : cleanup.temporaries) DeleteFileW(temp->c_str());
            break;
        }
        default:
            break;
    }
    return FALSE;
}

}  // namespace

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

bool OwnerOnlyDescriptor::Build() {
    sid_ = CurrentUserSid();
    if (sid_.empty()) return false;
    const DWORD acl_size =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid_.data());
    acl_.assign(acl_size, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    return InitializeAcl(acl, acl_size, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, kOwnerRights, sid_.data()) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

SECURITY_ATTRIBUTES* OwnerOnlyDescriptor::Attributes() noexcept {
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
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

UniqueFd::UniqueFd() noexcept : handle_(INVALID_HANDLE_VALUE) {}
UniqueFd::operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
UniqueFd::Native UniqueFd::Release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
bool UniqueFd::Close() noexcept {
    if (!*this) return true;
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
}

namespace {

// The rest of a read once `file` is open and examined (`info`).
void ReadOpened(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info, std::size_t limit, ReadResult& result) {
    // One byte past the limit tells a file of exactly `limit` bytes from a
    // larger one.
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    const std::uint64_t file_size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    std::size_t chunk = file_size > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(file_size + 1, most))
                                      : std::min(kFirstReadChunk, most);
    std::size_t size = 0;
    for (;;) {
        if (size == result.bytes.size()) {
            if (size >= most) break;
            // Growth copies into a new buffer; the old one is wiped by the
            // allocator as it is released.
            result.bytes.resize(std::min(size + chunk, most));
            chunk = std::min(2 * chunk, most);
        }
        const DWORD want = static_cast<DWORD>(std::min(result.bytes.size() - size, kMostPerCall));
        DWORD got = 0;
        if (!::ReadFile(file, result.bytes.data() + size, want, &got, nullptr)) {
            result.bytes.resize(size);
            result.error = FailCode(GetLastError(), kReading);
            return;
        }
        if (got == 0) break;
        size += got;
    }
    if (size > limit) {
        result.bytes.resize(limit);
        result.error = Fail(Reason::LimitExceeded, "more than " + std::to_string(limit) + " bytes");
        return;
    }
    result.bytes.resize(size);
    if (size == 0) result.error = Fail(Reason::EmptyFile);
}

// The same file, unchanged: its identity, size and time of last write.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
           a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime;
}

// What the name `path` holds now, never through a link.
bool InfoAt(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const UniqueFd object(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return object && GetFileInformationByHandle(object.get(), &info);
}

struct SecurityFree {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

}  // namespace

ReadResult ReadFile(std::string_view name, std::size_t limit) {
    ReadResult result;
    if (!IsUsableName(name)) {
        result.error = Fail(Reason::NotFound, "no file name");
        return result;
    }
    const std::optional<std::wstring> wide = WideName(name);
    if (!wide) {
        result.error = Fail(Reason::NotFound, "no valid UTF-8 name");
        return result;
    }
    const UniqueFd file(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            result.opened = true;
            result.error = Fail(Reason::IsDirectory);
            return result;
        }
        result.error = FailCode(error, kReading);
        return result;
    }
    result.opened = true;
    // A console, a serial line or a pipe may never end or may wait for a
    // writer; only files on a disk are read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.error = Fail(Reason::NotRegularFile, kNotRegular);
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        result.error = FailCode(GetLastError(), kReading);
        return result;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.error = Fail(Reason::IsDirectory);
        return result;
    }

    ReadOpened(file.get(), info, limit, result);
    return result;
}

namespace system {

struct Place {
    std::wstring folder;  // the folder part, with its separator; empty for a bare name
    std::wstring path;    // the target
};

struct Temporary {
    UniqueFd file;
    std::wstring path;  // empty once it is the target

    ~Temporary() {
        Cleanup& cleanup = TheCleanup();
        const std::lock_guard held(cleanup.lock);
        file.Close();  // deletes it while it is still marked
        if (!path.empty()) DeleteFileW(path.c_str());
        Unregister(&path);
        path.clear();
    }
};

struct Original {
    UniqueFd file;  // the file read, locked
    BY_HANDLE_FILE_INFORMATION info{};
    std::vector<std::uint8_t> security;  // owner, group, access list (self-relative)
    bool owner_only = false;             // the new file keeps its owner-only list
};

void PlaceDeleter::operator()(Place* place) const noexcept { delete place; }
void TemporaryDeleter::operator()(Temporary* temporary) const noexcept { delete temporary; }
void OriginalDeleter::operator()(Original* original) const noexcept { delete original; }

SignalsHeld::SignalsHeld() noexcept : saved_{} {}
SignalsHeld::~SignalsHeld() = default;

Result<PlacePtr> Locate(std::string_view target) {
    Result<PathParts> split = Split(target);
    if (!split) return std::move(split).error();
    if (Outcome folder = CheckFolder(split.value()); !folder) return std::move(folder).error();
    PlacePtr place(new Place{std::move(split.value().folder), std::move(split.value().path)});
    return place;
}

Outcome Examine(const Place& place, Replace policy, bool& exists) {
    return CheckAt(place.path, policy, exists);
}

void UseUnnamedTemporaries(bool /*use: Windows has no unnamed files*/) noexcept {}

namespace {

bool MarkForDeletion(HANDLE file, bool on) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The old file's owner, group and access list on the new one. Another owner
// than the process's user takes a privilege (restore): without it the
// replacement is refused.
Outcome KeepOwnership(HANDLE file, const std::vector<std::uint8_t>& security, bool owner_only) {
    auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<std::uint8_t*>(security.data()));
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(descriptor, &group, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        return FailCode(GetLastError(), kWriting);
    }
    PSID mine_owner = nullptr;
    PSID mine_group = nullptr;
    PSECURITY_DESCRIPTOR mine = nullptr;
    if (const DWORD error =
            GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                            &mine_owner, &mine_group, nullptr, nullptr, &mine);
        error != ERROR_SUCCESS) {
        return FailCode(error, kWriting);
    }
    const std::unique_ptr<void, SecurityFree> mine_owned(mine);
    SECURITY_INFORMATION which = 0;
    if (owner != nullptr && (mine_owner == nullptr || !EqualSid(owner, mine_owner)))
        which |= OWNER_SECURITY_INFORMATION;
    if (group != nullptr && (mine_group == nullptr || !EqualSid(group, mine_group)))
        which |= GROUP_SECURITY_INFORMATION;
    if (present && !owner_only) {
        which |= DACL_SECURITY_INFORMATION |
                 ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    }
    const DWORD error = SetSecurityInfo(file, SE_FILE_OBJECT, which, owner, group, dacl, nullptr);
    if (error != ERROR_SUCCESS) {
        return MakeError(
            error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_OWNER || error == ERROR_PRIVILEGE_NOT_HELD
                ? Reason::PermissionDenied
                : ReasonOf(error),
            "cannot give the new file the owner, group and access list of the old one: " + ErrorText(error));
    }
    return {};
}

}  // namespace

Result<TemporaryPtr> CreateTemporary(const Place& place, FileMode mode) {
    OwnerOnlyDescriptor owner_only;
    if (mode == FileMode::Private && !owner_only.Build()) {
        return FailCode(GetLastError(), "cannot read the user's identity for an owner-only file");
    }
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::wstring> temp = RandomName(place.folder, kTempSuffix);
        if (!temp) return Fail(Reason::Io, std::string(kCreating) + ": no random name");
        Cleanup& cleanup = TheCleanup();
        const std::lock_guard held(cleanup.lock);
        if (cleanup.ending) return Fail(Reason::Io, std::string(kCreating) + ": the program is ending");
        // CREATE_NEW: made here and now, never an existing file or a link.
        // Deletion is shared for the console's break handler. A private
        // file's owner may also set its owner and access list (a rewrite
        // gives it those of the file it replaces).
        const DWORD access =
            GENERIC_WRITE | DELETE | (mode == FileMode::Private ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0);
        UniqueFd file(CreateFileW(temp->c_str(), access, FILE_SHARE_DELETE,
                                  mode == FileMode::Private ? owner_only.Attributes() : nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return FailCode(error, kCreating);
        }
        // Deleted when its handle closes, however the process ends, until it
        // is put in place. Where the mark is refused, the console handler
        // and the destructor still remove it.
        MarkForDeletion(file.get(), true);
        TemporaryPtr temporary(new Temporary);
        temporary->file = std::move(file);
        temporary->path = *temp;
        Register(&temporary->path);
        return temporary;
    }
    return Fail(Reason::Exists, std::string(kCreating) + ": no free name for a temporary file");
}

Outcome WriteTemporary(Temporary& temporary, std::span<const std::uint8_t> bytes) {
    return WriteAll(temporary.file.get(), bytes);
}

void StartWriteback(Temporary& /*temporary: FlushFileBuffers does it all*/) noexcept {}

Outcome SetFinalMode(Temporary& temporary, FileMode /*mode: given at the creation*/, const Original* keep) {
    if (keep != nullptr) return KeepOwnership(temporary.file.get(), keep->security, keep->owner_only);
    return {};
}

Outcome SyncTemporary(Temporary& temporary) {
    if (!FlushFileBuffers(temporary.file.get())) return FailCode(GetLastError(), kWriting);
    return {};
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at the
// target: no window in which a file that appeared meanwhile is overwritten.
Outcome PutTemporary(const Place& place, Temporary& temporary, Replace policy) {
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (policy == Replace::MayReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    Cleanup& cleanup = TheCleanup();
    const std::lock_guard held(cleanup.lock);
    if (!MarkForDeletion(temporary.file.get(), false)) {
        // A file marked and never unmarked would vanish at the close below.
        if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_NOT_SUPPORTED)
            return FailCode(GetLastError(), kPlacing);
    }
    if (!temporary.file.Close()) return FailCode(GetLastError(), kWriting);
    if (!MoveFileExW(temporary.path.c_str(), place.path.c_str(), flags))
        return FailCode(GetLastError(), kPlacing);
    Unregister(&temporary.path);
    temporary.path.clear();
    return {};
}

Outcome LinkAside(const Place& place, std::string& aside) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::optional<std::wstring> backup = RandomName(place.folder, kBackupSuffix);
        if (!backup) {
            error = ERROR_GEN_FAILURE;
            break;
        }
        if (CreateHardLinkW(backup->c_str(), place.path.c_str(), nullptr)) {
            aside = Utf8FromWide(*backup);
            return {};
        }
        if ((error = GetLastError()) != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    return MakeError(ReasonOf(error), ErrorText(error));
}

bool PutBack(const Place& place, const std::string& aside) {
    const std::optional<std::wstring> wide = WideName(aside);
    return wide &&
           MoveFileExW(wide->c_str(), place.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

Outcome RenameAside(const Place& place, const std::string& aside, std::string_view suffix) {
    const std::optional<std::wstring> wide = WideName(aside);
    const std::optional<std::wstring> wide_suffix = WideName(suffix);
    if (!wide || !wide_suffix) return Fail(Reason::InvalidArgument, "no valid name");
    const std::wstring name = place.path + *wide_suffix;
    if (!MoveFileExW(wide->c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        return MakeError(ReasonOf(error), ErrorText(error));
    }
    return {};
}

void RemoveAside(const Place& /*place*/, const std::string& aside) noexcept {
    if (const std::optional<std::wstring> wide = WideName(aside)) DeleteFileW(wide->c_str());
}

bool RemoveTarget(const Place& place) noexcept { return DeleteFileW(place.path.c_str()) != 0; }

std::string AsideName(const Place& /*place*/, const std::string& aside) { return aside; }

// MOVEFILE_WRITE_THROUGH has put each move on the disk: there is no folder
// to sync on Windows.
Outcome SyncFolders(std::span<const Place* const> /*places*/, std::size_t& /*which*/) { return {}; }

Result<OriginalPtr> OpenOriginal(const Place& place, std::size_t limit, const RewriteRules& rules,
                                 SecureBytes* content) {
    OriginalPtr original(new Original);
    original->owner_only = rules.owner_only;
    original->file = UniqueFd(CreateFileW(place.path.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!original->file) return FailCode(GetLastError(), kReading);
    const HANDLE file = original->file.get();
    if (GetFileType(file) != FILE_TYPE_DISK) return Fail(Reason::NotRegularFile, kNotRegular);
    // The lock is on a byte past any end the file can have: it stops a
    // second rewrite, never a reader.
    OVERLAPPED past_end{};
    past_end.Offset = 0xFFFFFFFE;
    past_end.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past_end)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return Fail(Reason::Changed, "another program is changing it now");
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) return FailCode(error, kReading);
    }
    BY_HANDLE_FILE_INFORMATION named{};
    if (!GetFileInformationByHandle(file, &original->info) || !InfoAt(place.path, named)) {
        return FailCode(GetLastError(), kReading);
    }
    if ((original->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Fail(Reason::IsSymlink, kNotFollowed);
    if ((original->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(Reason::IsDirectory);
    if (!SameFile(named, original->info)) return Fail(Reason::Changed, "replaced while it was being opened");
    if (original->info.nNumberOfLinks > 1 && !rules.break_hard_links) {
        return Fail(Reason::HardLinked, std::to_string(original->info.nNumberOfLinks) +
                                            " names: replacing it would leave the others the old content");
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got =
        GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
        return MakeError(
            Reason::PermissionDenied,
            "cannot read its owner, group and access list, which the new file must keep: " + ErrorText(got));
    }
    const std::unique_ptr<void, SecurityFree> owned(descriptor);
    const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
    original->security.assign(bytes, bytes + GetSecurityDescriptorLength(descriptor));

    if (content == nullptr) return original;
    ReadResult read;
    ReadOpened(file, original->info, limit, read);
    if (read.error) return std::move(*read.error);
    *content = std::move(read.bytes);
    return original;
}

Result<std::size_t> ReadOriginal(Original& original, std::span<std::uint8_t> into) {
    // One call reads at most what a DWORD counts.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(original.file.get(), into.data(), want, &got, nullptr)) {
        return FailCode(GetLastError(), kReading);
    }
    return static_cast<std::size_t>(got);
}

Outcome StillAsRead(const Place& place, const Original& original) {
    BY_HANDLE_FILE_INFORMATION now{};
    if (!InfoAt(place.path, now)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Fail(Reason::Changed, "removed since it was read; nothing was written");
        return FailCode(error, kPlacing);
    }
    if (!SameFile(now, original.info)) {
        return Fail(Reason::Changed,
                    "another file was put in its place, or it was written to, since it was read; nothing was "
                    "written");
    }
    return {};
}

void LetGo(Original& original) noexcept { original.file.Close(); }

}  // namespace system

void InstallSignalCleanup() {
    // Windows has no SIGTERM or SIGHUP for a console program; the console's
    // events (Ctrl+C, Ctrl+Break, its window closed, log off, shut down) are
    // what end one, and they arrive on a thread of their own.
    SetConsoleCtrlHandler(RemoveTemporariesOnBreak, TRUE);
}

Outcome WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) {
        return Fail(Reason::Io, std::string(kWriting) + ": there is no standard output");
    }
    return WriteAll(out, bytes);
}

bool StandardOutputIsTerminal() noexcept {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace varnel::platform
