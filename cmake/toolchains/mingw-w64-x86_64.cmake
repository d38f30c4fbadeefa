# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# variant, so std::thread and std::mutex work). cmake/QuorelWindows.cmake runs
# the tests through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quorel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quorel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quorel_mingw}-g++-posix)
set(CMAKE_ASM_COMPILER ${_quorel_mingw}-gcc-posix)
set(CMAKE_RC_COMPILER ${_quorel_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_quorel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run-time libraries and winpthread are linked in, so the
# executable runs on a Windows with nothing installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

