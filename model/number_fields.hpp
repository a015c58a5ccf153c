// Big-number fields of the key type rows: mpint sequences written and read
// in one call, and the ceiling on every number a key brings in.
#pragma once

#include <initializer_list>

#include <varnel/result.hpp>
#include "ssh/bignum_io.hpp"

namespace varnel {

inline void WriteNumbers(SshBuffer& out, std::initializer_list<const BIGNUM*> numbers) {
    for (const BIGNUM* n : numbers) WriteMpint(out, n);
}

// Reads one mpint into each field in turn; Damaged when the fields stop
// short, LimitExceeded for a number past the ceiling.
inline Outcome ReadNumbers(ByteReader& in, std::initializer_list<ossl::Bignum*> fields) {
    for (ossl::Bignum* field : fields) {
        if (ReadMpint(in, *field)) continue;
        std::uint32_t length = 0;
        if (ByteReader probe = in; probe.ReadU32(length) && length > kMaxMpintBytes && length <= probe.size())
            return MakeError(Reason::LimitExceeded, "numbers of at most 16384 bits");
        return MakeError(Reason::Damaged, "key numbers");
    }
    return {};
}

// Every present number within kMaxNumberBits.
inline Outcome CheckCeilings(std::initializer_list<const BIGNUM*> numbers) {
    for (const BIGNUM* n : numbers) {
        if (n != nullptr && static_cast<std::size_t>(BN_num_bits(n)) > kMaxNumberBits)
            return MakeError(Reason::LimitExceeded, "numbers of at most 16384 bits");
    }
    return {};
}

}  // namespace varnel
