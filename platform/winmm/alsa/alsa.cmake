# ALSA sequencer driver, over alsa-lib directly.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
# RealtimeKit is asked over D-Bus.
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET GLOBAL dbus-1)
target_sources(router_winmm PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/realtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/realtime_kit.cpp
)
target_include_directories(router_winmm PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(router_winmm PUBLIC PkgConfig::ALSA PRIVATE PkgConfig::DBUS)
