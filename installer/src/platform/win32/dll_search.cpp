// Where the process may load libraries from: the system folder only.
//
// A one-click installer runs from Downloads, where anyone who could drop a file
// may have left a DLL named after a system library; the loader's default order
// looks in the program's own folder first and in the current folder later.
// The imports that are not KnownDLLs (bcrypt.dll, winhttp.dll) are therefore
// delay-loaded (cmake/windows-programs.cmake), and before anything loads
// them this restricts the default search to System32 and takes the current
// folder out of it. The same holds for libraries loaded by a bare name later
// (libgcrypt's NETAPI32.DLL, a system library's own LoadLibrary calls).
//
// It runs twice: from a TLS callback, which the loader calls before the C
// runtime starts and before any static constructor in any library, and again
// as the first line of each program's main, which also reports a failure.
#include <windows.h>

#include "platform/win32/win32.hpp"

namespace corvanti::platform::win32 {

DWORD restrict_dll_search() noexcept {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return ::GetLastError();
  // A LoadLibrary call that names no LOAD_LIBRARY_SEARCH_* flag of its own
  // follows the defaults set above; an empty SetDllDirectory setting also
  // takes the current folder out of the older search order, should anything
  // reach it.
  if (!::SetDllDirectoryW(L"")) return ::GetLastError();
  return ERROR_SUCCESS;
}

namespace {

void NTAPI restrict_on_start(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) (void)restrict_dll_search();
}

}  // namespace

}  // namespace corvanti::platform::win32

// The loader calls the callbacks of the TLS directory in the order of their
// section names: .CRT$XLB comes before the C runtime's own (.CRT$XLC). This
// object is linked in by main's call to restrict_dll_search.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK corvanti_restrict_dll_search =
    corvanti::platform::win32::restrict_on_start;
