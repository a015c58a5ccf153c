#include "cli_runner.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnel::cli_test {

namespace {

constexpr auto kTerminalTimeout = std::chrono::seconds(120);
constexpr int kPollMillis = 100;

// Writes all of `text` to `fd`; false when a write fails.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int MemoryFd(const std::string& content) {
    const int fd = ::memfd_create("cli-test", MFD_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("memfd_create failed");
    }
    if (!WriteAll(fd, content)) {
        throw std::runtime_error("write to memfd failed");
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string ReadFd(int fd) {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

std::vector<char*> ArgvPointers(std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, before exec.
void ApplyEnvironment(const std::map<std::string, std::optional<std::string>>& env) {
    for (const auto& [name, value] : env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

int ExitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options) {
    const int in = MemoryFd(options.input);
    const int out = MemoryFd("");
    const int err = MemoryFd("");
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = ArgvPointers(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ApplyEnvironment(options.env);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    RunResult result;
    result.exit_status = ExitStatus(pid);
    result.out = ReadFd(out);
    result.err = ReadFd(err);
    ::close(in);
    ::close(out);
    ::close(err);
    return result;
}

RunResult Varnel(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{VARNEL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, options);
}

PtyResult VarnelOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                           const std::string& answer) {
    std::vector<std::string> argv{VARNEL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers = ArgvPointers(argv);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid == 0) {
        ApplyEnvironment({{"VARNEL_PASSPHRASE", std::nullopt}, {"VARNEL_NEW_PASSPHRASE", std::nullopt}});
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    PtyResult result;
    const auto deadline = std::chrono::steady_clock::now() + kTerminalTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, kPollMillis) <= 0) {
            continue;
        }
        char chunk[1024];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            break;  // EIO: the program closed the terminal
        }
        result.transcript.append(chunk, static_cast<std::size_t>(n));
        if (!result.prompted && !prompt.empty() && result.transcript.find(prompt) != std::string::npos) {
            // An answer that does not reach the program would leave it
            // waiting until the deadline: stop it and say why.
            if (!WriteAll(master, answer + "\n")) {
                ::kill(pid, SIGKILL);
                ExitStatus(pid);
                ::close(master);
                throw std::runtime_error("writing the answer to the terminal failed");
            }
            result.prompted = true;
        }
    }
    result.exit_status = ExitStatus(pid);
    ::close(master);
    return result;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(VARNEL_TEST_TMPDIR) /
            ("cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        objects.push_back(nlohmann::json::parse(line));
    }
    return objects;
}

std::filesystem::path FixturesDir() { return VARNEL_FIXTURES_DIR; }
std::filesystem::path ExamplesDir() { return VARNEL_EXAMPLES_DIR; }

}  // namespace varnel::cli_test
