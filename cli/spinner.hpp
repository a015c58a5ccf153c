// A sign of life on the terminal while a slow operation runs: a turning bar
// after a short delay, on standard error, and only when that is a terminal.
#pragma once

#include <string>
#include <thread>

namespace varnel::cli {

class Spinner {
public:
    explicit Spinner(std::string label);
    ~Spinner();  // stops the bar and clears its line
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    std::string label_;
    std::jthread worker_;
};

}  // namespace varnel::cli
