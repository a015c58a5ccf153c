// Broken-down times in local time and from UTC, on POSIX and Windows.
#pragma once

#include <ctime>

namespace varnel {

// `t` in local time; false when the C library cannot break it down (`tm`
// then holds what it made of it).
inline bool LocalTime(std::time_t t, std::tm& tm) {
#ifdef _WIN32
    return localtime_s(&tm, &t) == 0;
#else
    return localtime_r(&t, &tm) != nullptr;
#endif
}

// The seconds since 1970 of `tm` read as UTC.
inline std::time_t FromUtc(std::tm& tm) {
#ifdef _WIN32
    return _mkgmtime(&tm);
#else
    return timegm(&tm);
#endif
}

}  // namespace varnel
