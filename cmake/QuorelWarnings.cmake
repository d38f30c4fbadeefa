# Warnings and sanitizers shared by every target of the project.
add_library(quorel_options INTERFACE)
target_compile_features(quorel_options INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(quorel_options INTERFACE /W4)
else()
  target_compile_options(quorel_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
  if(QUOREL_WERROR)
    target_compile_options(quorel_options INTERFACE -Werror)
  endif()
endif()

set(QUOREL_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined or thread)")
if(QUOREL_SANITIZE)
  list(JOIN QUOREL_SANITIZE "," _quorel_san)
  target_compile_options(quorel_options INTERFACE -fsanitize=${_quorel_san} -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(quorel_options INTERFACE -fsanitize=${_quorel_san})
endif()
