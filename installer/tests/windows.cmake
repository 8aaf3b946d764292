# The unit tests of a Windows build, run under wine64 in a Wine prefix of
# this build's own (label wine). GoogleTest is built from Debian's sources.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The stand-in for docker, cmd, winget and claude, copied under those names.
add_executable(fake_program fake/fake_program.cpp)
target_link_libraries(fake_program PRIVATE nlohmann_json::nlohmann_json shell32)
target_compile_definitions(fake_program PRIVATE UNICODE _UNICODE)

# The test variant of the folders searched before PATH: the stand-ins'
# folder, when a test names one, takes the system folder's place.
add_library(corvanti_system_folders_for_tests OBJECT ${CMAKE_SOURCE_DIR}/installer/src/platform/win32/system_folders.cpp)
target_link_libraries(corvanti_system_folders_for_tests PUBLIC corvanti_core)
target_compile_definitions(corvanti_system_folders_for_tests PRIVATE CORVANTI_TEST_SEAMS)

add_library(corvanti_test_support STATIC support.cpp)
target_link_libraries(corvanti_test_support PUBLIC corvanti_core gtest)
target_compile_definitions(corvanti_test_support PUBLIC
  FAKE_PROGRAM_PATH="$<TARGET_FILE:fake_program>"
  CORVANTI_CLI_PATH="$<TARGET_FILE:corvanti-cli>")
add_dependencies(corvanti_test_support fake_program corvanti-cli)

# The suites that need no POSIX facility (links, permission bits, fork,
# signals, HOME) run as they are; win32_test.cpp covers the Win32 layer.
add_executable(corvanti_tests
  command_table_test.cpp
  docker_setup_test.cpp
  prereqs_test.cpp
  text_test.cpp
  volume_test.cpp
  win32_test.cpp
  windows_rules_test.cpp)
target_link_libraries(corvanti_tests PRIVATE corvanti_system_folders_for_tests corvanti_test_support gtest_main)

set(CORVANTI_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CORVANTI_WINE_ENV WINEPREFIX=${CORVANTI_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

# A fresh prefix once per test run (the first start of Wine takes a while),
# and its server stopped afterwards.
add_test(NAME wine.prefix COMMAND sh -c "rm -rf '${CORVANTI_WINEPREFIX}' && /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w")
add_test(NAME wine.stop COMMAND sh -c "/usr/lib/wine/wineserver -k || true")
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS wine TIMEOUT 300)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS wine)

add_test(NAME wine.unit COMMAND corvanti_tests)
set_tests_properties(wine.unit PROPERTIES FIXTURES_REQUIRED wine_prefix ENVIRONMENT "${CORVANTI_WINE_ENV}"
  LABELS "wine;unit" TIMEOUT 900)
