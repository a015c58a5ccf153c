# cmake -P script: install BUILD_DIR into a scratch prefix, then build and run
# the consumer against it from a scratch directory outside the source tree.
cmake_minimum_required(VERSION 3.25)

function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(check_output what expected)
    string(FIND "${LAST_OUTPUT}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what}: expected \"${expected}\" in:\n${LAST_OUTPUT}")
    endif()
endfunction()

set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
    set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${tmp}/varnel-packaging-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY ${CONSUMER_DIR}/CMakeLists.txt ${CONSUMER_DIR}/main.cpp DESTINATION ${work}/source)

run_checked("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What the package puts in place.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
set(expected include/varnel/keys.hpp include/varnel/errors.hpp include/varnel/secure.hpp
    include/varnel/version.hpp)
file(GLOB config RELATIVE ${prefix} ${prefix}/lib*/cmake/varnel/varnelConfig.cmake)
file(GLOB pc RELATIVE ${prefix} ${prefix}/lib*/pkgconfig/varnel.pc)
if(NOT config OR NOT pc)
    message(FATAL_ERROR "no CMake package or pkg-config file in:\n${installed}")
endif()
if(WITH_CLI)
    list(APPEND expected bin/varnel share/man/man1/varnel.1)
endif()
foreach(f IN LISTS expected)
    if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "${f} was not installed; installed:\n${installed}")
    endif()
endforeach()
foreach(f IN LISTS installed)
    if(f MATCHES "^include/" AND NOT f MATCHES "^include/varnel/[a-z_]+\\.hpp$")
        message(FATAL_ERROR "internal header installed: ${f}")
    endif()
endforeach()
if(WITH_CLI)
    run_checked("installed varnel --version" ${prefix}/bin/varnel --version)
    check_output("installed varnel" "${VERSION}")
    file(READ ${prefix}/share/man/man1/varnel.1 LAST_OUTPUT)
    check_output("installed manual page" "\"varnel ${VERSION}\"")
endif()

# find_package(varnel) from outside the source tree.
run_checked("consumer configure" ${CMAKE_COMMAND} -S ${work}/source -B ${work}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_checked("consumer build" ${CMAKE_COMMAND} --build ${work}/build)
run_checked("consumer run" ${work}/build/consumer)
check_output("consumer" "${VERSION} 1024 Keys not loaded or generated.")
check_output("consumer" "ssh-rsa AAAAB3N")

# pkg-config, with the prefix given at install time.
if(PKG_CONFIG)
    get_filename_component(pcdir ${prefix}/${pc} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pcdir})
    run_checked("pkg-config" ${PKG_CONFIG} --cflags --libs varnel)
    string(STRIP "${LAST_OUTPUT}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
    run_checked("pkg-config build" ${CXX_COMPILER} -std=c++20 ${cxx_flags} ${work}/source/main.cpp
        ${flags} -o ${work}/consumer-pc)
    run_checked("pkg-config consumer run" ${work}/consumer-pc)
    check_output("pkg-config consumer" "${VERSION} 1024")
else()
    message(STATUS "pkg-config not found: the pkg-config build was not tried")
endif()

file(REMOVE_RECURSE ${work})
