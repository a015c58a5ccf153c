// Keys::Load with a pass phrase: the input passed as key text, and the same
// bytes written to a file and loaded by name, so that the binary stages
// (PKCS#12, DER, SSH1) see them unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <varnel/keys.hpp>

#include "fuzz/fuzz_common.hpp"

namespace {

// The input as a file, loaded by name: an anonymous in-memory file
// (memfd) named through /proc/self/fd, rewritten for each input. It lives
// only as long as the process, so a job that is killed leaves nothing behind.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("varnel-fuzz-load", MFD_CLOEXEC)) {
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

// The statuses Load may return.
bool Expected(varnel::Status status) {
    return status == varnel::kOk || status == varnel::kOkForeignFormat || status == varnel::kErrOpenFile ||
           status == varnel::kErrImport || status == varnel::kErrUnknownFormat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One fixture pass phrase per input, chosen by its size, keeps a run short.
    const auto& passphrases = varnel::fuzz::Passphrases();
    const std::string& passphrase = passphrases[size % passphrases.size()];

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    varnel::Keys keys;
    // Text that names an existing file (a device, say) would be read as
    // that file; key text never does.
    std::error_code ec;
    const std::string name(text.substr(0, text.find('\0')));
    if (!std::filesystem::exists(name, ec) && !Expected(keys.Load(text, passphrase))) __builtin_trap();

    static MemoryFile file;
    if (file.Write(data, size) && !Expected(keys.Load(file.Path(), passphrase))) __builtin_trap();
    return 0;
}
