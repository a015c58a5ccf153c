#include "formats/public/openssh_line.hpp"

#include "model/key_type.hpp"
#include "ssh/base64.hpp"

namespace varnel {

std::string OpenSshLine(const Key& key) {
    return std::string(key.type().name) + ' ' + Base64EncodeToString(PublicBlob(key));
}

}  // namespace varnel
