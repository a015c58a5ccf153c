#include "crypto/ossl.hpp"

#include <openssl/provider.h>

namespace varnel::ossl {

void EnsureLegacyProvider() {
    // Loaded into the default library context on purpose: the traditional
    // PEM decryption and the PKCS#12 content decryption fetch their ciphers
    // from there. With retain_fallbacks = 1 the default provider still loads
    // by itself. The provider stays loaded for the life of the process.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    (void)legacy;
}

}  // namespace varnel::ossl
