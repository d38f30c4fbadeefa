# Extra wiring of the Steam layer's tests; included from tests/CMakeLists.txt once the
# steam_tests executable exists.

# Fake Steam client libraries, one per flavour of the library's exports.
foreach(_flavour CURRENT OLDER PARTIAL NOSTART)
  string(TOLOWER "${_flavour}" _name)
  add_library(fake_steam_${_name} MODULE
    "${CMAKE_SOURCE_DIR}/tests/fixtures/steam/FakeSteamApi.cpp")
  target_compile_definitions(fake_steam_${_name} PRIVATE FAKE_STEAM_${_flavour})
  target_link_libraries(fake_steam_${_name} PRIVATE quorel_options)
  # Only the exports are visible, as in the real library.
  set_target_properties(fake_steam_${_name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  add_dependencies(steam_tests fake_steam_${_name})
  target_compile_definitions(steam_tests PRIVATE
    FAKE_STEAM_${_flavour}_PATH="$<TARGET_FILE:fake_steam_${_name}>")
endforeach()

target_include_directories(steam_tests PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}"
  "${CMAKE_SOURCE_DIR}/tests/fixtures/steam")
target_link_libraries(steam_tests PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(steam_tests PRIVATE
  QUOREL_ACHIEVEMENTS_FILE_PATH="${QUOREL_SELECTED_ACHIEVEMENTS}")

# The crash report tests run the whole program.
add_dependencies(steam_tests ${QUOREL_GAME_TARGET})
target_compile_definitions(steam_tests PRIVATE QUOREL_PROGRAM_PATH="$<TARGET_FILE:${QUOREL_GAME_TARGET}>")
