# The media-core tests decode what the encoder wrote with libjpeg itself.
if(TARGET platform_dshow_tests)
  target_link_libraries(platform_dshow_tests PRIVATE JPEG::JPEG)
endif()
