# The Windows window and its WebView2 view (installer/src/shell/win32/window.cpp
# and webview2_view.cpp) against a double of the SDK's objects: no runtime runs
# under Wine. The window is real: the tests run under wine64 on a virtual
# display, once at the usual 96 dots per inch and once at 144, in a Wine prefix
# of their own. Included from windows.cmake (gtest, corvanti_test_support).
if(NOT TARGET corvanti_shell_win32)
  message(STATUS "No Windows window (no WebView2 SDK): its tests are left out")
  return()
endif()

add_executable(corvanti_webview2_tests
  ${CMAKE_CURRENT_LIST_DIR}/webview2_double.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_view_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/predecessor_test.cpp)
target_include_directories(corvanti_webview2_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(corvanti_webview2_tests PRIVATE corvanti_shell_win32 corvanti_page
  corvanti_system_folders_for_tests corvanti_test_support gtest_main)

set(CORVANTI_WINDOW_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix-window)
set(CORVANTI_WINDOW_WINE_ENV WINEPREFIX=${CORVANTI_WINDOW_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_test(NAME wine.window.prefix
  COMMAND sh -c "rm -rf '${CORVANTI_WINDOW_WINEPREFIX}' && /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w")
set_tests_properties(wine.window.prefix PROPERTIES FIXTURES_SETUP wine_window_prefix
  ENVIRONMENT "${CORVANTI_WINDOW_WINE_ENV}" LABELS "wine;window" TIMEOUT 300)
foreach(dpi 96 144)
  add_test(NAME wine.window.dpi${dpi}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run_with_display.sh ${dpi} $<TARGET_FILE:corvanti_webview2_tests>)
  set_tests_properties(wine.window.dpi${dpi} PROPERTIES FIXTURES_REQUIRED wine_window_prefix
    RESOURCE_LOCK wine_window_prefix ENVIRONMENT "${CORVANTI_WINDOW_WINE_ENV}" LABELS "wine;window" TIMEOUT 900)
endforeach()
