# JACK driver, over libjack directly.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET GLOBAL jack)

# What every JACK client of ours needs on jackd and PipeWire alike: its
# properties for PipeWire's libjack, word of the server going away. The
# tools and the benchmark use it too.
add_library(router_jack_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/client_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_capacity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_watch.cpp
)
target_include_directories(router_jack_client PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The services' one deadline wait (deadline_wait.h), for its own files only.
target_include_directories(router_jack_client PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(router_jack_client PUBLIC PkgConfig::JACK)
router_warnings(router_jack_client)

target_sources(router_winmm PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports.cpp
)
target_include_directories(router_winmm PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(router_winmm PUBLIC PkgConfig::JACK router_jack_client)
