# RAVELIN_SANITIZE=address : AddressSanitizer + UndefinedBehaviorSanitizer
# RAVELIN_SANITIZE=thread  : ThreadSanitizer
set(RAVELIN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE RAVELIN_SANITIZE PROPERTY STRINGS "" address thread)

if(RAVELIN_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(RAVELIN_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT RAVELIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RAVELIN_SANITIZE must be empty, address or thread")
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
