// The Windows half of InputFile (<varnel/files.hpp>): names in UTF-8 opened
// as UTF-16, disk files and pipes (standard input) read, every other kind
// refused.
#include <varnel/files.hpp>

#include <utility>

#include "platform/file_windows.hpp"

namespace varnel {
namespace {

Error SystemError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return MakeError(Reason::NotFound);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return MakeError(Reason::PermissionDenied);
        default:
            return MakeError(Reason::Io, "system error " + std::to_string(code));
    }
}

// Disk files are read, and a pipe or console as standard input; a
// directory, a device or a console by name is not a key file.
Result<std::optional<std::uint64_t>> CheckKind(HANDLE handle, bool standard_input) {
    const DWORD kind = GetFileType(handle);
    if (kind == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) return std::optional<std::uint64_t>();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return MakeError(Reason::IsDirectory);
        return std::optional<std::uint64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    }
    if (standard_input && (kind == FILE_TYPE_PIPE || kind == FILE_TYPE_CHAR))
        return std::optional<std::uint64_t>();
    return MakeError(Reason::NotRegularFile);
}

HANDLE Native(std::intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Result<InputFile> InputFile::StandardInput() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) return MakeError(Reason::NotFound);
    auto kind = CheckKind(input, true);
    if (!kind) return std::move(kind).error();
    return InputFile(reinterpret_cast<std::intptr_t>(input), false, *kind);
}

Result<InputFile> InputFile::Open(std::string_view name) {
    const auto wide = platform::WideName(name);
    if (!wide || name.empty()) return MakeError(Reason::NotFound);
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is told as one.
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemError(GetLastError());
    InputFile file(reinterpret_cast<std::intptr_t>(handle), true, std::nullopt);
    auto kind = CheckKind(handle, false);
    if (!kind) return std::move(kind).error();
    file.size_ = *kind;
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      owned_(std::exchange(other.owned_, false)),
      size_(other.size_) {}

InputFile::~InputFile() {
    if (owned_ && handle_ != 0) CloseHandle(Native(handle_));
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> room) {
    DWORD read = 0;
    const DWORD wanted = room.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room.size());
    if (ReadFile(Native(handle_), room.data(), wanted, &read, nullptr)) return static_cast<std::size_t>(read);
    const DWORD code = GetLastError();
    // The writer of a pipe closed it: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return SystemError(code);
}

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) { return platform::WideName(utf8); }

std::string Utf8FromWide(std::wstring_view wide) { return platform::Utf8FromWide(wide); }

std::string SystemErrorText(unsigned long code) { return platform::ErrorText(static_cast<DWORD>(code)); }

}  // namespace varnel
