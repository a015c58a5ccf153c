#include <varnel/program.hpp>

#include <openssl/crypto.h>

#include "crypto/ossl.hpp"
#include "platform/file.hpp"

namespace varnel {

bool StartProgram() {
    const bool wiped = ossl::WipeCryptoLibraryFrees();
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT |
                                  OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                              nullptr);
    return wiped;
}

void InstallTemporaryFileCleanup() { platform::InstallSignalCleanup(); }

std::string CryptoLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace varnel
