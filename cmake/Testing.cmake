enable_testing()
include(GoogleTest)

# ravelin_gtest(<target> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
# One GoogleTest executable; every test case becomes a CTest test. A test that
# calls GTEST_SKIP (a missing tool, a missing privilege) shows as skipped.
function(ravelin_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Support shared by every test folder (temporary folders, ...).
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # gtest_discover_tests already marks a test that calls GTEST_SKIP as skipped.
  set(_props "")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(RAVELIN_SANITIZE STREQUAL "thread")
    list(APPEND _props ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/tsan.supp")
  elseif(RAVELIN_SANITIZE STREQUAL "address")
    list(APPEND _props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${_props}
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
  # Tests that judge our output with an outside tool (ffprobe, exiftool,
  # tiffdump, djpeg...) live in *_tooltest.cpp files: they get their own
  # executable with the CTest label "tool", and skip when the tool is missing.
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB_RECURSE _tooltests CONFIGURE_DEPENDS ${dir}/*_tooltest.cpp)
  foreach(kind plain tool)
    if(kind STREQUAL "plain")
      set(_exe ${target})
      set(_srcs ${_tests})
      set(_labels "")
    else()
      set(_exe ${target}_tools)
      set(_srcs ${_tooltests})
      set(_labels tool)
    endif()
    if(_srcs)
      ravelin_gtest(${_exe} SOURCES ${_srcs} LIBS ${libs} LABELS ${_labels})
      target_include_directories(${_exe} PRIVATE ${dir})
      target_compile_definitions(${_exe} PRIVATE
        RAVELIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests"
        RAVELIN_BIN_DIR="${RAVELIN_BIN_DIR}"
        RAVELIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
  file(GLOB _helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
  foreach(h ${_helpers})
    get_filename_component(_name ${h} NAME_WE)
    add_executable(${_name} ${h})
    target_link_libraries(${_name} PRIVATE ${libs})
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      BUILD_RPATH "${RAVELIN_BIN_DIR}")
    foreach(_exe ${target} ${target}_tools)
      if(TARGET ${_exe})
        add_dependencies(${_exe} ${_name})
      endif()
    endforeach()
  endforeach()
  if(EXISTS ${dir}/CMakeLists.extra.cmake)
    include(${dir}/CMakeLists.extra.cmake)
  endif()
endfunction()
