# RAVELIN_SANITIZE=address : AddressSanitizer + UndefinedBehaviorSanitizer
# RAVELIN_SANITIZE=thread  : ThreadSanitizer
# RAVELIN_SANITIZE=fuzzer  : both of the first, with libFuzzer's coverage, and
#                            the fuzz targets (clang only)
set(RAVELIN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address, thread or fuzzer")
set_property(CACHE RAVELIN_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(RAVELIN_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(RAVELIN_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(RAVELIN_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RAVELIN_SANITIZE=fuzzer needs clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  set(_san -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(NOT RAVELIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RAVELIN_SANITIZE must be empty, address, thread or fuzzer")
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
