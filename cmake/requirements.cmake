# What the Linux build needs, checked up front. Every missing piece adds its
# Debian package to ROUTER_MISSING_PACKAGES; CMakeLists.txt then stops with
# one line that names them all, instead of a page of CMake's search paths.
set(ROUTER_MISSING_PACKAGES "")

# router_require_program(VAR PACKAGE NAME...): the first program found of the names.
macro(router_require_program var package)
  find_program(${var} NAMES ${ARGN})
  if(NOT ${var})
    list(APPEND ROUTER_MISSING_PACKAGES ${package})
  endif()
endmacro()

# router_require_module(MODULE PACKAGE): a library that pkg-config knows.
macro(router_require_module module package)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    list(APPEND ROUTER_MISSING_PACKAGES pkg-config)
  else()
    pkg_check_modules(ROUTER_REQUIRED_${module} QUIET ${module})
    if(NOT ROUTER_REQUIRED_${module}_FOUND)
      list(APPEND ROUTER_MISSING_PACKAGES ${package})
    endif()
  endif()
endmacro()

# router_require_package(NAME PACKAGE [find_package arguments]): a CMake package.
macro(router_require_package name package)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    list(APPEND ROUTER_MISSING_PACKAGES ${package})
  endif()
endmacro()

# windres compiles the resources and runs the mingw C preprocessor.
router_require_program(WINDRES binutils-mingw-w64-i686 i686-w64-mingw32-windres x86_64-w64-mingw32-windres windres)
router_require_program(ROUTER_RC_PREPROCESSOR gcc-mingw-w64-i686 i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc)
router_require_module(jack libjack-jackd2-dev)
router_require_module(alsa libasound2-dev)
router_require_package(Qt6 qt6-base-dev COMPONENTS Widgets)
router_require_package(ZLIB zlib1g-dev)
if(ROUTER_BUILD_TESTS)
  router_require_package(GTest libgtest-dev)
  find_path(ROUTER_GMOCK_HEADERS gmock/gmock.h)
  if(NOT ROUTER_GMOCK_HEADERS)
    list(APPEND ROUTER_MISSING_PACKAGES libgmock-dev)
  endif()
  router_require_package(Qt6 qt6-base-dev COMPONENTS Test)
endif()
list(REMOVE_DUPLICATES ROUTER_MISSING_PACKAGES)
