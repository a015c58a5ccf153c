// PutPrivateKey and PutPrivateKeyData: the first input byte picks the key
// type (its value modulo the four types, so every seed reaches a row), the
// rest is the private blob. A blob either one accepts is held as a private
// key whose blob reads back and is accepted again, as the same key.
#include <cstdint>
#include <string_view>

#include <varnel/keys.hpp>

namespace {

// The key type numbers of the automation interface, RSAkey to Ed25519key.
constexpr std::int32_t kKeyTypes = 4;

bool Accepted(varnel::Status status) { return status == varnel::kOk; }

// The held key's blob, put into a fresh object, gives the same blob back.
void CheckRoundTrip(const varnel::Keys& keys, std::int32_t type) {
    if (!keys.HasPrivateKey(type)) __builtin_trap();
    varnel::SecureBytes blob;
    if (keys.PrivateKeyData(type, blob) != varnel::kOk) __builtin_trap();
    varnel::Keys again;
    if (!Accepted(again.PutPrivateKeyData(type, blob))) __builtin_trap();
    varnel::SecureBytes blob_again;
    if (again.PrivateKeyData(type, blob_again) != varnel::kOk || blob_again != blob) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t type = data[0] % kKeyTypes;
    const std::span<const std::uint8_t> blob(data + 1, size - 1);

    varnel::Keys as_data;
    if (Accepted(as_data.PutPrivateKeyData(type, blob))) CheckRoundTrip(as_data, type);

    // The string form takes the same bytes, one char each.
    varnel::Keys as_string;
    const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (Accepted(as_string.PutPrivateKey(type, text))) CheckRoundTrip(as_string, type);
    return 0;
}
