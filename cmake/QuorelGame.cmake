# Games built with Quorel: each is an executable with its own identity, read from a
# game.cmake file beside the game's folder of web files.
#
#   quorel_read_game(<game.cmake> <prefix>)
#     Reads and checks the file; sets <prefix>_NAME, _WINDOW_TITLE, _EXECUTABLE (this
#     system's file name, ".exe" included on Windows), _DATA_FOLDER, _WEB_FOLDER, _ICON,
#     _CROSS_PROMOTION_URL, _CROSS_PROMOTION_APPID and _ACHIEVEMENTS in the caller's scope.
#     For the selected game (QUOREL_GAME) the QUOREL_* cache variables that are set
#     override its values.
#   quorel_add_game(<target> GAME <game.cmake>)
#     The game's executable: the program with the game's identity, archive and icon,
#     named after the game.
#
# A game.cmake sets, with paths relative to its own folder:
#   GAME_NAME                 the name players see ("Thornvale")
#   GAME_WINDOW_TITLE         the window's title (default: GAME_NAME)
#   GAME_EXECUTABLE           the Linux executable's name ("thornvale")
#   GAME_WINDOWS_EXECUTABLE   the Windows executable's name without ".exe" ("Thornvale")
#   GAME_DATA_FOLDER          the folder of everything the program writes ("thornvale")
#   GAME_WEB_FOLDER           the folder of web files packed into the archive
#   GAME_ICON                 one square PNG, 256 pixels a side or more
#   GAME_CROSS_PROMOTION_URL, GAME_CROSS_PROMOTION_APPID   the promoted store page
#   GAME_ACHIEVEMENTS         the local Steam emulation's default achievement list

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/CheckCrossPromotion.cmake)

set(QUOREL_GAME_TEMPLATE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# A value that becomes a C++ string literal, with quotes and backslashes escaped.
function(_quorel_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(_quorel_game_path out game_dir path what game_file)
  if(NOT path)
    message(FATAL_ERROR "${game_file}: ${what} is not set")
  endif()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${game_dir}" NORMALIZE OUTPUT_VARIABLE path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${game_file}: ${what} ${path} does not exist")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(quorel_read_game game_file prefix)
  cmake_path(ABSOLUTE_PATH game_file NORMALIZE)
  if(NOT EXISTS "${game_file}")
    message(FATAL_ERROR "The game file ${game_file} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${game_file}")
  foreach(name NAME WINDOW_TITLE EXECUTABLE WINDOWS_EXECUTABLE DATA_FOLDER WEB_FOLDER ICON
               CROSS_PROMOTION_URL CROSS_PROMOTION_APPID ACHIEVEMENTS)
    unset(GAME_${name})
  endforeach()
  include("${game_file}")
  cmake_path(GET game_file PARENT_PATH game_dir)
  if(NOT GAME_WINDOW_TITLE)
    set(GAME_WINDOW_TITLE "${GAME_NAME}")
  endif()
  set(selected OFF)
  if(game_file STREQUAL _quorel_selected_game_file)
    set(selected ON)
    foreach(pair WINDOW_TITLE:QUOREL_WINDOW_TITLE WEB_FOLDER:QUOREL_GAME_DIR
                 CROSS_PROMOTION_URL:QUOREL_CROSS_PROMOTION_URL
                 CROSS_PROMOTION_APPID:QUOREL_CROSS_PROMOTION_APPID
                 ACHIEVEMENTS:QUOREL_ACHIEVEMENTS_FILE ICON:QUOREL_GAME_ICON)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 field)
      list(GET pair 1 variable)
      if(NOT "${${variable}}" STREQUAL "")
        set(GAME_${field} "${${variable}}")
      endif()
    endforeach()
  endif()

  if(NOT GAME_NAME)
    message(FATAL_ERROR "${game_file}: GAME_NAME is not set")
  endif()
  # Names that become file and folder names: plain, so no value can reach outside the
  # folders they are put in, and the same on every system.
  foreach(field EXECUTABLE WINDOWS_EXECUTABLE DATA_FOLDER)
    if(NOT GAME_${field} MATCHES "^[A-Za-z0-9_][A-Za-z0-9._-]*$" OR GAME_${field} MATCHES "\\.\\.")
      message(FATAL_ERROR "${game_file}: GAME_${field} must be a plain name (letters, digits, "
        "'.', '_', '-'; not starting with '.' or '-'), not \"${GAME_${field}}\"")
    endif()
  endforeach()
  if(NOT GAME_CROSS_PROMOTION_APPID MATCHES "^[1-9][0-9]*$" OR GAME_CROSS_PROMOTION_APPID GREATER 4294967295)
    message(FATAL_ERROR "${game_file}: GAME_CROSS_PROMOTION_APPID must be a Steam app id above 0, "
      "not \"${GAME_CROSS_PROMOTION_APPID}\"")
  endif()
  quorel_check_cross_promotion_url("${GAME_CROSS_PROMOTION_URL}")
  _quorel_game_path(web "${game_dir}" "${GAME_WEB_FOLDER}" GAME_WEB_FOLDER "${game_file}")
  _quorel_game_path(icon "${game_dir}" "${GAME_ICON}" GAME_ICON "${game_file}")
  _quorel_game_path(achievements "${game_dir}" "${GAME_ACHIEVEMENTS}" GAME_ACHIEVEMENTS
    "${game_file}")
  if(WIN32)
    set(executable "${GAME_WINDOWS_EXECUTABLE}.exe")
  else()
    set(executable "${GAME_EXECUTABLE}")
  endif()

  set(${prefix}_FILE "${game_file}" PARENT_SCOPE)
  set(${prefix}_NAME "${GAME_NAME}" PARENT_SCOPE)
  set(${prefix}_WINDOW_TITLE "${GAME_WINDOW_TITLE}" PARENT_SCOPE)
  set(${prefix}_EXECUTABLE "${executable}" PARENT_SCOPE)
  set(${prefix}_EXECUTABLE_STEM "${GAME_EXECUTABLE}" PARENT_SCOPE)
  set(${prefix}_WINDOWS_EXECUTABLE_STEM "${GAME_WINDOWS_EXECUTABLE}" PARENT_SCOPE)
  set(${prefix}_DATA_FOLDER "${GAME_DATA_FOLDER}" PARENT_SCOPE)
  set(${prefix}_WEB_FOLDER "${web}" PARENT_SCOPE)
  set(${prefix}_ICON "${icon}" PARENT_SCOPE)
  set(${prefix}_CROSS_PROMOTION_URL "${GAME_CROSS_PROMOTION_URL}" PARENT_SCOPE)
  set(${prefix}_CROSS_PROMOTION_APPID "${GAME_CROSS_PROMOTION_APPID}" PARENT_SCOPE)
  set(${prefix}_ACHIEVEMENTS "${achievements}" PARENT_SCOPE)
