#include "formats/private/key_file_writer.hpp"

#include <openssl/bio.h>

#include "formats/private/pem_pkcs.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

// A memory BIO over the library's secure heap: what it held is cleared when
// it is freed.
ossl::Bio SecretSink() { return ossl::Bio(BIO_new(BIO_s_secmem())); }

SecureString Contents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? SecureString(data, static_cast<std::size_t>(size)) : SecureString();
}

using LibraryWriter = bool (*)(BIO*, const EVP_PKEY*, std::string_view);

Result<SecureString> ThroughLibrary(const Key& key, LibraryWriter write, std::string_view passphrase) {
    const ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::NoPrivateKey);
    ossl::Bio sink = SecretSink();
    if (!sink || !write(sink.get(), pkey.get(), passphrase)) return MakeError(Reason::Failed, "PEM writer");
    return Contents(sink.get());
}

}  // namespace

Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase) {
    switch (format) {
        case PemFormat:
            return ThroughLibrary(key, WritePemPrivateKey, passphrase);
        case Pkcs8Format:
            return ThroughLibrary(key, WritePkcs8PrivateKey, passphrase);
        case OpenSshFormat:
        case Ppk3Format:
        case Ppk2Format:
            break;
    }
    return MakeError(Reason::UnsupportedFormat);
}

}  // namespace varnel
