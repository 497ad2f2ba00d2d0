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
  # Tests of one folder that share machine-wide names (the suite's "Global\"
  # mutexes) set RAVELIN_TEST_RESOURCE_LOCK so that CTest runs them one at a time.
  if(RAVELIN_TEST_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${RAVELIN_TEST_RESOURCE_LOCK})
  endif()
  if(RAVELIN_SANITIZE STREQUAL "thread")
    # Libraries not built with the sanitizer (Qt, X, FFmpeg) synchronise in
    # ways it cannot see; what they do through intercepted calls is theirs.
    list(APPEND _props ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/tsan.supp:ignore_noninstrumented_modules=1")
  elseif(RAVELIN_SANITIZE STREQUAL "address")
    list(APPEND _props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${_props}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${RAVELIN_BIN_DIR}")
endfunction()

# ravelin_check_listed(<what> <dir> [FLAT] GLOBS <globs...> LISTED <files...>)
# The source lists are written by hand: they are the index of a folder. A
# file that matches <globs> under <dir> (in its subfolders too, unless FLAT)
# but is in no list stops the configuration, so that nothing is left out
# (or built) by accident.
function(ravelin_check_listed what dir)
  cmake_parse_arguments(ARG "FLAT" "" "GLOBS;LISTED" ${ARGN})
  set(_globs)
  foreach(g ${ARG_GLOBS})
    list(APPEND _globs ${dir}/${g})
  endforeach()
  if(ARG_FLAT)
    file(GLOB _found CONFIGURE_DEPENDS ${_globs})
  else()
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${_globs})
  endif()
  set(_listed)
  foreach(f ${ARG_LISTED})
    get_filename_component(_abs ${f} ABSOLUTE BASE_DIR ${dir})
    list(APPEND _listed ${_abs})
    if(NOT EXISTS ${_abs})
      message(FATAL_ERROR "${what}: listed file ${f} does not exist in ${dir}")
    endif()
  endforeach()
  foreach(f ${_found})
    if(NOT f IN_LIST _listed)
      file(RELATIVE_PATH _rel ${dir} ${f})
      message(FATAL_ERROR "${what}: ${_rel} in ${dir} is in no source list; add it to the list")
    endif()
  endforeach()
endfunction()

# ravelin_test_folder(<target> <dir> LIBS <libs...> TESTS <files...>
#                     [TOOLTESTS <files...>] [HELPERS <files...>])
# The *_test.cpp files (relative to <dir>) go into one GoogleTest executable
# <target>. Tests that judge our output with an outside tool (ffprobe,
# exiftool, tiffdump, djpeg...) are *_tooltest.cpp files: they get their own
# executable <target>_tools with the CTest label "tool", and skip when the
# tool is missing. Every helper becomes a small program of its own in
# build/tests (child processes that tests start). A folder may add more with a
# CMakeLists.extra.cmake of its own.
function(ravelin_test_folder target dir)
  cmake_parse_arguments(ARG "" "" "LIBS;TESTS;TOOLTESTS;HELPERS" ${ARGN})
  set(libs ${ARG_LIBS})
  ravelin_check_listed(${target} ${dir} GLOBS *_test.cpp *_tooltest.cpp helpers/*.cpp
    LISTED ${ARG_TESTS} ${ARG_TOOLTESTS} ${ARG_HELPERS})
  list(TRANSFORM ARG_TESTS PREPEND ${dir}/)
  list(TRANSFORM ARG_TOOLTESTS PREPEND ${dir}/)
  list(TRANSFORM ARG_HELPERS PREPEND ${dir}/)
  foreach(kind plain tool)
    if(kind STREQUAL "plain")
      set(_exe ${target})
      set(_srcs ${ARG_TESTS})
      set(_labels "")
    else()
      set(_exe ${target}_tools)
      set(_srcs ${ARG_TOOLTESTS})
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
  foreach(h ${ARG_HELPERS})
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
