# The WebKitGTK engine, included by platform/runtime/CMakeLists.txt once
# pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0) found the libraries.
target_sources(quorel_runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BridgeTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GtkWindowHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HelperFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewObserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebKitGtkEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebKitGtkView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebsiteData.cpp)
# The probe (Probe.h) is one of the test hooks (core/TestHooks.h).
if(QUOREL_TEST_HOOKS)
  target_sources(quorel_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Probe.cpp)
else()
  target_sources(quorel_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TestHooks_off.cpp)
endif()
target_link_libraries(quorel_runtime PRIVATE PkgConfig::WEBKIT)
target_compile_definitions(quorel_runtime PRIVATE QUOREL_HAVE_WEBKITGTK=1
  QUOREL_WEB_MEMORY_LIMIT_MB=${QUOREL_WEB_MEMORY_LIMIT_MB}u)
list(APPEND QUOREL_RUNTIME_ENGINES WebKitGtk)
