enable_testing()
include(GoogleTest)

# ravelin_gtest(<target> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
# One GoogleTest executable; every test case becomes a CTest test. A test that
# calls GTEST_SKIP (a missing tool, a missing privilege) shows as skipped.
function(ravelin_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS "${ARG_LABELS}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${RAVELIN_BIN_DIR}")
endfunction()

# ravelin_test_folder(<target> <dir> <libs...>)
# Every *_test.cpp under <dir> goes into one GoogleTest executable <target>;
# every .cpp under <dir>/helpers becomes a small program of its own in
# build/tests (child processes that tests start). A folder may add more with a
# CMakeLists.extra.cmake of its own.
function(ravelin_test_folder target dir)
  set(libs ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(_tests)
    ravelin_gtest(${target} SOURCES ${_tests} LIBS ${libs})
    target_include_directories(${target} PRIVATE ${dir})
    target_compile_definitions(${target} PRIVATE
      RAVELIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests"
      RAVELIN_BIN_DIR="${RAVELIN_BIN_DIR}"
      RAVELIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
  file(GLOB _helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
  foreach(h ${_helpers})
    get_filename_component(_name ${h} NAME_WE)
    add_executable(${_name} ${h})
    target_link_libraries(${_name} PRIVATE ${libs})
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      BUILD_RPATH "${RAVELIN_BIN_DIR}")
    if(TARGET ${target})
      add_dependencies(${target} ${_name})
    endif()
  endforeach()
  if(EXISTS ${dir}/CMakeLists.extra.cmake)
    include(${dir}/CMakeLists.extra.cmake)
  endif()
endfunction()
