// Opening the file a command is to read, with the system's reasons when it
// cannot be read: the one place the command line checks an input file, so
// that it can move onto the library's file seam (platform/file.hpp) alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <varnel/result.hpp>

#include "platform/file.hpp"

namespace varnel::cli {

inline constexpr char kStandardInputName[] = "-";

class InputFile {
public:
    // FILE, or standard input for "-". NotFound, IsDirectory,
    // PermissionDenied, NotRegularFile (a FIFO without a writer, a device
    // that is no terminal), Io (detail: the system's words).
    static Result<InputFile> Open(const std::string& name);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();

    // Up to `room.size()` bytes; 0 at the end. Io (detail: the system's
    // words) when the system refuses the read.
    Result<std::size_t> Read(std::span<std::uint8_t> room);

private:
    // A descriptor, or a HANDLE on Windows (cli/input_file_windows.cpp).
    using Native = platform::UniqueFd::Native;
    InputFile(Native fd, bool owned) noexcept : fd_(fd), owned_(owned) {}
    Native fd_;
    bool owned_;
};

}  // namespace varnel::cli
