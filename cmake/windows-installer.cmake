# corvanti-installer.exe: the window on Win32 with a WebView2 view, one
# statically linked GUI program with its icon, version and manifest inside.
# Included by installer/CMakeLists.txt in Windows builds.
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
if(NOT TARGET corvanti_webview2)
  message(STATUS "No WebView2 SDK: corvanti-installer.exe is not built (scripts/bootstrap fetches the SDK)")
  return()
endif()

set(corvanti_win32 ${PROJECT_SOURCE_DIR}/installer/src/shell/win32)
add_library(corvanti_shell_win32 STATIC
  ${corvanti_win32}/com.cpp
  ${corvanti_win32}/environment_options.cpp
  ${corvanti_win32}/main.cpp
  ${corvanti_win32}/overrides.cpp
  ${corvanti_win32}/predecessor.cpp
  ${corvanti_win32}/runtime.cpp
  ${corvanti_win32}/user_data.cpp
  ${corvanti_win32}/webview2_view.cpp
  ${corvanti_win32}/window.cpp)
target_link_libraries(corvanti_shell_win32 PUBLIC corvanti_shell corvanti_webview2 shlwapi user32 gdi32 advapi32 ole32 uuid)

string(JSON CORVANTI_PACKAGE_AUTHOR GET "${CORVANTI_APP_JSON}" package authors 0)
set(CORVANTI_ICON ${PROJECT_SOURCE_DIR}/installer/icons/icon.ico)
set(CORVANTI_MANIFEST ${PROJECT_SOURCE_DIR}/installer/packaging/windows/corvanti-installer.manifest)
configure_file(${PROJECT_SOURCE_DIR}/installer/packaging/windows/corvanti-installer.rc.in
  ${CORVANTI_GENERATED_DIR}/corvanti-installer.rc @ONLY)
set_source_files_properties(${CORVANTI_GENERATED_DIR}/corvanti-installer.rc PROPERTIES
  OBJECT_DEPENDS "${CORVANTI_ICON};${CORVANTI_MANIFEST}")
enable_language(RC)

add_executable(corvanti-installer WIN32 ${PROJECT_SOURCE_DIR}/installer/src/main_windows.cpp
  ${CORVANTI_GENERATED_DIR}/corvanti-installer.rc)
target_link_libraries(corvanti-installer PRIVATE corvanti_shell_win32 corvanti_page corvanti_system_folders
  corvanti_update_settings)
# wWinMain: the arguments come as UTF-16.
target_link_options(corvanti-installer PRIVATE -municode)
corvanti_windows_program(corvanti-installer)
