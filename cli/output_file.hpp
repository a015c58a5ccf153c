// Files the program writes. Each is first written under a fresh private
// name beside its destination (mode 0600, created exclusively), then moved
// into place in one step: a reader never sees half a key, a failure leaves
// nothing behind, and an existing file (or a symbolic link planted at the
// destination) is never written through; it is replaced only when asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::cli {

enum class FileAccess {
    Private,  // 0600: private keys
    Public,   // 0644 less the umask: public keys
};

// True when something (a file, a directory, a link) exists at `path`.
bool PathExists(const std::string& path);

class PendingFile {
public:
    // None when the temporary file cannot be created; `error` says why.
    static std::optional<PendingFile> Create(const std::string& destination, std::string& error);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();  // removes the temporary file unless committed

    // The temporary file's name, for writers that open a file by name.
    const std::string& temporary_path() const noexcept { return temporary_; }
    bool Write(std::string_view data);

    // Moves the file to its destination: only where nothing exists unless
    // `replace`. `error` says why when it fails.
    bool Commit(FileAccess access, bool replace, std::string& error);

private:
    PendingFile(std::string destination, std::string temporary, int fd) noexcept;

    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace varnel::cli
