# The C libraries the Windows build compiles from Debian's source packages
# (Debian ships no MinGW build of them, or none of the right shape):
# scripts/fetch-debian-source unpacks each at the version its lock pins
# (scripts/bootstrap runs it), and the build takes it from there.
include_guard(GLOBAL)

# corvanti_debian_source(PREFIX LOCK FILE...): the folder holding the sources
# LOCK pins, in PREFIX_DIR; the cache variable PREFIX_SOURCE_DIR names another
# folder (empty: the one scripts/fetch-debian-source unpacks to). Refuses a
# folder without the FILEs (paths inside it), and the default folder when it
# was unpacked from another .dsc than LOCK's. Sets too:
#   PREFIX_UPSTREAM  the upstream release of LOCK's version (1.0.9 of 1.0.9-2)
#   PREFIX_PIN       "package version, pinned by cmake/NAME.lock", for messages
#   PREFIX_FIX       what to do about a wrong folder, for messages
# The caller checks that the folder holds PREFIX_UPSTREAM, as each package
# tells its version in its own way.
function(corvanti_debian_source prefix lock)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lock})
  file(STRINGS ${lock} lines REGEX "^(package|version|dsc_sha256)=")
  set(package "")
  set(version "")
  set(dsc_sha256 "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z_0-9]+)=(.*)$" _ "${line}")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  if(NOT package OR NOT version)
    message(FATAL_ERROR "${lock} names no package= and version=")
  endif()
  cmake_path(GET lock FILENAME lock_name)

  set(${prefix}_SOURCE_DIR "" CACHE PATH
    "${package}'s unpacked source tree; empty: the folder scripts/fetch-debian-source unpacks cmake/${lock_name}'s version to")
  if(${prefix}_SOURCE_DIR)
    set(dir ${${prefix}_SOURCE_DIR})
  else()
    cmake_path(SET dir NORMALIZE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.cache/debian-src/${package}-${version}")
  endif()
  set(fix "run scripts/bootstrap, which unpacks it with scripts/fetch-debian-source cmake/${lock_name} (or point ${prefix}_SOURCE_DIR at a ${package} source tree of that version)")
  set(pin "${package} ${version}, pinned by cmake/${lock_name}")
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${dir}/${file})
      message(FATAL_ERROR "${package}'s sources (${pin}) are not in ${dir}: ${fix}.")
    endif()
  endforeach()

  # The default folder carries the SHA-256 of the .dsc it was unpacked from: a
  # folder left from another pin is refused rather than silently built.
  if(NOT ${prefix}_SOURCE_DIR AND dsc_sha256)
    set(fetched "")
    if(EXISTS ${dir}/.fetched-dsc-sha256)
      file(STRINGS ${dir}/.fetched-dsc-sha256 fetched LIMIT_COUNT 1)
    endif()
    if(NOT fetched STREQUAL dsc_sha256)
      message(FATAL_ERROR "${dir} was not unpacked from the .dsc that cmake/${lock_name} pins (${pin}): ${fix}.")
    endif()
  endif()

  # The upstream release: the Debian version without its epoch, revision and
  # repack suffix.
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  string(REGEX REPLACE "[+~].*$" "" upstream "${upstream}")

  set(${prefix}_DIR ${dir} PARENT_SCOPE)
  set(${prefix}_UPSTREAM ${upstream} PARENT_SCOPE)
  set(${prefix}_PIN ${pin} PARENT_SCOPE)
  set(${prefix}_FIX ${fix} PARENT_SCOPE)
endfunction()
