# A module with a DllGetClassObject export and a class it registers in the
# class table while it is loaded; the tests load it by name from the test
# program's folder.
add_library(ComTestModule MODULE ${dir}/testmodule/com_test_module.cpp)
target_link_libraries(ComTestModule PRIVATE platform)
target_include_directories(ComTestModule PRIVATE ${dir})
set_target_properties(ComTestModule PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests BUILD_RPATH "${RAVELIN_BIN_DIR}")
if(TARGET ${target})
  add_dependencies(${target} ComTestModule)
endif()
