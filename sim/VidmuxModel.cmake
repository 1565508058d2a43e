# vidmux_model: the simulator's code without TANGO (CMakeLists.txt here says
# what each file holds). A file of its own so that the fuzz project of fuzz/
# builds this same library, instrumented, rather than listing its sources
# again.
if(NOT TARGET tomlplusplus::tomlplusplus)
    find_package(tomlplusplus REQUIRED)
endif()
set(model_files
    topology.h topology.cpp
    topology_parser.h topology_parser.cpp
    generator.h generator.cpp
    latin1.h latin1.cpp
    catalogue.h catalogue.cpp
    routing.h routing.cpp
    dispatch.h dispatch.cpp
    server_options.h server_options.cpp
    simulator.h simulator.cpp
    registration.h registration.cpp)
list(TRANSFORM model_files PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(vidmux_model STATIC ${model_files})
target_include_directories(vidmux_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vidmux_model PUBLIC tarnwick_naming PRIVATE tomlplusplus::tomlplusplus)
