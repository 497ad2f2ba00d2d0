# The media-core tests decode what the encoder wrote with libjpeg itself, and
# reach the cores' internal headers.
foreach(_exe platform_dshow_tests platform_dshow_tests_tools)
  if(TARGET ${_exe})
    target_link_libraries(${_exe} PRIVATE JPEG::JPEG)
    target_include_directories(${_exe} PRIVATE ${CMAKE_SOURCE_DIR}/platform/dshow/src)
  endif()
endforeach()
