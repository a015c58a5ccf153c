# The PE build of varnel.dll (included from com/CMakeLists.txt when the
# target is Windows): a self-contained DLL, its type library and version
# information as real resources, its exports from varnel.def.
if(NOT VARNEL_WIDL OR NOT EXISTS ${WINE_INCLUDE}/oaidl.idl)
    message(FATAL_ERROR "the Windows COM server needs Wine's widl and IDL files (wine64-tools, libwine-dev)")
endif()

# widl writes no help strings for enumeration members; tlb_member_help adds
# them. It runs here, at build time, so it is built for this machine by the
# host's compiler, not by the cross compiler.
find_program(VARNEL_HOST_CXX NAMES c++ g++ REQUIRED)
set(VARNEL_TLB_TOOL ${COM_BIN}/varnel_tlb_member_help)
add_custom_command(
    OUTPUT ${VARNEL_TLB_TOOL}
    COMMAND ${VARNEL_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror ${PROJECT_SOURCE_DIR}/tools/tlb_member_help.cpp
            -o ${VARNEL_TLB_TOOL}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/tlb_member_help.cpp
    COMMENT "host c++ varnel_tlb_member_help"
    VERBATIM)

add_custom_command(
    OUTPUT ${COM_BIN}/varnel_widl.tlb ${COM_BIN}/varnel_h.h ${COM_BIN}/varnel_i.c
    COMMAND ${VARNEL_WIDL} -I${WINE_INCLUDE} -m64 -t -h -u
            -T ${COM_BIN}/varnel_widl.tlb -H ${COM_BIN}/varnel_h.h -U ${COM_BIN}/varnel_i.c
            ${COM_SRC}/varnel.idl
    DEPENDS ${COM_SRC}/varnel.idl
    COMMENT "widl varnel.idl"
    VERBATIM)
add_custom_command(
    OUTPUT ${COM_BIN}/varnel_key_types.tlb
    COMMAND ${VARNEL_TLB_TOOL} ${COM_BIN}/varnel_widl.tlb ${COM_BIN}/varnel_key_types.tlb SSHKeyTypes
            ${VARNEL_KEY_TYPE_HELP}
    DEPENDS ${COM_BIN}/varnel_widl.tlb ${VARNEL_TLB_TOOL}
    COMMENT "Help strings of the SSHKeyTypes members"
    VERBATIM)
add_custom_command(
    OUTPUT ${COM_BIN}/varnel.tlb
    COMMAND ${VARNEL_TLB_TOOL} ${COM_BIN}/varnel_key_types.tlb ${COM_BIN}/varnel.tlb KeyFileFormat
            ${VARNEL_KEY_FORMAT_HELP}
    DEPENDS ${COM_BIN}/varnel_key_types.tlb ${VARNEL_TLB_TOOL}
    COMMENT "Help strings of the KeyFileFormat members"
    VERBATIM)
add_custom_target(varnel_com_generated DEPENDS ${COM_BIN}/varnel.tlb ${COM_BIN}/varnel_h.h ${COM_BIN}/varnel_i.c)

enable_language(RC)

add_library(varnel_com SHARED
    class_factory.cpp convert.cpp error_report.cpp file_names.cpp guids.cpp keys_object.cpp module.cpp
    registrar.cpp type_info.cpp
    varnel.rc varnel.def)
add_dependencies(varnel_com varnel_com_generated)
# The resource compiler reads varnel.tlb and varnel_version.h from here.
set_source_files_properties(varnel.rc PROPERTIES
    OBJECT_DEPENDS "${COM_BIN}/varnel.tlb;${COM_BIN}/varnel_version.h")
set_target_properties(varnel_com PROPERTIES
    PREFIX "" OUTPUT_NAME varnel
    RUNTIME_OUTPUT_DIRECTORY ${COM_BIN}
    # No import library: a COM server is reached through its class factory.
    ARCHIVE_OUTPUT_NAME varnel_com)
# The com layer's include path (cmake/layers.cmake), the public headers and
# the generated ones.
target_include_directories(varnel_com PRIVATE ${COM_BIN} ${PROJECT_SOURCE_DIR}/include ${VARNEL_GENERATED_INCLUDE})
# The project's warnings but -Wnon-virtual-dtor: COM interfaces have no
# virtual destructor by their binary contract (objects are destroyed through
# Release), so every interface class would warn.
add_library(varnel_com_options INTERFACE)
target_compile_options(varnel_com_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wcast-qual>)
# Warnings are errors where the other targets' are (the presets).
if(CMAKE_COMPILE_WARNING_AS_ERROR)
    target_compile_options(varnel_com_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
target_compile_definitions(varnel_com_options INTERFACE OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)
target_link_libraries(varnel_com PRIVATE varnel varnel_layer_com varnel_com_options OpenSSL::Crypto ole32 oleaut32 advapi32 uuid)
# Everything inside: libgcc, libstdc++ and winpthread statically, and no
# export of anything but the four entry points.
target_link_options(varnel_com PRIVATE -static -Wl,--exclude-all-symbols)

set(VARNEL_COM_DLL $<TARGET_FILE:varnel_com>)
set(VARNEL_COM_DLL ${VARNEL_COM_DLL} PARENT_SCOPE)

if(VARNEL_BUILD_TESTS)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/com ${CMAKE_BINARY_DIR}/tests/com)
endif()
