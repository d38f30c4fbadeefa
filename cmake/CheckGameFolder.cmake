# A game folder must exist and hold index.html at its root, the page the
# program starts on (names are looked up without regard to letter case). The
# packing tool checks the same at every build, after its ignore rules; this
# check stops the configure step early with the folder's name.
#
# Included by resources/CMakeLists.txt, and usable alone:
#   cmake -DQUOREL_GAME_DIR=<folder> -P cmake/CheckGameFolder.cmake

function(quorel_check_game_folder folder)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "The game folder ${folder} does not exist (QUOREL_GAME_DIR)")
  endif()
  file(GLOB children LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  foreach(child IN LISTS children)
    string(TOLOWER "${child}" lower)
    if(lower STREQUAL "index.html")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR
    "The game folder ${folder} has no index.html at its root, the page the game starts on "
    "(QUOREL_GAME_DIR names the folder of the game's web files)")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quorel_check_game_folder("${QUOREL_GAME_DIR}")
endif()
