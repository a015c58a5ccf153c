#include "formats/private/ssh1_key.hpp"

namespace varnel {

std::optional<RsaKey> ReadSsh1PrivateKey(SshBuffer&, std::string_view) { return std::nullopt; }

}  // namespace varnel
