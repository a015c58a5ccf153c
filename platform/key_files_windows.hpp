// The key pair object's file access on Windows, in the shape that
// core/load_save.cpp uses on POSIX systems: ReadKeyFile and ReplacingFile,
// carried out by the Win32 file layer (platform/file_windows.hpp).
#pragma once

#include <string_view>

#include <openssl/bio.h>

#include <varnel/errors.hpp>

#include "crypto/ossl.hpp"
#include "platform/file_windows.hpp"
#include "ssh/buffer.hpp"

namespace varnel::platform {

// Appends the bytes of the file named in UTF-8 to `out` until its end, a
// read error, or the buffer refusing more. False when no disk file of that
// name opens (then Load takes the name as key text).
bool ReadKeyFile(std::string_view name, SshBuffer& out);

// A key file written under a temporary name beside its target and moved
// over the target once complete, so a failed write never destroys an
// existing file. `mode` 0600 (a private key) gives an owner-only access
// list; any other the folder's. Discarded unless committed.
class ReplacingFile {
public:
    ReplacingFile(std::string_view target, unsigned mode);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the target cannot be written (a folder, a device, a
    // read-only file, a missing folder) or its folder cannot take the file.
    bool Open();
    // Where the key is written; it stays in memory that is wiped when freed
    // (a secure-heap BIO) until Commit copies it to the file.
    BIO* Bio() const noexcept { return bio_.get(); }
    // kErrWriteKey when the data did not reach the disk, kErrCreateFile when
    // the target cannot be replaced.
    Status Commit();

private:
    std::string_view target_;
    bool private_;
    AtomicFile file_;
    ossl::Bio bio_;
};

}  // namespace varnel::platform
