# The one way a target lists its sources: every .cpp of its folders, found again at each
# build (CONFIGURE_DEPENDS), so an added or removed file needs no edit of a list.
#
#   quorel_glob_sources(<variable> <folder>...)
#     Sets <variable> to the .cpp files of each <folder> (relative to the calling
#     CMakeLists.txt; "." for its own folder), keeping this system's side of the
#     per-system twins: Name_win.cpp is built for Windows, where it replaces a Name.cpp
#     beside it; Name_linux.cpp, Name_posix.cpp and Name_standin.cpp (the stand-ins for
#     what Windows has) everywhere else.

include_guard(GLOBAL)

function(quorel_glob_sources out)
  set(patterns "")
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
      message(FATAL_ERROR "quorel_glob_sources: no folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    endif()
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${patterns})
  if(NOT found)
    message(FATAL_ERROR "quorel_glob_sources: no sources in ${ARGN}")
  endif()
  set(sources "")
  foreach(file IN LISTS found)
    if(WIN32)
      if(file MATCHES "_(linux|posix|standin)\\.cpp$")
        continue()
      endif()
      string(REGEX REPLACE "\\.cpp$" "_win.cpp" twin "${file}")
      if(NOT file MATCHES "_win\\.cpp$" AND twin IN_LIST found)
        continue()
      endif()
    elseif(file MATCHES "_win\\.cpp$")
      continue()
    endif()
    list(APPEND sources "${file}")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Keeps one of a folder's two test-hook files in the source list `var`: `hooks` (a file name
# in `folder`) with QUOREL_TEST_HOOKS, the stand-in `without` (which refuses the hooks) otherwise.
function(quorel_pick_test_hooks var folder hooks without)
  if(QUOREL_TEST_HOOKS)
    set(dropped ${without})
  else()
    set(dropped ${hooks})
  endif()
  string(REPLACE "." "\\." dropped "${dropped}")
  set(sources ${${var}})
  list(FILTER sources EXCLUDE REGEX "/${folder}/${dropped}$")
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
