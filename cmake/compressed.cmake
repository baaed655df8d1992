# router_compressed(OUTPUT INPUT): INPUT compressed as Debian ships manual
# pages and changelogs, without a time stamp, so that the same source gives
# the same file.
function(router_compressed output input)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${input} > ${output}
    DEPENDS ${input})
endfunction()
