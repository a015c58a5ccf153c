#include "cli/windows_support.hpp"

#include "platform/file_windows.hpp"  // windows.h first: shellapi.h needs it

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
#include <memory>

#include <openssl/rand.h>

namespace varnel::cli {
namespace {

// Random bytes in a temporary folder's name, and names tried.
constexpr std::size_t kFolderNameRandom = 8;
constexpr int kFolderNameAttempts = 16;

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

}  // namespace

std::vector<std::string> Utf8Arguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(platform::Utf8FromWide(wide.get()[i]));
    return arguments;
}

void UseBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::optional<std::string> CreatePrivateTemporaryFolder() {
    std::array<wchar_t, MAX_PATH + 1> base{};
    const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
    if (length == 0 || length >= base.size()) return std::nullopt;
    platform::OwnerOnlyDescriptor ownerOnly;
    if (!ownerOnly.Build()) return std::nullopt;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
        std::array<unsigned char, kFolderNameRandom> random{};
        if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
        std::wstring name(base.data(), length);
        name += L"varnel.";
        for (const unsigned char b : random) {
            name += kHex[b >> 4];
            name += kHex[b & 0x0F];
        }
        if (CreateDirectoryW(name.c_str(), ownerOnly.Attributes())) return platform::Utf8FromWide(name);
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

void RemoveFolder(const std::string& name) {
    if (const auto wide = platform::WideName(name)) RemoveDirectoryW(wide->c_str());
}

bool TakeFileContent(const std::string& name, std::string& content) {
    content.clear();
    const platform::ReadResult result =
        platform::ReadNamedFile(name, [&content](std::span<const std::uint8_t> chunk) {
            content.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        });
    if (const auto wide = platform::WideName(name)) DeleteFileW(wide->c_str());
    return result == platform::ReadResult::Read;
}

}  // namespace varnel::cli
