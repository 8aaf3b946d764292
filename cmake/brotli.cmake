# Brotli's decoder as a static library, corvanti_brotlidec, for the Windows
# build (Debian ships no MinGW build of it). Compiled from Debian's source
# package, which scripts/fetch-debian-source unpacks (scripts/bootstrap runs it)
# at the version cmake/brotli.lock pins; built by the same toolchain as the
# rest. The Linux build links libbrotli-dev through pkg-config instead.
include_guard(GLOBAL)
enable_language(C)
include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)

corvanti_debian_source(CORVANTI_BROTLI ${CMAKE_CURRENT_LIST_DIR}/brotli.lock c/dec/decode.c c/common/version.h)
set(corvanti_brotli_dir ${CORVANTI_BROTLI_DIR})

# The folder must hold the lock's upstream release: version.h encodes it as
# 0xMMMmmmppp (major << 24 | minor << 12 | patch).
file(STRINGS ${corvanti_brotli_dir}/c/common/version.h corvanti_brotli_version_line
  REGEX "^#define BROTLI_VERSION 0x[0-9a-fA-F]+$")
string(REGEX MATCH "0x[0-9a-fA-F]+" corvanti_brotli_hex "${corvanti_brotli_version_line}")
if(corvanti_brotli_hex)
  math(EXPR corvanti_brotli_major "${corvanti_brotli_hex} >> 24")
  math(EXPR corvanti_brotli_minor "(${corvanti_brotli_hex} >> 12) & 0xFFF")
  math(EXPR corvanti_brotli_patch "${corvanti_brotli_hex} & 0xFFF")
  set(corvanti_brotli_found "${corvanti_brotli_major}.${corvanti_brotli_minor}.${corvanti_brotli_patch}")
else()
  set(corvanti_brotli_found "an unknown version")
endif()
if(NOT corvanti_brotli_found STREQUAL CORVANTI_BROTLI_UPSTREAM)
  message(FATAL_ERROR
    "${corvanti_brotli_dir} holds brotli ${corvanti_brotli_found}, not ${CORVANTI_BROTLI_UPSTREAM} (${CORVANTI_BROTLI_PIN}): ${CORVANTI_BROTLI_FIX}.")
endif()

# The decoder and the parts of common/ it uses (the static dictionary, the
# context and transform tables, the prefix code ranges, the default allocator);
# the encoder's sources stay out.
add_library(corvanti_brotlidec STATIC
  ${corvanti_brotli_dir}/c/common/constants.c
  ${corvanti_brotli_dir}/c/common/context.c
  ${corvanti_brotli_dir}/c/common/dictionary.c
  ${corvanti_brotli_dir}/c/common/platform.c
  ${corvanti_brotli_dir}/c/common/transform.c
  ${corvanti_brotli_dir}/c/dec/bit_reader.c
  ${corvanti_brotli_dir}/c/dec/decode.c
  ${corvanti_brotli_dir}/c/dec/huffman.c
  ${corvanti_brotli_dir}/c/dec/state.c)
set_target_properties(corvanti_brotlidec PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
# Someone else's code: the project's warning flags are for ours. At -Os: it
# decodes the page's three files as the window asks for them, a cold path.
target_compile_options(corvanti_brotlidec PRIVATE -w -Os)
target_include_directories(corvanti_brotlidec SYSTEM PUBLIC ${corvanti_brotli_dir}/c/include)
message(STATUS "Brotli decoder: ${CORVANTI_BROTLI_PIN}, from ${corvanti_brotli_dir}")
