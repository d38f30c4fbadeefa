# Wiring of system_tests (made in tests/CMakeLists.txt): the test archive and the game's
# icon linked as the executable's resources, the fixture folder's path, and a second
# executable without any resources for the missing-archive path.
set(_system_fixtures ${CMAKE_SOURCE_DIR}/tests/fixtures/system)
# "a%20b.txt" is there to show that a request's %20 never reaches it.
quorel_embed_test_resources(system_tests DIR ${_system_fixtures}/archive
  ICON ${QUOREL_RESOURCES_SOURCE_DIR}/icon/thornvale.ico UNSERVABLE "a%20b.txt")
target_compile_definitions(system_tests PRIVATE
  QUOREL_SYSTEM_FIXTURES="${_system_fixtures}")

add_executable(system_noarchive_tests ${CMAKE_CURRENT_SOURCE_DIR}/unit/NoArchiveContentTest.cpp)
target_link_libraries(system_noarchive_tests PRIVATE quorel_system GTest::gtest_main
  GTest::gmock quorel_options)
target_include_directories(system_noarchive_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit)
gtest_discover_tests(system_noarchive_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ${QUOREL_UNIT_TEST_PROPERTIES})
