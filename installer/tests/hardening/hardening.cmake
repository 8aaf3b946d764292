# The Windows programs against a hostile download folder and machine, under
# wine64 (label wine). Included from shell/win32/exe.cmake, where the window
# program is built.
#
# wine.pe_hardening: both programs' PE headers (ASLR with high entropy, DEP,
# relocations kept) and their ordinary imports, KnownDLLs only.
add_test(NAME wine.pe_hardening
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pe_check.sh $<TARGET_FILE:corvanti-cli>
          $<TARGET_FILE:corvanti-installer>)
set_tests_properties(wine.pe_hardening PROPERTIES LABELS "wine;unit" TIMEOUT 60)

# wine.fips_switches: libgcrypt's FIPS file and variable must leave the
# signature checks as they are (the program links a copy of the library that
# reads neither: cmake/gcrypt.cmake).
add_test(NAME wine.fips_switches
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fips_test.sh $<TARGET_FILE:corvanti_crypto_tests>
          ${CMAKE_BINARY_DIR}/fips-test)
set_tests_properties(wine.fips_switches PROPERTIES LABELS "wine;unit" TIMEOUT 600)

# wine.planted_dlls: stand-ins named after system libraries that are not
# KnownDLLs, beside the programs and in the current folder, are never loaded.
# Built in a folder of their own, so that no other test program finds them
# beside itself.
set(CORVANTI_PLANTED_DLLS)
foreach(name IN ITEMS winhttp bcrypt netapi32 version)
  add_library(planted_${name} SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll.cpp)
  set_target_properties(planted_${name} PROPERTIES OUTPUT_NAME ${name} PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted-dlls)
  target_compile_definitions(planted_${name} PRIVATE UNICODE _UNICODE)
  target_link_options(planted_${name} PRIVATE -static -static-libgcc)
  list(APPEND CORVANTI_PLANTED_DLLS $<TARGET_FILE:planted_${name}>)
endforeach()
add_test(NAME wine.planted_dlls
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/planted_dll_test.sh $<TARGET_FILE:corvanti-cli>
          $<TARGET_FILE:corvanti-installer> $<TARGET_FILE:window_probe> ${CMAKE_BINARY_DIR}/planted-dll-test
          ${CORVANTI_PLANTED_DLLS})
set_tests_properties(wine.planted_dlls PROPERTIES LABELS "wine;window" TIMEOUT 600)
