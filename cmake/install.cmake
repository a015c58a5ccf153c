# Installation: the library with its public headers, a CMake package
# (find_package(varnel) then varnel::varnel), a pkg-config file, and the
# varnel program with its manual page.
include(CMakePackageConfigHelpers)

set(VARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
set(VARNEL_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)

install(TARGETS varnel
    EXPORT varnelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/varnel
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.hpp")
install(FILES ${VARNEL_GENERATED_INCLUDE}/varnel/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnel)
install(EXPORT varnelTargets
    NAMESPACE varnel::
    FILE varnelTargets.cmake
    DESTINATION ${VARNEL_CMAKE_DIR})

# The package's entry point: the library's own dependency first, then the
# exported target.
file(WRITE ${VARNEL_PACKAGE_DIR}/varnelConfig.cmake.in [=[
@PACKAGE_INIT@

include(CMakeFindDependencyMacro)
find_dependency(OpenSSL 3.0 COMPONENTS Crypto)
find_dependency(Threads)
find_dependency(PkgConfig)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)

include("${CMAKE_CURRENT_LIST_DIR}/varnelTargets.cmake")
check_required_components(varnel)
]=])
configure_package_config_file(${VARNEL_PACKAGE_DIR}/varnelConfig.cmake.in
    ${VARNEL_PACKAGE_DIR}/varnelConfig.cmake
    INSTALL_DESTINATION ${VARNEL_CMAKE_DIR})
write_basic_package_version_file(${VARNEL_PACKAGE_DIR}/varnelConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${VARNEL_PACKAGE_DIR}/varnelConfig.cmake
    ${VARNEL_PACKAGE_DIR}/varnelConfigVersion.cmake
    DESTINATION ${VARNEL_CMAKE_DIR})

# pkg-config: found relative to the .pc file, so the file stays right for
# whatever prefix `cmake --install --prefix` is given. A static library
# needs libcrypto on the link line of its users; a shared one does not.
if(BUILD_SHARED_LIBS)
    set(VARNEL_PC_REQUIRES "Requires.private: libcrypto >= 3.0, libargon2, gmp")
else()
    set(VARNEL_PC_REQUIRES "Requires: libcrypto >= 3.0, libargon2, gmp")
endif()
file(RELATIVE_PATH VARNEL_PC_TO_PREFIX
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VARNEL_PC_TO_PREFIX "${VARNEL_PC_TO_PREFIX}")
file(CONFIGURE OUTPUT ${VARNEL_PACKAGE_DIR}/varnel.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@VARNEL_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: varnel
Description: @PROJECT_DESCRIPTION@ (C++20)
Version: @PROJECT_VERSION@
@VARNEL_PC_REQUIRES@
Libs: -L${libdir} -lvarnel
Cflags: -std=c++20 -I${includedir}
]=])
install(FILES ${VARNEL_PACKAGE_DIR}/varnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET varnel_cli)
    install(TARGETS varnel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/cli/varnel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # Shell completion where bash-completion and zsh look for it.
    install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/varnel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME varnel)
    install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/_varnel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
