#include <cstdlib>

#include "platform/win32/win32.hpp"

namespace corvanti::platform::win32 {

namespace {

std::string folder_from(UINT (*query)(LPWSTR, UINT)) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

}  // namespace

std::vector<std::string> system_folders() {
#if defined(CORVANTI_TEST_SEAMS)
  // Test builds only: the stand-in programs' folder takes the place of the
  // system folders, so that a stand-in `cmd` wins as the real one would.
  if (const wchar_t* stand_ins = ::_wgetenv(L"CORVANTI_TEST_SYSTEM_FOLDER"); stand_ins && *stand_ins) {
    return {narrow(stand_ins)};
  }
#endif
  std::vector<std::string> folders;
  for (const auto query : {&::GetSystemDirectoryW, &::GetSystemWindowsDirectoryW}) {
    if (std::string folder = folder_from(query); !folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace corvanti::platform::win32
