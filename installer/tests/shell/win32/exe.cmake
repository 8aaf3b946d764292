# The real corvanti-installer.exe under Wine on a virtual display: its window
# and, with no WebView2 Runtime in the prefix, the message box and status 1.
add_executable(window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp)
target_compile_definitions(window_probe PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00)
target_link_options(window_probe PRIVATE -municode)
target_link_libraries(window_probe PRIVATE user32 version)
add_test(NAME wine.installer_exe
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/exe_test.sh $<TARGET_FILE:corvanti-installer> $<TARGET_FILE:window_probe>
          ${CMAKE_BINARY_DIR}/installer-exe-test)
set_tests_properties(wine.installer_exe PROPERTIES LABELS "wine;window" TIMEOUT 600)

# Both programs against planted libraries and libgcrypt's FIPS switches, and
# their PE hardening.
include(${PROJECT_SOURCE_DIR}/installer/tests/hardening/hardening.cmake)
