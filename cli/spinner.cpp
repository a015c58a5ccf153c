#include "cli/spinner.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace varnel::cli {

namespace {

using namespace std::chrono_literals;

// Nothing is shown for operations shorter than this.
constexpr auto kFirstShow = 200ms;
constexpr auto kFrameInterval = 100ms;
constexpr char kFrames[] = {'|', '/', '-', '\\'};

void Show(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Waits `interval` or until stop is requested; true when stop was requested.
bool WaitForStop(std::stop_token& stop, std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, interval, [] { return false; });
    return stop.stop_requested();
}

void Turn(std::stop_token stop, const std::string& label) {
    if (WaitForStop(stop, kFirstShow)) {
        return;
    }
    // "\r<label> <frame>": the frame is the last character, replaced in place.
    std::string line = "\r" + label + "  ";
    std::size_t frame = 0;
    do {
        line.back() = kFrames[frame % sizeof kFrames];
        Show(line);
        ++frame;
    } while (!WaitForStop(stop, kFrameInterval));
    std::string blank(label.size() + 3, ' ');
    blank.front() = blank.back() = '\r';
    Show(blank);
}

}  // namespace

Spinner::Spinner(std::string label) : label_(std::move(label)) {
    if (::isatty(STDERR_FILENO) == 1) {
        worker_ = std::jthread([this](std::stop_token stop) { Turn(std::move(stop), label_); });
    }
}

Spinner::~Spinner() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

}  // namespace varnel::cli
