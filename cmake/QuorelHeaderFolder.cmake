# Include folders that hold only the headers a target may include.
#
#   quorel_header_folder(<folder> <base> <header>...)
#     Makes <folder> hold, for each <header> (a path relative to <base>), a header of the
#     same relative path that includes <base>/<header>. A target given <folder> as an
#     include folder reaches those headers by their usual names ("host/HostMain.h") and no
#     other file of <base>: the system's code, whose headers sit in the source tree's root
#     beside everything else, exposes its rooms this way instead of the whole tree. The
#     headers are forwarded, not copied, so an edit of one is seen at once.

include_guard(GLOBAL)

function(quorel_header_folder folder base)
  if(NOT ARGN)
    message(FATAL_ERROR "quorel_header_folder(${folder}): no headers")
  endif()
  foreach(header IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${base}" OUTPUT_VARIABLE relative)
    if(NOT EXISTS "${path}" OR relative MATCHES "^\\.\\./")
      message(FATAL_ERROR "quorel_header_folder(${folder}): ${path} is no header under ${base}")
    endif()
    quorel_write_if_changed("${folder}/${relative}"
"// Made by cmake/QuorelHeaderFolder.cmake; the header is ${relative} of the sources.
#pragma once
#include \"${path}\"
")
  endforeach()
endfunction()
