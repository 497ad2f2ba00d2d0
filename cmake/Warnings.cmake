# Warnings on and clean for our own code.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # g++ otherwise accepts a class object passed through a C "...".
  $<$<COMPILE_LANGUAGE:CXX>:-Wconditionally-supported>
  -fno-strict-aliasing)
option(RAVELIN_WERROR "Treat warnings as errors" ON)
if(RAVELIN_WERROR)
  add_compile_options(-Werror)
endif()
# g++ 12 sees overlapping copies and impossible sizes inside the standard
# library's own inlined std::string and std::vector code at -O3 and under the
# thread sanitizer's instrumentation (known false positives of that release):
# keep the warnings, not the stop.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=array-bounds>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=stringop-overflow>)
endif()
