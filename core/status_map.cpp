#include "core/status_map.hpp"

namespace varnel {

Status LoadStatus(const Error& error, bool library_stage) noexcept {
    return library_stage && error.reason == Reason::UnsupportedKeyType ? kErrUnknownFormat : kErrImport;
}

}  // namespace varnel

namespace varnel {

Status Keys::LoadStatus(const Error& error, bool library_stage) noexcept {
    return varnel::LoadStatus(error, library_stage);
}

}  // namespace varnel
