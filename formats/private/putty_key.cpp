#include "formats/private/putty_key.hpp"

namespace varnel {

bool ReadPuttyPrivateKey(SshBuffer&, std::string_view, std::optional<RsaKey>&, std::optional<DsaKey>&) { return false; }

}  // namespace varnel
