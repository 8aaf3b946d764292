# libgcrypt for the update signatures (Ed25519, BLAKE2b-512), as the target
# corvanti_gcrypt on both platforms: Debian's libgcrypt20-dev on Linux; on
# Windows a static library built from Debian's source package libgcrypt20 (the
# sources Debian's libgcrypt-mingw-w64-dev is built from) at the version
# cmake/gcrypt.lock pins, over the static library of
# libgpg-error-mingw-w64-dev (BLAKE2 needs libgcrypt 1.8 or later).
include_guard(GLOBAL)

if(WIN32)
  # Configured as Debian configures its MinGW build, but with only the
  # algorithms the update signatures use: ecc (Ed25519) with sha512 (its hash)
  # and blake2. libgcrypt builds SHA-1 whatever the list (its random pool
  # mixes with it), and 1.10.1's ChaCha20-Poly1305 mode does not link without
  # chacha20, so that cipher stands for the symmetric ones (an empty list
  # means all of them). The rest of libgcrypt's algorithms, some 700 KB in the
  # program, is left out. Compiled at -Os (Debian: -O2), 75 KB less: it
  # checks one signature for each update, a matter of milliseconds either way,
  # and the hashes' inner loops are its assembler, which no -O changes.
  include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
  corvanti_debian_source(CORVANTI_GCRYPT ${CMAKE_CURRENT_LIST_DIR}/gcrypt.lock configure src/gcrypt.h.in VERSION)
  file(STRINGS ${CORVANTI_GCRYPT_DIR}/VERSION corvanti_gcrypt_found LIMIT_COUNT 1)
  if(NOT corvanti_gcrypt_found STREQUAL CORVANTI_GCRYPT_UPSTREAM)
    message(FATAL_ERROR
      "${CORVANTI_GCRYPT_DIR} holds libgcrypt ${corvanti_gcrypt_found}, not ${CORVANTI_GCRYPT_UPSTREAM} (${CORVANTI_GCRYPT_PIN}): ${CORVANTI_GCRYPT_FIX}.")
  endif()
  # Searched in the toolchain's root (/usr/x86_64-w64-mingw32); the import
  # library beside it would tie the program to a DLL.
  find_library(CORVANTI_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
  endif()

  # The tree the build configures and compiles libgcrypt in (the unpacked
  # sources stay as they are); of it, the library and its header.
  set(corvanti_gcrypt_build ${CMAKE_BINARY_DIR}/gcrypt/build)
  set(corvanti_gcrypt_archive ${corvanti_gcrypt_build}/src/.libs/libgcrypt.a)
  execute_process(COMMAND sh ${CORVANTI_GCRYPT_DIR}/build-aux/config.guess
    OUTPUT_VARIABLE corvanti_build_machine OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  include(ExternalProject)
  # --build with --host: a cross build, whatever runs .exe files here (Wine).
  # No other compiler or linker flags from the environment, as in Debian's
  # build.
  ExternalProject_Add(corvanti_gcrypt_library
    SOURCE_DIR ${CORVANTI_GCRYPT_DIR}
    BINARY_DIR ${corvanti_gcrypt_build}
    CONFIGURE_COMMAND env -u CPPFLAGS -u LDFLAGS CC=${CMAKE_C_COMPILER} CFLAGS=-Os
      ${CORVANTI_GCRYPT_DIR}/configure --host=x86_64-w64-mingw32 --build=${corvanti_build_machine}
      --prefix=${CMAKE_FIND_ROOT_PATH} --with-libgpg-error-prefix=${CMAKE_FIND_ROOT_PATH}
      --enable-static --disable-shared --disable-doc
      --enable-pubkey-ciphers=ecc --enable-digests=blake2,sha512 --enable-ciphers=chacha20 --enable-kdfs=s2k
    # The library alone: not its tools, tests or manual.
    BUILD_COMMAND make -C compat COMMAND make -C mpi COMMAND make -C cipher COMMAND make -C random
      COMMAND make -C src libgcrypt.la
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${corvanti_gcrypt_archive}
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  message(STATUS "libgcrypt: ${CORVANTI_GCRYPT_PIN}, from ${CORVANTI_GCRYPT_DIR}")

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
  set(CORVANTI_GCRYPT_SEALED ${CMAKE_BINARY_DIR}/gcrypt/libgcrypt-sealed.a)
  add_custom_command(OUTPUT ${CORVANTI_GCRYPT_SEALED}
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym access=corvanti_gcrypt_access --redefine-sym fopen=corvanti_gcrypt_fopen
            --redefine-sym getenv=corvanti_gcrypt_getenv ${corvanti_gcrypt_archive} ${CORVANTI_GCRYPT_SEALED}
    DEPENDS ${corvanti_gcrypt_archive} corvanti_gcrypt_library
    COMMENT "libgcrypt without access to outside files and variables"
    VERBATIM)
  add_custom_target(corvanti_gcrypt_sealed_library DEPENDS ${CORVANTI_GCRYPT_SEALED})
  add_library(corvanti_gcrypt_seal STATIC ${PROJECT_SOURCE_DIR}/installer/src/update/gcrypt_seal_win32.cpp)
  add_library(corvanti_gcrypt INTERFACE)
  add_dependencies(corvanti_gcrypt corvanti_gcrypt_sealed_library)
  # The header of the same build (gcrypt.h, made by its configure).
  target_include_directories(corvanti_gcrypt SYSTEM INTERFACE ${corvanti_gcrypt_build}/src)
  # In link order; libgpg-error uses Winsock.
  target_link_libraries(corvanti_gcrypt INTERFACE ${CORVANTI_GCRYPT_SEALED} corvanti_gcrypt_seal
    ${CORVANTI_GPG_ERROR_LIBRARY} ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CORVANTI_GCRYPT REQUIRED IMPORTED_TARGET GLOBAL libgcrypt>=1.8)
  add_library(corvanti_gcrypt INTERFACE IMPORTED GLOBAL)
  target_link_libraries(corvanti_gcrypt INTERFACE PkgConfig::CORVANTI_GCRYPT)
endif()
