# Cross-compiling for 64-bit Windows with MinGW-w64 (GCC, POSIX threads
# through winpthreads), the programs run under Wine where CMake and CTest
# need to run them.
#
# The libraries to link (OpenSSL, Argon2, GoogleTest, the header-only CLI11
# and nlohmann_json) come from tools/build-openssl-mingw.sh, which builds
# them once into a cache and keeps one stable link per library in
# VARNEL_MINGW_ROOT (default ${XDG_CACHE_HOME:-~/.cache}/varnel/mingw-w64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VARNEL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VARNEL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT VARNEL_MINGW_ROOT)
    if(DEFINED ENV{VARNEL_MINGW_ROOT})
        set(VARNEL_MINGW_ROOT $ENV{VARNEL_MINGW_ROOT})
    elseif(DEFINED ENV{VARNEL_MINGW_CACHE})
        set(VARNEL_MINGW_ROOT $ENV{VARNEL_MINGW_CACHE}/mingw-w64)
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(VARNEL_MINGW_ROOT $ENV{XDG_CACHE_HOME}/varnel/mingw-w64)
    else()
        set(VARNEL_MINGW_ROOT $ENV{HOME}/.cache/varnel/mingw-w64)
    endif()
endif()
# Kept for try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNEL_MINGW_ROOT)

# The compiler's own folder first, then the cross-built libraries; never
# the host's /usr.
set(CMAKE_FIND_ROOT_PATH
    /usr/${VARNEL_MINGW_TRIPLET}
    ${VARNEL_MINGW_ROOT}/openssl
    ${VARNEL_MINGW_ROOT}/argon2
    ${VARNEL_MINGW_ROOT}/gtest
    ${VARNEL_MINGW_ROOT}/headers)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (pkg_check_modules, e.g. libargon2) reads only the .pc files of
# the cross-built libraries.
set(ENV{PKG_CONFIG_LIBDIR}
    "${VARNEL_MINGW_ROOT}/openssl/lib/pkgconfig:${VARNEL_MINGW_ROOT}/argon2/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# FindOpenSSL: the static libcrypto and what it needs from Windows.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Programs and DLLs carry their C and C++ runtimes (libgcc, libstdc++,
# winpthread) inside: nothing needs to lie beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest, gtest_discover_tests and custom commands run Windows programs
# through Wine, in a prefix of its own (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh)
