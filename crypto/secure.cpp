#include <varnel/secure.hpp>

#include <openssl/crypto.h>

namespace varnel {

void SecureWipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace varnel
