#include "formats/public/openssh_line.hpp"

#include "ssh/base64.hpp"
#include "ssh/key_blob.hpp"

namespace varnel {
namespace {

template <class Key>
std::string Line(const Key& key, const char* type_name) {
    SshBuffer blob;
    WritePublicBlob(key, blob);
    return std::string(type_name) + ' ' + Base64EncodeToString({blob.Data(), blob.Remaining()});
}

}  // namespace

std::string OpenSshLine(const RsaKey& key) { return Line(key, kSshRsa); }
std::string OpenSshLine(const DsaKey& key) { return Line(key, kSshDss); }

}  // namespace varnel
