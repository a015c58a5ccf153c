// The certificate reader as the component's own code calls it: with the
// problem a failure is, for the checks that name it.
#pragma once

#include <cstdint>
#include <span>

#include <varnel/certificate.hpp>

#include "api/key_access.hpp"

namespace varnel {

struct CertificateAccess {
    // The blob read; the signature checked when `check_signature`.
    // `problem` says what a failure is (Damaged, BadSignature, ChainedCa).
    static Result<Certificate> Parse(std::span<const std::uint8_t> blob, bool check_signature,
                                     CertificateProblem& problem);
};

}  // namespace varnel
