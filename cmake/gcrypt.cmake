# libgcrypt for the update signatures (Ed25519, BLAKE2b-512), as the target
# corvanti_gcrypt on both platforms: Debian's libgcrypt20-dev on Linux, and on
# Windows the static libraries of libgcrypt-mingw-w64-dev and
# libgpg-error-mingw-w64-dev (BLAKE2 needs libgcrypt 1.8 or later).
include_guard(GLOBAL)

if(WIN32)
  # Searched in the toolchain's root (/usr/x86_64-w64-mingw32); the import
  # libraries beside them would tie the program to DLLs.
  find_path(CORVANTI_GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  find_library(CORVANTI_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
  find_library(CORVANTI_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  # libgcrypt turns to FIPS mode, in which it refuses BLAKE2b and so every
  # update signature, when /etc/gcrypt/fips_enabled or
  # /proc/sys/crypto/fips_enabled exists or LIBGCRYPT_FORCE_FIPS_MODE is set.
  # On Windows those paths are \etc\... and \proc\... on the current drive,
  # folders any user may create on C:. The program links a copy of the
  # library whose calls to access, fopen and getenv go to functions of its own
  # that find nothing (installer/src/update/gcrypt_seal_win32.cpp): no file and
  # no variable outside the program steers the library. It needs none of them
  # (the others are a hardware-feature deny list, a random seed file the
  # program never sets, and debugging switches).
  if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
  endif()
  set(CORVANTI_GCRYPT_SEALED ${CMAKE_BINARY_DIR}/gcrypt/libgcrypt-sealed.a)
  add_custom_command(OUTPUT ${CORVANTI_GCRYPT_SEALED}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gcrypt
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym access=corvanti_gcrypt_access --redefine-sym fopen=corvanti_gcrypt_fopen
            --redefine-sym getenv=corvanti_gcrypt_getenv ${CORVANTI_GCRYPT_LIBRARY} ${CORVANTI_GCRYPT_SEALED}
    DEPENDS ${CORVANTI_GCRYPT_LIBRARY}
    COMMENT "libgcrypt without access to outside files and variables"
    VERBATIM)
  add_custom_target(corvanti_gcrypt_sealed_library DEPENDS ${CORVANTI_GCRYPT_SEALED})
  add_library(corvanti_gcrypt_seal STATIC ${PROJECT_SOURCE_DIR}/installer/src/update/gcrypt_seal_win32.cpp)
  add_library(corvanti_gcrypt INTERFACE)
  add_dependencies(corvanti_gcrypt corvanti_gcrypt_sealed_library)
  target_include_directories(corvanti_gcrypt SYSTEM INTERFACE ${CORVANTI_GCRYPT_INCLUDE_DIR})
  # In link order; libgpg-error uses Winsock.
  target_link_libraries(corvanti_gcrypt INTERFACE ${CORVANTI_GCRYPT_SEALED} corvanti_gcrypt_seal
    ${CORVANTI_GPG_ERROR_LIBRARY} ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CORVANTI_GCRYPT REQUIRED IMPORTED_TARGET GLOBAL libgcrypt>=1.8)
  add_library(corvanti_gcrypt INTERFACE IMPORTED GLOBAL)
  target_link_libraries(corvanti_gcrypt INTERFACE PkgConfig::CORVANTI_GCRYPT)
endif()
