// A real ssh-agent for a test, on a socket of its own in a scratch folder,
// stopped when the test ends; the agent tests and the signature tests that
// sign through it share it.
#pragma once

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace varnel::cli_test {

class Agent {
public:
    explicit Agent(Environment extra = {}) {
        socket_ = (dir_ / "agent.sock").string();
        Environment env = std::move(extra);
        const RunResult started = RunTool({"ssh-agent", "-a", socket_}, Env(env));
        std::smatch match;
        if (std::regex_search(started.out, match, std::regex("SSH_AGENT_PID=([0-9]+)")))
            pid_ = std::stoi(match[1]);
    }
    ~Agent() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool running() const { return pid_ > 0; }
    const TempDir& dir() const { return dir_; }
    Environment env(Environment more = {}) const {
        more["SSH_AUTH_SOCK"] = socket_;
        return more;
    }
    RunResult Varnel(std::vector<std::string> args, Environment more = {}) const {
        args.insert(args.begin(), "agent");
        return cli_test::Varnel(args, Env(env(std::move(more))));
    }
    RunResult SshAdd(std::vector<std::string> args, Environment more = {}) const {
        args.insert(args.begin(), "ssh-add");
        return RunTool(args, Env(env(std::move(more))));
    }

private:
    TempDir dir_;
    std::string socket_;
    int pid_ = -1;
};

#define START_AGENT(name, ...) \
    Agent name{__VA_ARGS__};   \
    if (!name.running()) GTEST_SKIP() << "ssh-agent could not be started"

}  // namespace varnel::cli_test
