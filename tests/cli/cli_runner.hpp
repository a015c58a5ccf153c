// Running the varnel program (and the peer tools) from the tests: with
// arguments, an environment, standard input, and optionally on a
// pseudo-terminal.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::cli_test {

struct RunResult {
    int exit_status = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                                      // standard input
    std::map<std::string, std::optional<std::string>> env;  // set, or unset when empty
};

using Environment = std::map<std::string, std::optional<std::string>>;
inline RunOptions Env(Environment env) {
    RunOptions options;
    options.env = std::move(env);
    return options;
}
inline RunOptions Input(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
}

// Runs `argv[0]` (looked up in PATH) with the arguments.
RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs the varnel program.
RunResult Varnel(const std::vector<std::string>& args, const RunOptions& options = {});

// A run on a pseudo-terminal: the program's standard input, output and error
// are the terminal. When `prompt` appears in what it writes, `answer` and
// a line end are typed. `transcript` is all the terminal showed.
struct PtyResult {
    int exit_status = -1;
    bool prompted = false;
    std::string transcript;
};
PtyResult VarnelOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                           const std::string& answer);
// The same, answering each appearance of `prompt` with the next of
// `answers`; `prompts` counts the appearances.
struct PtyRun {
    int exit_status = -1;
    int prompts = 0;
    std::string transcript;
};
PtyRun VarnelAnswering(const std::vector<std::string>& args, const std::string& prompt,
                       const std::vector<std::string>& answers);

// A fresh directory below the test's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Each line of `text` parsed as JSON.
std::vector<nlohmann::json> JsonLines(const std::string& text);

std::filesystem::path FixturesDir();
std::filesystem::path ExamplesDir();

}  // namespace varnel::cli_test
