# The Windows build made on Linux: test executables run through Wine, in a
# Wine prefix of this build folder, and GoogleTest is built for the target from
# Debian's googletest sources. Included by the top-level CMakeLists.txt before
# any target exists, so every target picks up the emulator.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
  return()
endif()

if(MSVC)
  # The entry point's catch-all must see structured exceptions too.
  message(FATAL_ERROR "Microsoft's compiler is not supported; build with mingw-w64 "
                      "(the windows preset)")
endif()

# Wine's 64-bit loader itself: Debian's `wine` script would warn on every run
# that the 32-bit half is not installed, which 64-bit programs do not need.
find_program(QUOREL_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(QUOREL_WINE NAMES wine64 wine REQUIRED)
get_filename_component(_quorel_wine_dir "${QUOREL_WINE}" DIRECTORY)
find_program(QUOREL_WINESERVER NAMES wineserver64 wineserver HINTS "${_quorel_wine_dir}" REQUIRED)
set(QUOREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "The Wine prefix the tests run in (made on first use)")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(QUOREL_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUOREL_WINE_RUN}")

# mingw's own zlib, linked in like the run-time libraries.
set(ZLIB_USE_STATIC_LIBS ON)

# GoogleTest for the target, as the targets find_package(GTest) would give.
macro(quorel_target_googletest)
  set(QUOREL_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS "${QUOREL_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${QUOREL_GOOGLETEST_SOURCE} "
                        "(Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUOREL_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(_quorel_gtest gtest gtest_main gmock gmock_main)
    # Its warnings are not ours to fix.
    set_target_properties(${_quorel_gtest} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::${_quorel_gtest})
      add_library(GTest::${_quorel_gtest} ALIAS ${_quorel_gtest})
    endif()
  endforeach()
endmacro()
