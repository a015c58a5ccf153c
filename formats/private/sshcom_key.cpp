#include "formats/private/sshcom_key.hpp"

namespace varnel {

bool ReadSshComPrivateKey(SshBuffer&, std::string_view, std::optional<RsaKey>&, std::optional<DsaKey>&) { return false; }

}  // namespace varnel