endfunction()

# The library that holds the game's GameIdentity (made once per game file). Two games
# of one build may not share a data folder: they would see each other's saves.
function(quorel_game_identity game_file out_target)
  quorel_read_game("${game_file}" _game)
  string(MAKE_C_IDENTIFIER "${_game_DATA_FOLDER}" key)
  set(target "quorel_identity_${key}")
  get_property(owner GLOBAL PROPERTY QUOREL_GAME_DATA_FOLDER_${key})
  if(owner AND NOT owner STREQUAL _game_FILE)
    message(FATAL_ERROR "${_game_FILE} and ${owner} both use the data folder "
      "\"${_game_DATA_FOLDER}\"; each game needs its own")
  endif()
  if(NOT TARGET ${target})
    set_property(GLOBAL PROPERTY QUOREL_GAME_DATA_FOLDER_${key} "${_game_FILE}")
    set(_game_file "${_game_FILE}")
    _quorel_cxx_literal(_game_name_literal "${_game_NAME}")
    _quorel_cxx_literal(_game_title_literal "${_game_WINDOW_TITLE}")
    _quorel_cxx_literal(_game_data_folder_literal "${_game_DATA_FOLDER}")
    _quorel_cxx_literal(_game_promotion_url_literal "${_game_CROSS_PROMOTION_URL}")
    set(_game_promotion_appid "${_game_CROSS_PROMOTION_APPID}")
    set(source "${CMAKE_BINARY_DIR}/games/${key}/GameIdentity.cpp")
    # The achievement list is embedded as it is, so any content survives.
    set(_game_embedded "identity_${key}")
    configure_file("${QUOREL_GAME_TEMPLATE_DIR}/GameIdentity.cpp.in" "${source}" @ONLY)
    add_library(${target} STATIC "${source}")
    quorel_embed_files(${target} ${_game_embedded} TEXT Achievements "${_game_ACHIEVEMENTS}")
    target_include_directories(${target} PRIVATE
      "${CMAKE_SOURCE_DIR}/platform/identity/include")
    target_link_libraries(${target} PRIVATE quorel_options)
  endif()
  set(${out_target} ${target} PARENT_SCOPE)
endfunction()

function(quorel_add_game target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GAME" "")
  if(NOT arg_GAME)
    message(FATAL_ERROR "quorel_add_game(${target}): GAME <game.cmake> is required")
  endif()
  quorel_read_game("${arg_GAME}" game)
  quorel_game_identity("${arg_GAME}" identity)
  add_executable(${target} WIN32 "${CMAKE_SOURCE_DIR}/host/main.cpp")
  target_link_libraries(${target} PRIVATE quorel_system quorel_options)
  set_target_properties(${target} PROPERTIES QUOREL_GAME_IDENTITY ${identity})
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${game_WINDOWS_EXECUTABLE_STEM}")
    if(MINGW)
      # The entry point is wWinMain.
      target_link_options(${target} PRIVATE -municode)
    endif()
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${game_EXECUTABLE_STEM}")
  endif()
  quorel_embed_resources(${target} WEB "${game_WEB_FOLDER}" ICON "${game_ICON}"
    NAME "${game_NAME}")
endfunction()
