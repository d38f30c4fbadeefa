# The WebKitGTK engine, included by platform/runtime/CMakeLists.txt once
# pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0) found the libraries.
set(_page_script_cpp ${CMAKE_CURRENT_BINARY_DIR}/webkitgtk/PageScript.cpp)
add_custom_command(OUTPUT ${_page_script_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_LIST_DIR}/PageScript.js
    -DOUTPUT=${_page_script_cpp} -DHEADER=webkitgtk/PageBridge.h
    -DNAMESPACE=quorel::runtime::webkitgtk::bridge -DFUNCTION=PageScript
    -P ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/PageScript.js ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake
  COMMENT "Embedding the page bridge's script"
  VERBATIM)
set(_bridge_script_cpp ${CMAKE_CURRENT_BINARY_DIR}/webkitgtk/BridgeScript.cpp)
add_custom_command(OUTPUT ${_bridge_script_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_LIST_DIR}/BridgeScript.js
    -DOUTPUT=${_bridge_script_cpp} -DHEADER=webkitgtk/PageBridge.h
    -DNAMESPACE=quorel::runtime::webkitgtk::bridge -DFUNCTION=BridgeScript
    -P ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/BridgeScript.js ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake
  COMMENT "Embedding the page bridge's own script"
  VERBATIM)
target_sources(quorel_runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BridgeJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramePath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GtkWindowHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HelperFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PageBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewObserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebKitGtkEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebKitGtkView.cpp
  ${_page_script_cpp}
  ${_bridge_script_cpp})
# The probe (Probe.h) is one of the test hooks (core/TestHooks.h).
if(QUOREL_TEST_HOOKS)
  target_sources(quorel_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Probe.cpp)
else()
  target_sources(quorel_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TestHooks_off.cpp)
endif()
target_link_libraries(quorel_runtime PRIVATE PkgConfig::WEBKIT)
target_compile_definitions(quorel_runtime PRIVATE QUOREL_HAVE_WEBKITGTK=1
  QUOREL_WEB_MEMORY_LIMIT_MB=${QUOREL_WEB_MEMORY_LIMIT_MB}u)
