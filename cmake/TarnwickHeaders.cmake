# tarnwick_public_headers(<target>)
#
# Gives <target> an include folder of its own in the build tree that holds
# links to the headers among its sources and nothing else, each at its path
# below src/ ("views/ChangeMonitor.h"). That folder is the library's only
# public include path, so a library can include another's headers only if it
# links that library: a lower library that reaches up to a higher one's
# header does not compile. Call it after the target's sources are listed.
# Paths are taken below the src/ beside this file's folder, so that a project
# of its own that adds a folder of src/ (fuzz/) exposes the same paths.
function(tarnwick_public_headers target)
    get_filename_component(srcRoot ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src ABSOLUTE)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$")
            continue()
        endif()
        get_filename_component(header ${source} ABSOLUTE BASE_DIR ${folder})
        file(RELATIVE_PATH relative ${srcRoot} ${header})
        get_filename_component(linkFolder ${root}/${relative} DIRECTORY)
        file(MAKE_DIRECTORY ${linkFolder})
        file(CREATE_LINK ${header} ${root}/${relative} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
