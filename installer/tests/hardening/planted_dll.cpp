// A stand-in for a system library planted beside a program: built under the
// names of system DLLs (dll.cmake), it exports nothing a program could use.
// When any process loads it, it leaves a file named after itself
// (winhttp.dll.loaded) in the folder CORVANTI_PLANTED_MARKS names, so a test
// can tell afterwards that it was loaded, whatever happened next.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH * 2 + 16];
  const DWORD folder = ::GetEnvironmentVariableW(L"CORVANTI_PLANTED_MARKS", path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return TRUE;
  wchar_t module[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(self, module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  const wchar_t* name = module;
  for (const wchar_t* c = module; *c; ++c) {
    if (*c == L'\\' || *c == L'/') name = c + 1;
  }
  ::lstrcatW(path, L"\\");
  ::lstrcatW(path, name);
  ::lstrcatW(path, L".loaded");
  const HANDLE mark = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
  return TRUE;
}
