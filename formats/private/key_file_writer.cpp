#include "formats/private/key_file_writer.hpp"

#include <openssl/bio.h>

#include "formats/private/openssh_key.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

template <typename Writer>
Result<SecureString> ThroughLibrary(const Key& key, const Writer& write) {
    const ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::NoPrivateKey);
    SecureString text;
    const auto into = [&](BIO* out) { return write(out, pkey.get()); };
    if (!ossl::WriteToText(into, text)) return MakeError(Reason::Failed, "PEM writer");
    return text;
}

}  // namespace

Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase,
                                        const KeyFileWriteOptions& options) {
    switch (format) {
        case PemFormat:
            return ThroughLibrary(key, [&](BIO* out, const EVP_PKEY* pkey) {
                return WritePemPrivateKey(out, pkey, passphrase, options.pem_cipher);
            });
        case Pkcs8Format:
            return ThroughLibrary(key, [&](BIO* out, const EVP_PKEY* pkey) {
                return WritePkcs8PrivateKey(out, pkey, passphrase);
            });
        case Ppk3Format:
            return WritePuttyPrivateKey(key, passphrase,
                                        {.version = 3,
                                         .memory_kib = options.argon2_memory_kib,
                                         .passes = options.argon2_passes,
                                         .parallelism = options.argon2_parallelism,
                                         .target_milliseconds = options.argon2_target_milliseconds});
        case Ppk2Format:
            return WritePuttyPrivateKey(key, passphrase, {.version = 2});
        case OpenSshFormat:
            return WriteOpenSshPrivateKey(key, passphrase);
    }
    return MakeError(Reason::UnsupportedFormat);
}

}  // namespace varnel
