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
file(GLOB example_sources ${EXAMPLES_DIR}/*.cpp)
file(COPY ${EXAMPLES_DIR}/CMakeLists.txt ${example_sources} DESTINATION ${work}/examples)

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
    list(APPEND expected bin/varnel share/man/man1/varnel.1
        share/bash-completion/completions/varnel share/zsh/site-functions/_varnel)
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
    check_output("pkg-config --cflags" "-std=c++20")
    string(STRIP "${LAST_OUTPUT}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
    # No -std here: the .pc file's Cflags carry the standard the headers need.
    run_checked("pkg-config build" ${CXX_COMPILER} ${cxx_flags} ${work}/source/main.cpp
        ${flags} -o ${work}/consumer-pc)
    run_checked("pkg-config consumer run" ${work}/consumer-pc)
    check_output("pkg-config consumer" "${VERSION} 1024")
    foreach(example IN LISTS example_sources)
        get_filename_component(name ${example} NAME_WE)
        run_checked("pkg-config build of ${name}" ${CXX_COMPILER} ${cxx_flags} ${work}/examples/${name}.cpp
            ${flags} -o ${work}/${name}-pc)
    endforeach()
    run_checked("pkg-config sign_and_verify" ${work}/sign_and_verify-pc rsa)
    check_output("pkg-config sign_and_verify" "rsa-sha2-512")
else()
    message(STATUS "pkg-config not found: the pkg-config build was not tried")
endif()

# The examples, through find_package(varnel).
run_checked("examples configure" ${CMAKE_COMMAND} -S ${work}/examples -B ${work}/examples-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_checked("examples build" ${CMAKE_COMMAND} --build ${work}/examples-build)
run_checked("sign_and_verify" ${work}/examples-build/sign_and_verify ecdsa)
check_output("sign_and_verify" "ecdsa-sha2-nistp256 AAAA")

# The public headers include no crypto library header: every header the
# umbrella header pulls in, as the compiler lists them.
execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -H -fsyntax-only -I${prefix}/include
        ${work}/examples/inspect_and_convert.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE included)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the example does not compile on its own:\n${included}")
endif()
string(FIND "${included}" "/varnel/key.hpp" at)
if(at EQUAL -1)
    message(FATAL_ERROR "-H listed no header of the package:\n${included}")
endif()
string(REGEX MATCH "[^\n]*openssl/[^\n]*" openssl_header "${included}")
if(openssl_header)
    message(FATAL_ERROR "a public header includes a crypto library header: ${openssl_header}")
endif()

# The acceptance program on keys ssh-keygen makes: every key of an
# authorized_keys file with ssh-keygen's fingerprints; an encrypted
# id_ed25519 told before its pass phrase is asked, asked once; the PPK v3
# file it writes opens in puttygen under the new pass phrase.
find_program(SSH_KEYGEN ssh-keygen)
find_program(PUTTYGEN puttygen)
if(SSH_KEYGEN)
    set(keys ${work}/keys)
    file(MAKE_DIRECTORY ${keys})
    run_checked("ssh-keygen ed25519" ${SSH_KEYGEN} -q -t ed25519 -N "correct horse" -C "me@example"
        -f ${keys}/id_ed25519)
    run_checked("ssh-keygen rsa" ${SSH_KEYGEN} -q -t rsa -b 2048 -N "unused pass phrase" -C "rsa user" -f ${keys}/rsa)
    file(READ ${keys}/rsa.pub rsa_line)
    file(READ ${keys}/id_ed25519.pub ed_line)
    # rsa.pub ends in its line end: line 3 is blank.
    file(WRITE ${keys}/authorized_keys "# keys\nno-pty,from=\"10.0.0.1\" ${rsa_line}\n${ed_line}")
    run_checked("ssh-keygen -l rsa" ${SSH_KEYGEN} -l -E sha256 -f ${keys}/rsa.pub)
    string(REGEX MATCH "SHA256:[^ ]+" rsa_fp "${LAST_OUTPUT}")
    run_checked("ssh-keygen -l ed25519" ${SSH_KEYGEN} -l -E sha256 -f ${keys}/id_ed25519.pub)
    string(REGEX MATCH "SHA256:[^ ]+" ed_fp "${LAST_OUTPUT}")

    run_checked("inspect_and_convert" ${work}/examples-build/inspect_and_convert ${keys}/authorized_keys
        ${keys}/id_ed25519 ${keys}/out.ppk)
    set(expected_output "2 2048 ${rsa_fp} rsa user\n4 256 ${ed_fp} me@example\nopenssh 1 aes256-ctr\n${ed_fp}\n1\n")
    if(NOT LAST_OUTPUT STREQUAL expected_output)
        message(FATAL_ERROR "inspect_and_convert printed:\n${LAST_OUTPUT}\nexpected:\n${expected_output}")
    endif()
    if(PUTTYGEN)
        file(WRITE ${keys}/new.pass "battery staple\n")
        run_checked("puttygen opens the PPK v3 file" ${PUTTYGEN} ${keys}/out.ppk --old-passphrase ${keys}/new.pass
            -O public-openssh -o ${keys}/out.pub)
        run_checked("ssh-keygen -l of puttygen's public key" ${SSH_KEYGEN} -l -E sha256 -f ${keys}/out.pub)
        check_output("the PPK file's key" "${ed_fp}")
        file(STRINGS ${keys}/out.ppk ppk_version LIMIT_COUNT 1)
        if(NOT ppk_version MATCHES "^PuTTY-User-Key-File-3: ssh-ed25519$")
            message(FATAL_ERROR "not a PPK v3 file: ${ppk_version}")
        endif()
    else()
        message(STATUS "puttygen not found: the written PPK file was not opened with it")
    endif()
else()
    message(STATUS "ssh-keygen not found: the acceptance program was not run")
endif()

file(REMOVE_RECURSE ${work})
