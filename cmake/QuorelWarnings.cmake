# Warnings and sanitizers shared by every target of the project.
add_library(quorel_options INTERFACE)
target_compile_features(quorel_options INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(quorel_options INTERFACE /W4)
else()
  # C++ only: the resource tables are assembler files, which take none of these.
  set(_cxx "$<COMPILE_LANGUAGE:CXX>")
  target_compile_options(quorel_options INTERFACE
    "$<${_cxx}:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wnon-virtual-dtor;-Woverloaded-virtual>"
    "$<${_cxx}:-Wcast-align;-Wformat=2;-Wimplicit-fallthrough>")
  # GCC 12 reports std::string copies as overlapping at -O2 and above (GCC bug
  # 105329) and null dereferences inside libstdc++'s streams; both are false
  # positives in the library's own headers. Drop this when the compiler is fixed.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(quorel_options INTERFACE "$<${_cxx}:-Wno-restrict>")
  endif()
endif()

set(QUOREL_SANITIZE "" CACHE STRING "Sanitizers to build with (address;undefined or thread)")
if(QUOREL_SANITIZE)
  list(JOIN QUOREL_SANITIZE "," _quorel_san)
  target_compile_options(quorel_options INTERFACE -fsanitize=${_quorel_san} -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(quorel_options INTERFACE -fsanitize=${_quorel_san})
  # Executables keep the standard library's inline code to themselves, so the engine's libraries
  # never run the sanitizers' copies of it (see the map file for why).
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(quorel_options INTERFACE
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/sanitizer-exports.map>")
  endif()
endif()
