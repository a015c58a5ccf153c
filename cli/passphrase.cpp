#include "cli/passphrase.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace varnel::cli {

namespace {

enum class LineResult { Line, End, TooLong, Error };

// A descriptor the prompt or the pass phrase file opened, closed when it
// goes; -1 when the open failed.
class OpenedFd {
public:
    explicit OpenedFd(int fd) noexcept : fd_(fd) {}
    OpenedFd(const OpenedFd&) = delete;
    OpenedFd& operator=(const OpenedFd&) = delete;
    ~OpenedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads up to the first LF, one byte at a time so that nothing beyond the
// line is taken from a terminal or a pipe and no library buffer ever holds
// the secret. The line end (LF, and a CR before it) is not kept.
LineResult ReadSecretLine(int fd, SecureString& line) {
    line.clear();
    line.reserve(kMaxPassphraseLength + 1);  // no reallocation: no stray copies
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return LineResult::Error;
        }
        if (n == 0) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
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

// The terminal's settings while echo is off, restored on every way out,
// a signal included.
struct termios g_saved_termios;
volatile sig_atomic_t g_echo_off_fd = -1;

void RestoreEcho() noexcept {
    const int fd = g_echo_off_fd;
    if (fd >= 0) {
        ::tcsetattr(fd, TCSAFLUSH, &g_saved_termios);
        g_echo_off_fd = -1;
    }
}

constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

void OnSignalWhileEchoOff(int signo) {
    RestoreEcho();
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &g_saved_termios) != 0) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = OnSignalWhileEchoOff;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &action, &saved_actions_[i]);
        }
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        g_echo_off_fd = fd;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            g_echo_off_fd = -1;
        }
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) {
            return;
        }
        RestoreEcho();
        for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &saved_actions_[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    struct sigaction saved_actions_[std::size(kRestoredSignals)]{};
};

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<SecureString> TakeEnvironmentPassphrase(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::size_t length = std::strlen(value);
    std::optional<SecureString> result;
    if (length > 0) {
        result.emplace(value, length);
    }
    SecureWipe(value, length);
    ::unsetenv(name);
    return result;
}

bool ReadPassphraseFile(const std::string& path, std::optional<SecureString>& result, std::string& error) {
    const OpenedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    SecureString line;
    switch (ReadSecretLine(fd.get(), line)) {
        case LineResult::Error:
            error = path + ": " + std::strerror(errno);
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
    if (!line.empty()) {
        result.emplace(std::move(line));
    }
    return true;
}

bool ChoosePassphrase(const std::string& file, const std::optional<SecureString>& from_env,
                      std::optional<SecureString>& result, std::string& error) {
    if (!file.empty()) {
        return ReadPassphraseFile(file, result, error);
    }
    result = from_env;
    return true;
}

bool CanPrompt() noexcept { return ::isatty(STDIN_FILENO) == 1; }

std::optional<SecureString> PromptPassphrase(std::string_view prompt) {
    auto line = PromptLine(prompt);
    if (!line || line->empty()) return std::nullopt;
    return line;
}

std::optional<SecureString> PromptLine(std::string_view prompt) {
    if (!CanPrompt()) {
        return std::nullopt;
    }
    // The controlling terminal when there is one, else the terminal on
    // standard input with the prompt on standard error.
    const OpenedFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    const int in = tty.get() >= 0 ? tty.get() : STDIN_FILENO;
    const int out = tty.get() >= 0 ? tty.get() : STDERR_FILENO;

    SecureString line;
    LineResult read_result = LineResult::End;
    {
        const EchoOff quiet(in);  // before the prompt: nothing typed after it is echoed
        WriteAll(out, prompt);
        read_result = ReadSecretLine(in, line);
    }
    WriteAll(out, "\n");  // the user's Enter was not echoed
    if (read_result != LineResult::Line) {
        return std::nullopt;
    }
    return line;
}

}  // namespace varnel::cli
