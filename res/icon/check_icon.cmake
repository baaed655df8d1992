# Fails when the committed icon differs from what draw_icon draws now.
execute_process(COMMAND ${DRAW} ${SCRATCH} RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "draw_icon failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ICON} ${SCRATCH} RESULT_VARIABLE different)
if(NOT different EQUAL 0)
  message(FATAL_ERROR "${ICON} is not what draw_icon draws; redraw it (see draw_icon.cpp)")
endif()
