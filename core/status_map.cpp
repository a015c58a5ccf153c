#include "core/status_map.hpp"

namespace varnel {

Status LoadStatus(const Error& error) noexcept {
    switch (error.reason) {
        case Reason::UnsupportedKeyType:
            return kErrUnknownFormat;
        default:
            return kErrImport;
    }
}

}  // namespace varnel
