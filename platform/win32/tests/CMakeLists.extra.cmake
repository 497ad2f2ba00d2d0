# A small shared module that the module-loading tests load by name from the
# test program's folder.
add_library(Win32TestModule MODULE ${dir}/testmodule/win32_test_module.cpp)
target_link_libraries(Win32TestModule PRIVATE platform)
set_target_properties(Win32TestModule PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests BUILD_RPATH "${RAVELIN_BIN_DIR}")
if(TARGET ${target})
  add_dependencies(${target} Win32TestModule)
endif()
