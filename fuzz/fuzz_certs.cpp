// The certificate and KRL readers on arbitrary bytes: the first byte picks
// the reader (a certificate blob, a certificate line, a KRL, a KRL spec).
// What reads must write back to what reads the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <varnel/certificate.hpp>
#include <varnel/krl.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 4) {
        case 0:
            if (auto c = varnel::Certificate::FromBlob(rest); c) {
                if (c->Blob().size() != rest.size()) __builtin_trap();
                (void)varnel::VerifyCertificate(*c, varnel::CertificateCheck{});
            }
            break;
        case 1:
            if (auto c = varnel::Certificate::FromPublicLine(text); c) {
                auto again = varnel::Certificate::FromPublicLine(c->PublicLine());
                if (!again || !(*again == *c)) __builtin_trap();
            }
            break;
        case 2:
            if (auto krl = varnel::Krl::FromBytes(rest); krl) {
                krl->generated = 1;  // 0 would be written as the current time
                auto again = varnel::Krl::FromBytes(krl->ToBytes());
                if (!again || again->Describe() != krl->Describe()) __builtin_trap();
            }
            break;
        default: {
            varnel::Krl krl;
            (void)varnel::AddKrlSpec(krl, text, std::nullopt, true);
            break;
        }
    }
    return 0;
}
