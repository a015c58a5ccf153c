// FromXmlString on arbitrary text. A text it accepts gives a key whose XML
// form, written by ToXmlString with its private numbers, is accepted again
// and written the same way: the round trip is a fixed point. A key read
// without its private number has no XML form (ToXmlString writes none for a
// public key, kErrPublicOnly).
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <varnel/keys.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    varnel::Keys keys;
    if (keys.FromXmlString(text) != varnel::kOk) return 0;

    bool held = false;
    for (const std::int32_t type : {varnel::RSAkey, varnel::DSAkey}) {
        if (!keys.HasKey(type)) continue;
        held = true;
        varnel::SecureString xml;
        const varnel::Status written = keys.ToXmlString(type, true, xml);
        if (!keys.HasPrivateKey(type)) {
            if (written != varnel::kErrPublicOnly) __builtin_trap();
            continue;
        }
        if (written != varnel::kOk) __builtin_trap();
        varnel::Keys again;
        if (again.FromXmlString(xml) != varnel::kOk || !again.HasPrivateKey(type)) __builtin_trap();
        varnel::SecureString xml_again;
        if (again.ToXmlString(type, true, xml_again) != varnel::kOk || xml_again != xml) __builtin_trap();
    }
    // An accepted text always leaves a key of the XML form's types.
    if (!held) __builtin_trap();
    return 0;
}
