// An anonymous in-memory file that Load can open by name through
// /proc/self/fd: standard input handed to it as if it were a file. Key text
// in it never touches a disk; it is emptied when released.
#pragma once

#include <optional>
#include <string>

#include "platform/file.hpp"

namespace varnel::cli {

class MemoryFile {
public:
    // A copy of all of standard input, up to `limit` bytes (none beyond it).
    static std::optional<MemoryFile> FromStandardInput(std::size_t limit);

    MemoryFile(MemoryFile&& other) noexcept = default;
    MemoryFile& operator=(MemoryFile&&) = delete;
    MemoryFile(const MemoryFile&) = delete;
    ~MemoryFile();  // empties the file; its descriptor closes after

    std::string Path() const;

private:
    static std::optional<MemoryFile> Create();
    explicit MemoryFile(platform::UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    bool CopyFrom(platform::UniqueFd::Native source, std::size_t limit);
    bool WriteAll(const char* data, std::size_t size) const;

    platform::UniqueFd fd_;
};

}  // namespace varnel::cli
