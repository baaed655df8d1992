# JACK driver, over libjack directly.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET GLOBAL jack)
target_sources(router_winmm PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports.cpp
)
target_include_directories(router_winmm PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(router_winmm PUBLIC PkgConfig::JACK)
