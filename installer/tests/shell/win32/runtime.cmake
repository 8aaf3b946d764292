# The WebView2 Runtime's discovery and start (installer/src/shell/win32/runtime.cpp,
# with the environment's options, the variables cleared and the data folder)
# under wine64, against a stand-in for the runtime's client library: Wine has
# no runtime of its own. Included from windows.cmake (wine prefix, fixture,
# CORVANTI_WINE_ENV).
if(NOT TARGET corvanti_webview2)
  message(STATUS "WebView2 SDK missing: the runtime tests are left out")
  return()
endif()

# The stand-in EmbeddedBrowserWebView.dll; the tests copy it into the runtime's
# folder layout. Linked statically, so that it needs no MinGW DLL beside it.
add_library(fake_webview2_runtime SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_runtime/fake_runtime.cpp)
target_link_libraries(fake_webview2_runtime PRIVATE corvanti_webview2 ole32)
target_compile_definitions(fake_webview2_runtime PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_options(fake_webview2_runtime PRIVATE -static -static-libgcc -static-libstdc++)

add_executable(corvanti_runtime_tests
  ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
  ${PROJECT_SOURCE_DIR}/installer/src/shell/win32/com.cpp
  ${PROJECT_SOURCE_DIR}/installer/src/shell/win32/environment_options.cpp
  ${PROJECT_SOURCE_DIR}/installer/src/shell/win32/overrides.cpp
  ${PROJECT_SOURCE_DIR}/installer/src/shell/win32/runtime.cpp
  ${PROJECT_SOURCE_DIR}/installer/src/shell/win32/user_data.cpp)
target_include_directories(corvanti_runtime_tests PRIVATE ${PROJECT_SOURCE_DIR}/installer/src)
target_link_libraries(corvanti_runtime_tests PRIVATE corvanti_platform corvanti_webview2 gtest_main advapi32 uuid)
target_compile_definitions(corvanti_runtime_tests PRIVATE FAKE_RUNTIME_DLL="$<TARGET_FILE:fake_webview2_runtime>")
add_dependencies(corvanti_runtime_tests fake_webview2_runtime)

add_test(NAME wine.runtime COMMAND corvanti_runtime_tests)
set_tests_properties(wine.runtime PROPERTIES FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS "wine;unit" TIMEOUT 600)
