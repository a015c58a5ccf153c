#include "formats/private/key_file_writer.hpp"

#include <openssl/bio.h>

#include "formats/private/openssh_key.hpp"
#include "formats/private/pem_pkcs.hpp"
#include "formats/private/putty/ppk_writer.hpp"
#include "model/key_type.hpp"

namespace varnel {
namespace {

template <typename LibraryWriter>
Result<SecureString> ThroughLibrary(const Key& key, const LibraryWriter& write, std::string_view passphrase) {
    const ossl::Pkey pkey = ToPkey(key, true);
    if (!pkey) return MakeError(Reason::NoPrivateKey);
    SecureString text;
    const auto into = [&](BIO* out) { return write(out, pkey.get(), passphrase); };
    if (!ossl::WriteToText(into, text)) return MakeError(Reason::Failed, "PEM writer");
    return text;
}

Result<SecureString> Putty(const Key& key, int version, std::string_view passphrase,
                           const PrivateWriteParams& params) {
    PpkWriteParams ppk;
    ppk.version = version;
    if (params.argon2_memory_kib != 0) ppk.memory_kib = params.argon2_memory_kib;
    if (params.argon2_passes != 0) ppk.passes = params.argon2_passes;
    if (params.argon2_parallelism != 0) ppk.parallelism = params.argon2_parallelism;
    if (params.argon2_target_milliseconds != 0) ppk.target_milliseconds = params.argon2_target_milliseconds;
    return WritePuttyPrivateKey(key, passphrase, ppk);
}

}  // namespace

Result<SecureString> PrivateKeyFileText(const Key& key, PrivateFormat format, std::string_view passphrase,
                                        const PrivateWriteParams& params) {
    switch (format) {
        case PrivateFormat::Pem:
            return ThroughLibrary(
                key,
                [&](BIO* out, const EVP_PKEY* pkey, std::string_view pass) {
                    return WritePemPrivateKey(out, pkey, pass, params.pem_cipher);
                },
                passphrase);
        case PrivateFormat::Pkcs8:
            return ThroughLibrary(key, WritePkcs8PrivateKey, passphrase);
        case PrivateFormat::Ppk3:
            return Putty(key, 3, passphrase, params);
        case PrivateFormat::Ppk2:
            return Putty(key, 2, passphrase, params);
        case PrivateFormat::OpenSsh: {
            OpenSshWriteOptions options;
            if (params.bcrypt_rounds != 0) options.rounds = params.bcrypt_rounds;
            return WriteOpenSshPrivateKey(key, passphrase, options);
        }
        default:
            break;
    }
    return MakeError(Reason::UnsupportedFormat, std::string(FormatName(format)) + " is only read");
}

Result<SecureString> PrivateKeyFileText(const Key& key, KeyFileFormat format, std::string_view passphrase) {
    switch (format) {
        case PemFormat:
            return PrivateKeyFileText(key, PrivateFormat::Pem, passphrase);
        case Pkcs8Format:
            return PrivateKeyFileText(key, PrivateFormat::Pkcs8, passphrase);
        case Ppk3Format:
            return PrivateKeyFileText(key, PrivateFormat::Ppk3, passphrase);
        case Ppk2Format:
            return PrivateKeyFileText(key, PrivateFormat::Ppk2, passphrase);
        case OpenSshFormat:
            return PrivateKeyFileText(key, PrivateFormat::OpenSsh, passphrase);
    }
    return MakeError(Reason::UnsupportedFormat);
}

}  // namespace varnel
