// The Windows half of cli/input_file.hpp: names in UTF-8 opened as UTF-16,
// disk files and pipes (standard input) read, every other kind refused.
#include "cli/input_file.hpp"

#include <utility>

#include "platform/file_windows.hpp"

namespace varnel::cli {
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
Outcome CheckKind(HANDLE handle, bool standard_input) {
    const DWORD kind = GetFileType(handle);
    if (kind == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return MakeError(Reason::IsDirectory);
        return {};
    }
    if (standard_input && (kind == FILE_TYPE_PIPE || kind == FILE_TYPE_CHAR)) return {};
    return MakeError(Reason::NotRegularFile);
}

}  // namespace

Result<InputFile> InputFile::Open(const std::string& name) {
    if (name == kStandardInputName) {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (input == INVALID_HANDLE_VALUE || input == nullptr) return MakeError(Reason::NotFound);
        if (auto kind = CheckKind(input, true); !kind) return std::move(kind).error();
        return InputFile(input, false);
    }
    const auto wide = platform::WideName(name);
    if (!wide || name.empty()) return MakeError(Reason::NotFound);
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is told as one.
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemError(GetLastError());
    InputFile file(handle, true);
    if (auto kind = CheckKind(handle, false); !kind) return std::move(kind).error();
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

InputFile::~InputFile() {
    if (owned_ && fd_ != nullptr) CloseHandle(fd_);
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> room) {
    DWORD read = 0;
    const DWORD wanted = room.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room.size());
    if (ReadFile(fd_, room.data(), wanted, &read, nullptr)) return static_cast<std::size_t>(read);
    const DWORD code = GetLastError();
    // The writer of a pipe closed it: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return SystemError(code);
}

}  // namespace varnel::cli
