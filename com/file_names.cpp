#include "com/file_names.hpp"

#include "com/convert.hpp"
#include "com/win.hpp"

namespace varnel::com {
namespace {

#ifdef __WINE__
std::string HostPath(const std::string& name) {
    if (name.empty()) return name;
    const std::u16string wide = WideFromAnsiText(name);
    if (wide.empty()) return name;
    char* host = wine_get_unix_file_name(reinterpret_cast<LPCWSTR>(wide.c_str()));
    if (host == nullptr) return name;
    std::string path(host);
    HeapFree(GetProcessHeap(), 0, host);
    return path;
}

bool IsExistingFile(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
#else
std::string HostPath(const std::string& name) { return name; }
bool IsExistingFile(const std::string&) { return false; }
#endif

}  // namespace

std::string HostNameOfExistingFile(const std::string& name) {
    return IsExistingFile(name) ? HostPath(name) : name;
}

std::string HostNameOfNewFile(const std::string& name) {
#ifdef __WINE__
    // A name that does not translate (its folder is missing) names no file
    // that could be created; the host's C library must not create one under
    // the untranslated text in the current folder instead.
    const std::string path = HostPath(name);
    return path == name ? std::string() : path;
#else
    return name;
#endif
}

}  // namespace varnel::com
