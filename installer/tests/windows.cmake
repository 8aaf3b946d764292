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
target_link_libraries(corvanti_system_folders_for_tests PUBLIC corvanti_platform)
target_compile_definitions(corvanti_system_folders_for_tests PRIVATE CORVANTI_TEST_SEAMS)

add_library(corvanti_test_support STATIC support.cpp)
target_link_libraries(corvanti_test_support PUBLIC corvanti_app gtest)
target_compile_definitions(corvanti_test_support PUBLIC
  FAKE_PROGRAM_PATH="$<TARGET_FILE:fake_program>"
  CORVANTI_CLI_PATH="$<TARGET_FILE:corvanti-cli>")
add_dependencies(corvanti_test_support fake_program corvanti-cli)

# Two of these at once change one document (concurrency_test.cpp).
add_executable(update_writer update_writer.cpp)
target_link_libraries(update_writer PRIVATE corvanti_app corvanti_system_folders)

# The same suites as on Linux, compiled for Windows: the cases that need a
# POSIX facility (links, permission bits, extended attributes, named pipes,
# signals, HOME) are left out by #if, and every test passes its own folders;
# win32_*_test.cpp cover the Win32 layer itself. Not here: the window's and
# the terminal front end's suites (shell*, cli*), the runner's and platform
# layer's POSIX suites (win32_*_test.cpp are their counterpart) and the JSON
# parsing suite.
add_executable(corvanti_tests
  clients_test.cpp
  command_table_test.cpp
  concurrency_test.cpp
  container_test.cpp
  docker_setup_test.cpp
  document_test.cpp
  files_test.cpp
  lifecycle_test.cpp
  machine_test.cpp
  pattern_test.cpp
  prereqs_test.cpp
  registrations_test.cpp
  text_test.cpp
  volume_test.cpp
  win32_files_test.cpp
  win32_paths_test.cpp
  win32_process_test.cpp
  win32_system_test.cpp
  windows_rules_test.cpp)
target_link_libraries(corvanti_tests PRIVATE corvanti_system_folders_for_tests corvanti_test_support corvanti_lifecycle
  gtest_main)
