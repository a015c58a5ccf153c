#include "platform/key_files_windows.hpp"

#include <algorithm>

#include <openssl/buffer.h>

namespace varnel::platform {
namespace {

// The mode of a private key file on POSIX systems; here an owner-only
// access list.
constexpr unsigned kPrivateMode = 0600;

}  // namespace

bool ReadKeyFile(std::string_view name, SshBuffer& out) {
    const ReadResult result = ReadNamedFile(name, [&out](std::span<const std::uint8_t> chunk) {
        std::uint8_t* room = out.Reserve(chunk.size());
        if (room == nullptr) return false;
        std::copy(chunk.begin(), chunk.end(), room);
        return true;
    });
    return result == ReadResult::Read || result == ReadResult::Failed;
}

ReplacingFile::ReplacingFile(std::string_view target, unsigned mode)
    : target_(target), private_(mode == kPrivateMode) {}

bool ReplacingFile::Open() {
    const auto wide = WideName(target_);
    if (!wide) return false;
    std::wstring target = *wide;
    // The file a link points to is replaced, not the link. An existing
    // target that is not a writable file on a disk is refused, as opening
    // it for writing would be.
    if (const auto existing = Examine(target)) {
        if (!existing->disk_file || !existing->writable ||
            (existing->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        target = existing->resolved;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (!file_.Open(target, private_ ? Privacy::OwnerOnly : Privacy::Inherited)) return false;
    // The secure-heap memory BIO clears its buffer when it is freed.
    bio_.reset(BIO_new(BIO_s_secmem()));
    return bio_ != nullptr;
}

Status ReplacingFile::Commit() {
    BUF_MEM* memory = nullptr;
    if (BIO_flush(bio_.get()) != 1 || BIO_get_mem_ptr(bio_.get(), &memory) != 1 || memory == nullptr)
        return kErrWriteKey;
    const bool written = file_.Write({reinterpret_cast<const std::uint8_t*>(memory->data), memory->length});
    bio_.reset();
    if (!written) return kErrWriteKey;
    return file_.Commit(true) ? kOk : kErrCreateFile;
}

}  // namespace varnel::platform
