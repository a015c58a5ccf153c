// What the Windows half of platform/file.hpp also lends the program's own
// Windows halves (its arguments, the pass phrase prompt, the copy of
// standard input): names between UTF-8 and UTF-16, the owner-only access
// list, and the system's words for an error. Windows builds only.
//
// The library and the program take file names as UTF-8 on Windows; they are
// converted here, never through the ANSI code page, so every name the
// system can hold can be read and written.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// The UTF-16 form of a UTF-8 name; none when it is empty, holds a NUL or is
// no valid UTF-8.
std::optional<std::wstring> WideName(std::string_view utf8);
// UTF-8 from UTF-16; the empty text when the input holds unpaired halves.
std::string Utf8FromWide(std::wstring_view wide);

// A security descriptor whose access list lets the current user alone in
// (every right on the object but running it), protected from the entries
// its folder hands down: the Windows form of mode 0600 (0700 for a folder).
class OwnerOnlyDescriptor {
public:
    // False when the user's identity cannot be read from the process token.
    bool Build();
    // For CreateFileW or CreateDirectoryW; valid while this object lives.
    SECURITY_ATTRIBUTES* Attributes() noexcept;

private:
    std::vector<std::uint8_t> sid_;
    std::vector<std::uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// The message of a Win32 error code, in UTF-8, without the line end.
std::string ErrorText(DWORD code);

}  // namespace varnel::platform
