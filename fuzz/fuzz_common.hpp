// Shared by the libFuzzer harnesses: the input as Load hands it to a reader,
// and the pass phrases of the committed fixtures, so that encrypted seeds
// reach the decrypted stages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formats/private/key_text.hpp"
#include "ssh/buffer.hpp"

namespace varnel::fuzz {

// Load reads files in chunks of this size into the loaded text.
inline constexpr std::size_t kLoadChunk = 1024;

// The bytes followed by the 0x00 byte, appended in Load's chunks (the form
// the PuTTY reader takes).
inline SshBuffer LoadedText(const std::uint8_t* data, std::size_t size) {
    SshBuffer text;
    for (std::size_t i = 0; i < size; i += kLoadChunk) text.Append(data + i, std::min(kLoadChunk, size - i));
    text.Append("", 1);
    return text;
}

// The bytes as Load offers them to its own readers: one view of them, as a
// file's text or as a text given in place of a file name.
inline KeyText TextOf(const std::uint8_t* data, std::size_t size, bool in_place_of_name = false) {
    return KeyText{std::span<const std::uint8_t>(data, size), in_place_of_name};
}

// "" and the contents of every *.pass and PASS file of the fixtures (a
// trailing line end removed), each once.
inline const std::vector<std::string>& Passphrases() {
    static const std::vector<std::string> all = [] {
        std::set<std::string> found{""};
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(VARNEL_FIXTURES_DIR, ec)) {
            const auto name = entry.path().filename().string();
            if (!entry.is_regular_file() || (entry.path().extension() != ".pass" && name != "PASS")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            found.insert(text);
        }
        return std::vector<std::string>(found.begin(), found.end());
    }();
    return all;
}

// The input as a file, loaded by name: an anonymous in-memory file
// (memfd) named through /proc/self/fd, rewritten for each input. It lives
// only as long as the process, so a job that is killed leaves nothing behind.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("varnel-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(fd_); }

    // Replaces the contents with the bytes; false when that fails.
    bool Write(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace varnel::fuzz
