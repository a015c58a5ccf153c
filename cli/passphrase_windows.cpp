// Pass phrases on Windows: the same sources as elsewhere (a file, the
// environment, a prompt), through Win32 handles and the console. The prompt
// switches the console's echo off while the line is typed and restores the
// console's mode on every way out.
#include <cstdlib>
#include <cstring>

#include "cli/passphrase.hpp"
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <varnel/files.hpp>

namespace varnel::cli {

namespace {

// A handle the pass phrase file opened, closed when it goes.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) noexcept : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (*this) CloseHandle(handle_);
    }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

enum class LineResult { Line, End, TooLong, Error };

// Reads up to the first LF one byte at a time, so nothing beyond the line is
// taken and no library buffer holds the secret. The line end (LF, and a CR
// before it) is not kept.
template <class ReadByte>
LineResult ReadSecretLine(ReadByte read_byte, SecureString& line) {
    line.clear();
    line.reserve(kMaxPassphraseLength + 1);  // no reallocation: no stray copies
    bool any = false;
    for (;;) {
        char c = 0;
        const int n = read_byte(c);
        if (n < 0) return LineResult::Error;
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() == kMaxPassphraseLength) {
            SecureWipe(&c, sizeof c);
            return LineResult::TooLong;
        }
        line.push_back(c);
        SecureWipe(&c, sizeof c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.back() = '\0';
        line.pop_back();
    }
    return any ? LineResult::Line : LineResult::End;
}

// The console's input mode while echo is off; restored when the prompt ends
// and on Ctrl+C.
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

BOOL WINAPI RestoreOnBreak(DWORD) {
    if (g_console != INVALID_HANDLE_VALUE) SetConsoleMode(g_console, g_saved_mode);
    return FALSE;  // the default handler ends the process
}

class EchoOff {
public:
    explicit EchoOff(HANDLE console) {
        if (!GetConsoleMode(console, &g_saved_mode)) return;
        g_console = console;
        SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
        SetConsoleMode(console, (g_saved_mode | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        SetConsoleMode(g_console, g_saved_mode);
        SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
        g_console = INVALID_HANDLE_VALUE;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

void WriteConsoleText(HANDLE console, std::string_view text) {
    const auto wide = WideFromUtf8(text);
    if (!wide) return;
    DWORD written = 0;
    WriteConsoleW(console, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
}

std::string ErrorOf(const std::string& path, DWORD code = GetLastError()) {
    return path + ": " + SystemErrorText(code);
}

}  // namespace

std::optional<SecureString> TakeEnvironmentPassphrase(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(value);
    std::optional<SecureString> result;
    if (length > 0) result.emplace(value, length);
    SecureWipe(value, length);
    _putenv_s(name, "");  // an empty value removes the variable
    return result;
}

bool ReadPassphraseFile(const std::string& path, std::optional<SecureString>& result, std::string& error) {
    const auto wide = WideFromUtf8(path);
    if (!wide) {
        error = path + ": not a valid file name";
        return false;
    }
    // Others may read it meanwhile, not change it.
    const OwnedHandle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = ErrorOf(path);
        return false;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        error = path + ": not a file on a disk";
        return false;
    }
    SecureString line;
    const auto read_byte = [&file](char& c) -> int {
        DWORD read = 0;
        if (!ReadFile(file.get(), &c, 1, &read, nullptr)) return -1;
        return static_cast<int>(read);
    };
    switch (ReadSecretLine(read_byte, line)) {
        case LineResult::Error:
            error = ErrorOf(path);
            return false;
        case LineResult::TooLong:
            error =
                path + ": the pass phrase is longer than " + std::to_string(kMaxPassphraseLength) + " bytes";
            return false;
        case LineResult::End:
        case LineResult::Line:
            break;
    }
    result.reset();
    if (!line.empty()) result.emplace(std::move(line));
    return true;
}

bool ChoosePassphrase(const std::string& file, const std::optional<SecureString>& from_env,
                      std::optional<SecureString>& result, std::string& error) {
    if (!file.empty()) return ReadPassphraseFile(file, result, error);
    result = from_env;
    return true;
}

bool CanPrompt() noexcept {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<SecureString> PromptPassphrase(std::string_view prompt) {
    auto line = PromptLine(prompt);
    if (!line || line->empty()) return std::nullopt;
    return line;
}

std::optional<SecureString> PromptLine(std::string_view prompt) {
    if (!CanPrompt()) return std::nullopt;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    SecureString line;
    LineResult read_result = LineResult::End;
    {
        const EchoOff quiet(in);  // before the prompt: nothing typed after it is echoed
        WriteConsoleText(out, prompt);
        // One UTF-16 unit at a time, each passed on as its UTF-8 bytes.
        wchar_t pending_high = 0;
        SecureString utf8;
        std::size_t next = 0;
        const auto read_byte = [&](char& c) -> int {
            while (next == utf8.size()) {
                utf8.clear();
                next = 0;
                wchar_t unit[2] = {};
                DWORD read = 0;
                if (!ReadConsoleW(in, &unit[0], 1, &read, nullptr)) return -1;
                if (read == 0) return 0;
                if (unit[0] >= 0xD800 && unit[0] < 0xDC00) {
                    pending_high = unit[0];
                    continue;
                }
                int count = 1;
                if (pending_high != 0) {
                    unit[1] = unit[0];
                    unit[0] = pending_high;
                    pending_high = 0;
                    count = 2;
                }
                char bytes[4] = {};
                const int n =
                    WideCharToMultiByte(CP_UTF8, 0, unit, count, bytes, sizeof bytes, nullptr, nullptr);
                utf8.assign(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
                SecureWipe(bytes, sizeof bytes);
                SecureWipe(unit, sizeof unit);
            }
            c = utf8[next++];
            return 1;
        };
        read_result = ReadSecretLine(read_byte, line);
    }
    WriteConsoleText(out, "\n");  // the user's Enter was not echoed
    if (read_result != LineResult::Line) return std::nullopt;
    return line;
}

}  // namespace varnel::cli
