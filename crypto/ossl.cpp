#include "crypto/ossl.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/provider.h>

namespace varnel::ossl {
namespace {

// The whole block, which is what may hold a copy (_msize on Windows).
std::size_t BlockSize(void* p) {
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

void* PlainMalloc(std::size_t size, const char* /*file*/, int /*line*/) { return std::malloc(size); }

void WipingFree(void* p, const char* /*file*/, int /*line*/) {
    if (p != nullptr) OPENSSL_cleanse(p, BlockSize(p));
    std::free(p);
}

// Never realloc in place: the old block is copied out, then wiped.
void* WipingRealloc(void* p, std::size_t size, const char* file, int line) {
    if (p == nullptr) return PlainMalloc(size, file, line);
    if (size == 0) {
        WipingFree(p, file, line);
        return nullptr;
    }
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(size, BlockSize(p)));
    WipingFree(p, file, line);
    return moved;
}

}  // namespace

bool WipeCryptoLibraryFrees() {
    return CRYPTO_set_mem_functions(PlainMalloc, WipingRealloc, WipingFree) == 1;
}

// The ciphers a DEK-Info line names in the files people have: what openssl,
// ssh-keygen and the other writers of traditional PEM encrypt with.
// EVP_add_cipher registers a cipher's short and long names; adding one twice
// changes nothing. (The library's own fill-in-all step cannot be run late: a
// start-up that declined it has used up its run-once guard.)
void EnsureCipherNames() {
    static const bool added = [] {
        for (const EVP_CIPHER* cipher :
             {EVP_des_cbc(), EVP_des_ede3_cbc(), EVP_des_ede3_cfb64(), EVP_aes_128_cbc(), EVP_aes_192_cbc(),
              EVP_aes_256_cbc(), EVP_bf_cbc(), EVP_cast5_cbc(), EVP_des_ede_cbc(), EVP_rc2_cbc()}) {
            if (cipher != nullptr) (void)EVP_add_cipher(cipher);
        }
        return true;
    }();
    (void)added;
}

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
