# Warnings in our own code. They are errors in our own checks (the Makefile's
# targets and CI turn ROUTER_WERROR on); a packager's or a newcomer's plain
# build with a newer compiler warns instead of failing.
option(ROUTER_WERROR "Treat warnings as errors" OFF)

function(router_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${ROUTER_WERROR}>:-Werror>)
endfunction()
