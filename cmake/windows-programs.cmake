# What the Windows programs a user gets are linked with, in Windows builds:
# the system libraries that are not KnownDLLs taken by delay-loading, and the
# hardening of the executable pinned in the link.
#
# A DLL imported the ordinary way is looked for in the program's own folder
# first, before the program runs a single line: a winhttp.dll planted beside
# the installer in Downloads would run inside it. The KnownDLLs (kernel32,
# user32, advapi32, ole32, shell32, shlwapi, ws2_32, msvcrt, ...) are always
# taken from the system, so they stay ordinary imports. The others are
# delay-loaded: the loader leaves them alone at start, and the first call
# loads them by name through the search order the program has restricted to
# System32 by then (platform/win32/dll_search.cpp). This ld has no option for
# the PE's dependent-load flags, which would be the other way.
include_guard(GLOBAL)

# corvanti_delay_import(NAME): the target corvanti_delay_NAME, a delay-import
# library for NAME.dll made at build time by MinGW-w64's dlltool from
# cmake/delay-imports/NAME.def. Link it in place of the system's import
# library NAME.
function(corvanti_delay_import name)
  set(def ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/delay-imports/${name}.def)
  set(folder ${CMAKE_BINARY_DIR}/delay-imports)
  set(library ${folder}/lib${name}-delayed.a)
  # Run in its folder: dlltool names the library's symbols after the file
  # name it is given, which should not hold the build's path.
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${name}.dll --output-delaylib lib${name}-delayed.a
    WORKING_DIRECTORY ${folder}
    DEPENDS ${def}
    COMMENT "Delay-import library for ${name}.dll"
    VERBATIM)
  add_custom_target(corvanti_delay_${name}_library DEPENDS ${library})
  add_library(corvanti_delay_${name} INTERFACE)
  target_link_libraries(corvanti_delay_${name} INTERFACE ${library})
  add_dependencies(corvanti_delay_${name} corvanti_delay_${name}_library)
endfunction()

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
endif()
corvanti_delay_import(bcrypt)
corvanti_delay_import(winhttp)

# corvanti_windows_program(TARGET): the executable's hardening, stated rather
# than left to the linker's defaults: a relocatable image (ASLR) anywhere in
# the 64-bit address space, data never executable (DEP), and the relocation
# table kept, without which the image could not move at all. Sections nothing
# refers to are left out (--gc-sections): unused data, import stubs and GUIDs
# of the system libraries, some 70 KB; hardly any code, as this ld keeps every
# function's unwind entry, and with it the function. Beside the program, its
# link map (bin/TARGET.map): where each of its bytes comes from, which
# bench/size_breakdown sums by library.
function(corvanti_windows_program target)
  target_link_options(${target} PRIVATE
    LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat LINKER:--enable-reloc-section
    LINKER:--gc-sections LINKER:-Map=$<TARGET_FILE_DIR:${target}>/${target}.map)
endfunction()
