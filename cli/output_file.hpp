// Files the program writes, all through the library's one atomic writer
// (platform/file.hpp): a reader never sees half a key, a failure or a signal
// leaves nothing behind, a symbolic link at the destination is never
// written through, and an existing file is replaced only when asked.
// "-" names standard output; a private key is not written to a terminal.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <varnel/files.hpp>

namespace varnel::cli {

inline constexpr std::string_view kStandardOutputName = "-";

bool IsStandardOutput(const std::string& path) noexcept;

// A message and false when `path` cannot take the output: something exists
// there and may not be replaced, it is a link, a folder or a device, its
// folder is missing; or it is standard output, a terminal, and the text is a
// private key. Checked before slow work; the write checks again.
bool CheckWritable(const std::string& path, FilePermissions mode, bool replace);

// Writes `text` to `path`, or to standard output when `path` is empty or
// "-". False, with a message on standard error, on failure.
bool Deliver(const std::string& path, std::string_view text, FilePermissions mode, bool replace);

struct Output {
    std::string path;
    std::string_view text;
    FilePermissions mode;
};

// Several files as one: none is replaced unless all can be. Named files only.
bool DeliverAll(std::initializer_list<Output> outputs, bool replace);

}  // namespace varnel::cli
