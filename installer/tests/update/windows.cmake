# Self-update on Windows under Wine, against loopback HTTPS servers on the
# Linux side. The drivers (https_win32_test.sh, update_win32_test.sh) make the
# certificates, start the servers, have trust_ca.exe add the test authority
# to the LocalMachine "Root" store of a Wine prefix of the suites' own (never
# the machine's trust store), then run the tests under wine64.
#
# wine.https: update::fetch on WinHTTP (installer/src/update/https_win32.cpp).
add_executable(corvanti_https_tests ${CMAKE_CURRENT_LIST_DIR}/https_win32_test.cpp ${CMAKE_SOURCE_DIR}/installer/src/update/https_win32.cpp)
target_include_directories(corvanti_https_tests PRIVATE ${CMAKE_SOURCE_DIR}/installer/src)
target_link_libraries(corvanti_https_tests PRIVATE corvanti_platform winhttp gtest_main)
add_executable(trust_ca ${CMAKE_CURRENT_LIST_DIR}/trust_ca.cpp)
target_compile_definitions(trust_ca PRIVATE UNICODE _UNICODE)
target_link_options(trust_ca PRIVATE -municode)
target_link_libraries(trust_ca PRIVATE crypt32)

set(CORVANTI_HTTPS_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix-https)
set(CORVANTI_HTTPS_WINE_ENV WINEPREFIX=${CORVANTI_HTTPS_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_test(NAME wine.https.prefix
  COMMAND sh -c "rm -rf '${CORVANTI_HTTPS_WINEPREFIX}' && /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w")
set_tests_properties(wine.https.prefix PROPERTIES FIXTURES_SETUP wine_https_prefix
  ENVIRONMENT "${CORVANTI_HTTPS_WINE_ENV}" LABELS "wine;update" TIMEOUT 300)
add_test(NAME wine.https
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/https_win32_test.sh $<TARGET_FILE:corvanti_https_tests>
          $<TARGET_FILE:trust_ca> ${CMAKE_CURRENT_LIST_DIR}/server.mjs
          ${CMAKE_CURRENT_LIST_DIR}/https_win32_server.mjs)
set_tests_properties(wine.https PROPERTIES FIXTURES_REQUIRED wine_https_prefix RESOURCE_LOCK wine_https_prefix
  ENVIRONMENT "${CORVANTI_HTTPS_WINE_ENV}" LABELS "wine;update" TIMEOUT 600)
add_test(NAME wine.https.stop COMMAND sh -c "/usr/lib/wine/wineserver -k || true")
set_tests_properties(wine.https.stop PROPERTIES FIXTURES_CLEANUP wine_https_prefix
  ENVIRONMENT "${CORVANTI_HTTPS_WINE_ENV}" LABELS "wine;update")

# wine.update: corvanti-cli.exe and the stand-in program updating themselves,
# and an older installation taking the release scripts/release makes of this
# build and the Linux build beside it (CORVANTI_LINUX_BUILD_DIR; without one
# that case is skipped).
set(CORVANTI_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/linux CACHE PATH
  "The Linux build whose programs the Windows update suite releases together with this build's")
include(${CMAKE_CURRENT_LIST_DIR}/programs.cmake)
add_executable(corvanti_update_win32_tests ${CMAKE_CURRENT_LIST_DIR}/update_win32_test.cpp)
target_link_libraries(corvanti_update_win32_tests PRIVATE corvanti_test_support corvanti_update corvanti_update_programs
  corvanti_system_folders
  gtest_main)
target_include_directories(corvanti_update_win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
add_test(NAME wine.update
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/update_win32_test.sh $<TARGET_FILE:corvanti_update_win32_tests>
          $<TARGET_FILE:trust_ca> ${CMAKE_CURRENT_LIST_DIR}/server.mjs $<TARGET_FILE:update_probe_new>
          ${CMAKE_SOURCE_DIR}/scripts/release ${CMAKE_SOURCE_DIR}/installer/app.json ${CORVANTI_LINUX_BUILD_DIR}
          ${CMAKE_BINARY_DIR})
set_tests_properties(wine.update PROPERTIES FIXTURES_REQUIRED wine_https_prefix RESOURCE_LOCK wine_https_prefix
  ENVIRONMENT "${CORVANTI_HTTPS_WINE_ENV}" LABELS "wine;update" TIMEOUT 1200)
