#include "com/file_names.hpp"

#include <string_view>

#include "com/convert.hpp"

namespace varnel::com {
namespace {

// The BSTR's characters up to its first NUL.
std::u16string_view WideUpToNul(BSTR name) {
    if (name == nullptr) return {};
    const std::u16string_view text(reinterpret_cast<const char16_t*>(name), SysStringLen(name));
    return text.substr(0, text.find(u'\0'));
}

std::string AnsiName(BSTR name) { return std::string(UpToNul(AnsiFromBstr(name))); }

bool IsExistingFile(std::u16string_view wide) {
    if (wide.empty()) return false;
    const std::u16string terminated(wide);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(terminated.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

#ifdef __WINE__
// The host's path of a Windows name; the name unchanged when it does not
// translate.
std::string HostPath(std::u16string_view wide, const std::string& fallback) {
    if (wide.empty()) return fallback;
    const std::u16string terminated(wide);
    char* host = wine_get_unix_file_name(reinterpret_cast<LPCWSTR>(terminated.c_str()));
    if (host == nullptr) return fallback;
    std::string path(host);
    HeapFree(GetProcessHeap(), 0, host);
    return path;
}
#else
// UTF-8, the names the Windows build of the core takes; empty when the
// name holds unpaired surrogate halves.
std::string Utf8Name(std::u16string_view wide) {
    if (wide.empty()) return {};
    const auto* data = reinterpret_cast<LPCWSTR>(wide.data());
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, data, size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, data, size, utf8.data(), length, nullptr,
                            nullptr) != length)
        return {};
    return utf8;
}
#endif

}  // namespace

std::string NameOfExistingFileOrText(BSTR name) {
    const std::u16string_view wide = WideUpToNul(name);
    if (!IsExistingFile(wide)) return AnsiName(name);
#ifdef __WINE__
    return HostPath(wide, AnsiName(name));
#else
    return Utf8Name(wide);
#endif
}

std::string NameOfNewFile(BSTR name) {
    const std::u16string_view wide = WideUpToNul(name);
#ifdef __WINE__
    // A name that does not translate (its folder is missing) names no file
    // that could be created; the host's C library must not create one under
    // the untranslated text in the current folder instead.
    const std::string ansi = AnsiName(name);
    const std::string path = HostPath(wide, ansi);
    return path == ansi ? std::string() : path;
#else
    return Utf8Name(wide);
#endif
}

}  // namespace varnel::com
