# cmake -P script: builds the library shared (BUILD_SHARED_LIBS=ON) in a
# scratch directory, then checks its versioned SONAME, that it exports the
# public API and nothing of the internals, and that the examples build and run
# against it once installed.
cmake_minimum_required(VERSION 3.25)

function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
    set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${tmp}/varnel-shared-${tag})
file(REMOVE_RECURSE ${work})

run_checked("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_COM=OFF -DVARNEL_BUILD_CLI=${WITH_CLI})
run_checked("build" ${CMAKE_COMMAND} --build ${work}/build -j ${JOBS})
run_checked("install" ${CMAKE_COMMAND} --install ${work}/build --prefix ${work}/prefix)

file(GLOB libraries ${work}/prefix/lib*/libvarnel.so.*.*)
list(LENGTH libraries count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one versioned libvarnel.so.X.Y..., found: ${libraries}")
endif()
run_checked("readelf" readelf -d ${libraries})
if(NOT LAST_OUTPUT MATCHES "SONAME\\) +Library soname: \\[libvarnel\\.so\\.${VERSION_MAJOR}\\]")
    message(FATAL_ERROR "no versioned SONAME libvarnel.so.${VERSION_MAJOR}:\n${LAST_OUTPUT}")
endif()

# The exported symbols of the component: public names only.
run_checked("nm" nm -DC --defined-only ${libraries})
string(REGEX MATCHALL "varnel::[^\n]*" exported "${LAST_OUTPUT}")
foreach(wanted "varnel::InspectKeyFile(" "varnel::LoadPublicKeys(" "varnel::Keys::Load(" "varnel::SshKey::Bits()" "varnel::SignCertificate(")
    string(FIND "${LAST_OUTPUT}" "${wanted}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the public ${wanted} is not exported")
    endif()
endforeach()
foreach(symbol IN LISTS exported)
    if(symbol MATCHES "varnel::(platform|ossl|ppk|detail)::|varnel::Key::|varnel::k[A-Za-z0-9]+KeyType|varnel::FindKeyType\\(|varnel::AllKeyTypes|varnel::SshBuffer|varnel::ByteReader|ReadOpenSshPrivateKey|ReadPemPkcsPrivateKey|LoadPrivateKey\\(std::span<unsigned char const, [0-9]+ul>, bool")
        message(FATAL_ERROR "an internal symbol is exported: ${symbol}")
    endif()
endforeach()

# The examples against the installed shared library.
file(GLOB example_sources ${SOURCE_DIR}/examples/*.cpp)
file(COPY ${SOURCE_DIR}/examples/CMakeLists.txt ${example_sources} DESTINATION ${work}/examples)
run_checked("examples configure" ${CMAKE_COMMAND} -S ${work}/examples -B ${work}/examples-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${work}/prefix -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run_checked("examples build" ${CMAKE_COMMAND} --build ${work}/examples-build)
run_checked("sign_and_verify" ${work}/examples-build/sign_and_verify ed25519)
if(NOT LAST_OUTPUT MATCHES "^ssh-ed25519 AAAA")
    message(FATAL_ERROR "sign_and_verify printed:\n${LAST_OUTPUT}")
endif()
run_checked("ldd" ldd ${work}/examples-build/sign_and_verify)
if(NOT LAST_OUTPUT MATCHES "libvarnel\\.so\\.${VERSION_MAJOR} => ")
    message(FATAL_ERROR "the example does not use the shared library:\n${LAST_OUTPUT}")
endif()
if(WITH_CLI)
    run_checked("installed varnel" ${work}/prefix/bin/varnel --version)
endif()

file(REMOVE_RECURSE ${work})