add_dependencies(corvanti_tests update_writer)
target_compile_definitions(corvanti_tests PRIVATE
  UPDATE_WRITER_PATH="$<TARGET_FILE:update_writer>"
  CLIENT_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/clients")

set(CORVANTI_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CORVANTI_WINE_ENV WINEPREFIX=${CORVANTI_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

# A fresh prefix once per test run (the first start of Wine takes a while),
# and its server stopped afterwards. The server is not kept up between tests:
# Wine's own services live as long as it does and hold the output of the test
# that started them open, and CTest waits for that to close.
add_test(NAME wine.prefix COMMAND sh -c "rm -rf '${CORVANTI_WINEPREFIX}' && /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w")
add_test(NAME wine.stop COMMAND sh -c "/usr/lib/wine/wineserver -k || true")
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS wine TIMEOUT 300)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS wine)

# The suites in groups, each a test of its own: every program start under
# Wine takes a while (a second and more on a busy machine), and the stand-ins
# are started thousands of times. Every suite is named in exactly one group
# (wine.groups checks it against the program's own list), so a suite that is
# renamed or added cannot move to another group or drop out unnoticed.
set(CORVANTI_WINE_GROUPS
  "win32=Win32Files:Win32Folders:Win32Paths:Win32Process:Win32ProgramUpdate:Win32System"
  "clients=Clients:ClientsRecords"
  "container=Create:CreateRunLine:Health:Lifecycle:Pull:Status:StatusPortBindings:Stop"
  "machine=Machine:DataVolume"
  "files=Concurrency:DocumentFiles:DocumentParse:DocumentRender:FilesNamedByText:LargeFiles:Rewrites:SpecialFiles"
  "unit=AllPrereqs:CommandTable:DiskSpacePosix:DiskSpaceWindows:DockerChecks:DockerSetup:Figures:Fill:Lines:OsCheck:Pattern:Registrations:Trim:Utf8:Winget:WindowsBatchFile:WindowsCommandLine:WindowsEnvironment:WindowsExitCode:WindowsLinks:WindowsProgramLookup:WindowsText")
set(CORVANTI_WINE_GROUPS_FILE ${CMAKE_CURRENT_BINARY_DIR}/wine_groups.txt)
file(WRITE ${CORVANTI_WINE_GROUPS_FILE} "")
foreach(group IN LISTS CORVANTI_WINE_GROUPS)
  file(APPEND ${CORVANTI_WINE_GROUPS_FILE} "${group}\n")
  string(REPLACE "=" ";" group "${group}")
  list(GET group 0 name)
  list(GET group 1 suites)
  string(REPLACE ":" ".*:" filter "${suites}.*")
  add_test(NAME wine.${name} COMMAND corvanti_tests --gtest_filter=${filter})
  list(APPEND CORVANTI_WINE_TESTS wine.${name})
endforeach()
add_test(NAME wine.groups
  COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DPROGRAM=$<TARGET_FILE:corvanti_tests>
          -DGROUPS=${CORVANTI_WINE_GROUPS_FILE} -P ${CMAKE_CURRENT_LIST_DIR}/wine_groups.cmake)
set_tests_properties(${CORVANTI_WINE_TESTS} wine.groups PROPERTIES FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS "wine;unit" TIMEOUT 1800)
set_tests_properties(wine.groups PROPERTIES TIMEOUT 300)

# A console program started from a windowed program opens no console window:
# a windowed host runs the fake through the runner under Wine on a virtual
# display of its own (a prefix of its own too, so that Wine's desktop there
# has the display).
add_executable(console_host console/console_host.cpp)
target_link_libraries(console_host PRIVATE corvanti_app corvanti_system_folders)
target_link_options(console_host PRIVATE -mwindows -municode)
add_test(NAME wine.console
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/console/console_test.sh $<TARGET_FILE:console_host>
          $<TARGET_FILE:fake_program> ${CMAKE_BINARY_DIR}/console-test)
set_tests_properties(wine.console PROPERTIES LABELS "wine;unit" TIMEOUT 300)

# The WebView2 Runtime's discovery and start, against a stand-in runtime.
include(${CMAKE_CURRENT_LIST_DIR}/shell/win32/runtime.cmake)

# The window's session and its portable parts (assets, policy, permissions,
# bridge batches and order, refusals), from the same sources as on Linux, on
# the null backend.
add_executable(corvanti_shell_tests
  shell_assets_test.cpp
  shell_bridge_test.cpp
  shell_permissions_test.cpp
  shell_session_test.cpp)
target_link_libraries(corvanti_shell_tests PRIVATE corvanti_page corvanti_system_folders_for_tests
  corvanti_test_support gtest_main)
target_include_directories(corvanti_shell_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(corvanti_shell_tests PRIVATE PAGE_SOURCE_DIR="${CMAKE_SOURCE_DIR}/src")
add_test(NAME wine.shell COMMAND corvanti_shell_tests)
set_tests_properties(wine.shell PROPERTIES FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS "wine;unit" TIMEOUT 900)

# The WebView2 backend against a double of the SDK, and the real executable
# under Wine on a virtual display, where they are built.
if(TARGET corvanti-installer)
  include(${CMAKE_CURRENT_LIST_DIR}/shell/win32/view.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/shell/win32/exe.cmake)
endif()

# The update signatures' cryptography on Windows: the same sources and tests
# as on Linux, over the Windows build's libgcrypt (cmake/gcrypt.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/gcrypt.cmake)
add_executable(corvanti_crypto_tests update_crypto_test.cpp ${CMAKE_SOURCE_DIR}/installer/src/update/crypto.cpp)
target_include_directories(corvanti_crypto_tests PRIVATE ${CMAKE_SOURCE_DIR}/installer/src)
target_link_libraries(corvanti_crypto_tests PRIVATE corvanti_gcrypt gtest_main)
add_test(NAME wine.crypto COMMAND corvanti_crypto_tests)
set_tests_properties(wine.crypto PROPERTIES FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT "${CORVANTI_WINE_ENV}" LABELS "wine;unit" TIMEOUT 300)

# Self-update on Windows: WinHTTP and the updater end to end, under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/update/windows.cmake)
