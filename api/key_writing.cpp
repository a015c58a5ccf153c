#include <varnel/key_writing.hpp>

#include "api/key_access.hpp"
#include "formats/private/key_file_writer.hpp"
#include "formats/public/xml_key.hpp"

namespace varnel {
namespace {

KeyFileFormat FileFormat(PrivateKeyFormat format) noexcept {
    switch (format) {
        case PrivateKeyFormat::Pem:
            return PemFormat;
        case PrivateKeyFormat::Pkcs8:
            return Pkcs8Format;
        case PrivateKeyFormat::Ppk3:
            return Ppk3Format;
        case PrivateKeyFormat::Ppk2:
            return Ppk2Format;
        case PrivateKeyFormat::OpenSsh:
        case PrivateKeyFormat::Xml:
            break;
    }
    return OpenSshFormat;
}

KeyFileWriteOptions WriteOptions(const PrivateKeyWriteOptions& options) noexcept {
    return KeyFileWriteOptions{
        .pem_cipher = options.pem_cipher,
        .argon2_memory_kib = options.argon2.memory_kib,
        .argon2_passes = options.argon2.passes,
        .argon2_parallelism = options.argon2.parallelism,
        .argon2_target_milliseconds = options.argon2.target_milliseconds,
    };
}

}  // namespace

Result<SecureString> EncodePrivateKey(const SshKey& key, std::string_view passphrase,
                                      const PrivateKeyWriteOptions& options) {
    const Key& model = KeyAccess::Model(key);
    if (!model.HasPrivate()) return MakeError(Reason::NoPrivateKey);
    if (!passphrase.empty() && passphrase.size() < kMinPassphraseLength)
        return MakeError(Reason::InvalidArgument, "a pass phrase of fewer than " +
                                                      std::to_string(kMinPassphraseLength) + " characters");
    if (options.format == PrivateKeyFormat::Xml) {
        if (!passphrase.empty()) return MakeError(Reason::InvalidArgument, "XML keys cannot be encrypted");
        auto xml = KeyToXml(model, true);
        if (xml) xml->push_back('\n');
        return xml;
    }
    return PrivateKeyFileText(model, FileFormat(options.format), passphrase, WriteOptions(options));
}

}  // namespace varnel
