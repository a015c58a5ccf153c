#include "formats/private/key_file_writer.hpp"

#include <openssl/bio.h>

#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty/ppk_writer.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

using LibraryWriter = bool (*)(BIO*, const EVP_PKEY*, std::string_view);

Result<SecureString> ThroughLibrary(const Key& key, LibraryWriter write, std::string_view passphrase) {
    const ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::NoPrivateKey);
    SecureString text;
    const auto into = [&](BIO* out) { return write(out, pkey.get(), passphrase); };
    if (!ossl::WriteToText(into, text)) return MakeError(Reason::Failed, "PEM writer");
    return text;
}

}  // namespace

Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase) {
    switch (format) {
        case PemFormat:
            return ThroughLibrary(key, WritePemPrivateKey, passphrase);
        case Pkcs8Format:
            return ThroughLibrary(key, WritePkcs8PrivateKey, passphrase);
        case Ppk3Format:
            return WritePuttyPrivateKey(key, passphrase, {.version = 3});
        case Ppk2Format:
            return WritePuttyPrivateKey(key, passphrase, {.version = 2});
        case OpenSshFormat:
            break;
    }
    return MakeError(Reason::UnsupportedFormat);
}

}  // namespace varnel
