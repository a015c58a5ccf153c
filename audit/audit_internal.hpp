// What the files of the audit layer share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <varnel/audit.hpp>

namespace varnel::audit {

Finding MakeFinding(std::string_view check, Severity severity, std::string message, std::string advice);
// "SHA256:..." over a public blob, as ssh-keygen prints it.
std::string BlobFingerprint(std::span<const std::uint8_t> blob);

}  // namespace varnel::audit
