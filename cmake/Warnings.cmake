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
