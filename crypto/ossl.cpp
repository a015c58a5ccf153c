#include "crypto/ossl.hpp"

#include <openssl/provider.h>

namespace varnel::ossl {

OSSL_LIB_CTX* LegacyContext() {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made != nullptr) {
            // The providers stay loaded as long as the context, which is
            // never freed: other threads may still be using it at exit.
            (void)OSSL_PROVIDER_load(made, "default");
            (void)OSSL_PROVIDER_load(made, "legacy");
        }
        return made;
    }();
    return context;
}

void EnsureLegacyInDefaultContext() {
    // With retain_fallbacks = 1 the default provider still loads by itself.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    (void)legacy;
}

}  // namespace varnel::ossl
