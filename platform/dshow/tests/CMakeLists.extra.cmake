# The media-core tests decode what the encoder wrote with libjpeg itself, and
# reach the cores' internal headers.
if(TARGET platform_dshow_tests)
  target_link_libraries(platform_dshow_tests PRIVATE JPEG::JPEG)
  target_include_directories(platform_dshow_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/dshow/src)
endif()
