# The WebKitGTK engine, included by platform/runtime/CMakeLists.txt once
# pkg_check_modules(WEBKIT IMPORTED_TARGET GLOBAL webkit2gtk-4.1 gtk+-3.0) found the libraries.
quorel_glob_sources(_webkitgtk_sources webkitgtk)
# The probe (Probe.h) is one of the test hooks (core/TestHooks.h); without them the file
# that refuses them stands in.
quorel_pick_test_hooks(_webkitgtk_sources webkitgtk Probe.cpp TestHooks_off.cpp)
target_sources(quorel_runtime PRIVATE ${_webkitgtk_sources})
target_link_libraries(quorel_runtime PRIVATE PkgConfig::WEBKIT)
target_compile_definitions(quorel_runtime PRIVATE QUOREL_HAVE_WEBKITGTK=1
  QUOREL_WEB_MEMORY_LIMIT_MB=${QUOREL_WEB_MEMORY_LIMIT_MB}u)
list(APPEND QUOREL_RUNTIME_ENGINES WebKitGtk)
