# Wiring of win32_tests, included after the target exists: an archive packed
# from a fixture folder by the same rule as the game's, and the program's icon,
# are linked in as its resources.
get_filename_component(_quorel_win32_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(_quorel_win32_icon "${QUOREL_RESOURCES_SOURCE_DIR}/icon/thornvale.ico")
quorel_embed_test_resources(win32_tests
  DIR "${_quorel_win32_root}/tests/fixtures/win32/site"
  ICON "${_quorel_win32_icon}"
  ZIP_PATH_VARIABLE _quorel_win32_test_zip
  # A name no request reaches, which the resource reader still lists.
  UNSERVABLE "scenes/first scene.txt")
target_include_directories(win32_tests PRIVATE "${_quorel_win32_root}/platform/win32/src"
  "${_quorel_win32_root}/resources")
target_compile_definitions(win32_tests PRIVATE
  QUOREL_TEST_ZIP="${_quorel_win32_test_zip}"
  QUOREL_TEST_ICON="${_quorel_win32_icon}")
