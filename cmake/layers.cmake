# The library's layers. Internal headers are included from the source root
# ("ssh/buffer.hpp"), but no target has the source root on its include path:
# each layer gets a folder of its own in the build tree, layers/<name>/,
# holding one symbolic link per source folder it may use (itself and the
# layers below it), and nothing else. So an upward include, such as
# "core/key_pair.hpp" from ssh/, finds no file and does not compile. The
# public headers (<varnel/...>) are open to every layer.
#
#   varnel_layer(<name> [<layer below>...])
#       Declares the folder <name>/ a layer that may use the layers named
#       and everything they may use. The layers named must be declared
#       before. The folder need not exist yet: its link then points nowhere
#       until it does. Makes the INTERFACE target varnel_layer_<name> that
#       carries the layer's include path.
#
#   varnel_layer_library(<target> LAYERS <layer>...)
#       Called once the folders' CMakeLists.txt have added their sources to
#       <target>: moves each source into an OBJECT library varnel_<layer>,
#       after the folder it is in, and makes <target> the sum of their
#       objects. They are compiled with that layer's include path and with
#       what <target> is given (its public include path, its definitions and
#       options, the usage requirements of what it links), not with its
#       private include path. A source in a folder that is no layer of
#       <target> stops the configuration.

set(VARNEL_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

function(varnel_layer name)
    set(visible ${name})
    foreach(below IN LISTS ARGN)
        if(NOT DEFINED VARNEL_LAYER_${below}_VISIBLE)
            message(FATAL_ERROR "varnel_layer(${name}): layer ${below} is not declared before it")
        endif()
        list(APPEND visible ${VARNEL_LAYER_${below}_VISIBLE})
    endforeach()
    list(REMOVE_DUPLICATES visible)
    set(VARNEL_LAYER_${name}_VISIBLE ${visible} CACHE INTERNAL "Folders the layer ${name} may include")

    # Made afresh on every configuration, so that no link outlives the table.
    # REMOVE_RECURSE removes the links themselves, never what they point to.
    set(dir ${VARNEL_LAYERS_DIR}/${name})
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    foreach(folder IN LISTS visible)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
    endforeach()

    add_library(varnel_layer_${name} INTERFACE)
    target_include_directories(varnel_layer_${name} INTERFACE ${dir})
endfunction()

function(varnel_layer_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAYERS")
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
        string(REGEX REPLACE "/.*" "" folder "${relative}")
        if(NOT folder IN_LIST arg_LAYERS)
            message(FATAL_ERROR "${relative} is in no layer of ${target}: declare its folder with "
                                "varnel_layer() and name it in varnel_layer_library()")
        endif()
        list(APPEND sources_${folder} ${source})
    endforeach()

    set_property(TARGET ${target} PROPERTY SOURCES "")
    foreach(layer IN LISTS arg_LAYERS)
        if(NOT sources_${layer})
            continue()  # a folder with no sources yet
        endif()
        add_library(varnel_${layer} OBJECT ${sources_${layer}})
        target_include_directories(varnel_${layer} PRIVATE
            $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
        target_link_libraries(varnel_${layer} PRIVATE varnel_layer_${layer}
            $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
        target_compile_definitions(varnel_${layer} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
        target_compile_options(varnel_${layer} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:varnel_${layer}>)
    endforeach()
endfunction()
