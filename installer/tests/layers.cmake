# The layers point down only, and the build holds them to it: a file of a
# layer that includes a header of a layer above it, or beside it, does not
# compile. Each case is a file of LAYER that includes one of the layer's own
# headers and then HEADER, compiled with the include folders and definitions
# that LAYER's own sources get (a target built only by its test); the test
# passes when the compiler finds the first and reports the second missing.
set(corvanti_own_header_core core/text.hpp)
set(corvanti_own_header_platform platform/platform.hpp)
set(corvanti_own_header_json json/strict.hpp)
set(corvanti_own_header_commands commands/runner.hpp)
set(corvanti_own_header_app app/commands.hpp)
set(corvanti_own_header_update update/version.hpp)
set(CORVANTI_HIDDEN_HEADERS
  core=platform/platform.hpp
  core=app/commands.hpp
  json=platform/platform.hpp
  platform=json/strict.hpp
  platform=commands/runner.hpp
  commands=app/command_table.hpp
  app=shell/session.hpp
  update=commands/runner.hpp
  update=shell/session.hpp)

foreach(case IN LISTS CORVANTI_HIDDEN_HEADERS)
  string(REPLACE "=" ";" case "${case}")
  list(GET case 0 layer)
  list(GET case 1 header)
  set(own ${corvanti_own_header_${layer}})
  string(REGEX REPLACE "/.*" "" above "${header}")
  set(name ${layer}_includes_${above})

  set(source ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${own}\"\n#include \"${header}\"\n")
  add_library(layer_probe_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_include_directories(layer_probe_${name} PRIVATE $<TARGET_PROPERTY:corvanti_${layer},INCLUDE_DIRECTORIES>)
  target_compile_definitions(layer_probe_${name} PRIVATE $<TARGET_PROPERTY:corvanti_${layer},COMPILE_DEFINITIONS>)

  string(REPLACE "." "\\." pattern "${header}")
  add_test(NAME layers.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${name})
  # GCC's and Clang's words for a missing header. One build at a time in the
  # build folder.
  set_tests_properties(layers.${name} PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK build_folder
    PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory;'${pattern}' file not found")
endforeach()
