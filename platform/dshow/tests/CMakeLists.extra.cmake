# The decode core's tests reach its internal headers.
if(TARGET platform_dshow_tests)
  target_include_directories(platform_dshow_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/dshow/src)
endif()
