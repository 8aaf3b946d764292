# The programs the self-update suites run, on Linux and on Windows: their
# update settings come from the environment (env_settings.cpp); shipped
# programs link the built-in ones instead.
add_library(corvanti_update_env_settings OBJECT ${CMAKE_CURRENT_LIST_DIR}/env_settings.cpp)
target_link_libraries(corvanti_update_env_settings PUBLIC corvanti_update)

# corvanti-cli with the test's settings.
get_target_property(CORVANTI_CLI_SOURCES corvanti-cli SOURCES)
add_executable(corvanti-cli-update-test ${CORVANTI_CLI_SOURCES})
target_link_libraries(corvanti-cli-update-test PRIVATE corvanti_lifecycle corvanti_app corvanti_update corvanti_update_env_settings)

# The stand-in for the installer program: the running version and the newer
# release's package.
foreach(variant IN ITEMS old new)
  add_executable(update_probe_${variant} ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
  target_link_libraries(update_probe_${variant} PRIVATE corvanti_update corvanti_update_env_settings)
endforeach()
if(WIN32)
  foreach(program IN ITEMS corvanti-cli-update-test update_probe_old update_probe_new)
    target_link_libraries(${program} PRIVATE corvanti_system_folders)
  endforeach()
endif()
target_compile_definitions(update_probe_old PRIVATE CORVANTI_PROBE_VERSION="1.1.4")
target_compile_definitions(update_probe_new PRIVATE CORVANTI_PROBE_VERSION="1.2.0")

# What a suite that runs them needs.
add_library(corvanti_update_programs INTERFACE)
add_dependencies(corvanti_update_programs corvanti-cli-update-test update_probe_old update_probe_new)
target_compile_definitions(corvanti_update_programs INTERFACE
  CLI_UPDATE_TEST_PATH="$<TARGET_FILE:corvanti-cli-update-test>"
  PROBE_OLD_PATH="$<TARGET_FILE:update_probe_old>"
  PROBE_NEW_PATH="$<TARGET_FILE:update_probe_new>")
