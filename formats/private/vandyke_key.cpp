#include "formats/private/vandyke_key.hpp"

namespace varnel {

bool ReadVanDykePrivateKey(SshBuffer&, std::string_view, std::optional<RsaKey>&, std::optional<DsaKey>&) { return false; }

}  // namespace varnel
