// What a key derivation function reports: the derived bytes are only
// meaningful on Ok.
#pragma once

namespace varnel {

enum class KdfStatus {
    Ok,
    LimitExceeded,  // a cost parameter above its named ceiling: refused before any work
    Invalid,        // parameters the function is not defined for (an empty salt, zero rounds, ...)
    Failed,         // the crypto library failed
};

}  // namespace varnel
