#include "shell/win32/runtime.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <vector>

#include "core/format.hpp"
#include "platform/win32/win32.hpp"
#include "platform/windows_rules.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/environment_options.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::wide;

// The runtime's client id with EdgeUpdate (its stable channel, the only one an
// installed runtime is taken from: beta, dev and canary builds are browsers a
// user may have for other reasons, not the runtime).
constexpr std::wstring_view kClientGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Under HKLM these live in the 32-bit view (SOFTWARE\WOW6432Node\... on 64-bit
// Windows): EdgeUpdate is a 32-bit program. Under HKCU both views are one.
constexpr std::wstring_view kClientsKey = L"Software\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr std::wstring_view kClientStateKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::wstring_view kDefaultFolder = L"Microsoft\\EdgeWebView\\Application";
#if defined(__aarch64__)
constexpr std::wstring_view kArchitecture = L"arm64";
#else
constexpr std::wstring_view kArchitecture = L"x64";
#endif
constexpr char kEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";

// The runtime's entry point, the one WebView2Loader.dll's
// CreateCoreWebView2EnvironmentWithOptions ends in once it has found the
// runtime. Microsoft does not document it; its shape has stayed the same since
// the first runtimes, and open reimplementations of the loader call it so:
//   checkRunningInstance  true, as the loader passes it: join a browser process
//                         that already runs on the same data folder
//   runtimeType           0 for an installed runtime (1: a fixed-version
//                         runtime folder that an application ships)
//   userDataFolder        the browser's profile folder
//   environmentOptions    an ICoreWebView2EnvironmentOptions object, or null
//   handler               called with the environment, through the caller's
//                         message loop
// It returns at once; a failure either comes back here or through the handler.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr int kInstalledRuntime = 0;

// ---- Finding the runtime ----------------------------------------------------

// A REG_SZ value (REG_EXPAND_SZ is not taken: its expansion reads the
// environment). nullopt when the key or the value is missing or of another type.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* value) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> text;
  constexpr DWORD kLargest = 64 * 1024;  // far beyond any path; a larger value is not ours
  DWORD bytes = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes > kLargest) {
      break;
    }
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegGetValueW(opened, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // the value grew in between
    if (status == ERROR_SUCCESS) {
      buffer.resize(::wcsnlen(buffer.c_str(), buffer.size()));
      text = std::move(buffer);
    }
    break;
  }
  ::RegCloseKey(opened);
  return text;
}

// Four dot-separated decimal numbers, as EdgeUpdate writes versions. A value
// of any other form is not taken: it becomes part of a path.
bool is_version(std::wstring_view text) {
  int parts = 0;
  std::size_t digits = 0;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      if (++digits > 9) return false;
    } else if (c == L'.' && digits > 0 && parts < 3) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

// A registered version that means "installed": EdgeUpdate leaves 0.0.0.0 (or
// an empty value) behind when the runtime is removed.
bool is_installed_version(std::wstring_view text) {
  return is_version(text) && text.find_first_not_of(L"0.") != std::wstring_view::npos;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
  std::optional<fs::path> folder;
  if (SUCCEEDED(hr) && found) folder = fs::path(found);
  ::CoTaskMemFree(found);
  return folder;
}

// The last part of a folder path, trailing separators ignored.
std::wstring last_component(const std::wstring& folder) {
  const std::size_t end = folder.find_last_not_of(L"\\/");
  if (end == std::wstring::npos) return {};
  const std::size_t separator = folder.find_last_of(L"\\/", end);
  const std::size_t start = separator == std::wstring::npos ? 0 : separator + 1;
  return folder.substr(start, end + 1 - start);
}

struct Scope {
  HKEY root;
  const KNOWNFOLDERID& default_base;  // where the runtime's installer puts it
};

// RFC 3986: a letter, then letters, digits, "+", "-" or "."; lower case, the
// form the browser compares schemes in.
bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme.front() < 'a' || scheme.front() > 'z') return false;
  for (const char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<Runtime, std::string> find_runtime() {
  const Scope scopes[] = {{HKEY_LOCAL_MACHINE, FOLDERID_ProgramFilesX86}, {HKEY_CURRENT_USER, FOLDERID_LocalAppData}};
  const std::wstring clients_key = std::wstring(kClientsKey) + std::wstring(kClientGuid);
  const std::wstring state_key = std::wstring(kClientStateKey) + std::wstring(kClientGuid);

  std::optional<std::wstring> registered;
  std::vector<std::string> looked_at;
  for (const Scope& scope : scopes) {
    const std::optional<std::wstring> version = registry_text(scope.root, clients_key, L"pv");
    if (!version || !is_installed_version(*version)) continue;
    if (!registered) registered = *version;

    // The runtime's version folder: where EdgeUpdate says the client is, where
    // the client key's location and the version say, and the default place.
    std::vector<fs::path> folders;
    if (auto folder = registry_text(scope.root, state_key, L"EBWebView")) folders.emplace_back(*folder);
    if (auto location = registry_text(scope.root, clients_key, L"location")) {
      folders.push_back(fs::path(*location) / *version);
    }
    if (auto base = known_folder(scope.default_base)) folders.push_back(*base / kDefaultFolder / *version);

    for (const fs::path& folder : folders) {
      // A relative path would be read against the current folder.
      if (!platform::windows::is_absolute_folder(narrow(folder.native()))) continue;
      const fs::path dll = folder / L"EBWebView" / kArchitecture / L"EmbeddedBrowserWebView.dll";
      const std::string shown = narrow(dll.native());
      if (std::find(looked_at.begin(), looked_at.end(), shown) == looked_at.end()) looked_at.push_back(shown);
      std::error_code error;
      if (!fs::is_regular_file(dll, error)) continue;
      // The folder's own name is the version of the library in it (EBWebView
      // may point at a newer folder than pv names while an update settles).
      const std::wstring folder_version = last_component(folder.native());
      return Runtime{is_installed_version(folder_version) ? folder_version : *version, dll};
    }
  }
  if (!registered) return std::unexpected(std::string(msg::webview2::kNotInstalled));
  std::string paths;
  for (const std::string& path : looked_at) paths += (paths.empty() ? "" : "; ") + path;
  return std::unexpected(fill(msg::webview2::kLibraryMissing, {{"version", narrow(*registered)}, {"paths", paths}}));
}

std::expected<void, std::string> create_environment(const Runtime& runtime, const std::filesystem::path& user_data,
                                                    std::string_view scheme,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return std::unexpected(std::string(msg::webview2::kNoHandler));
  if (!is_scheme(scheme)) return std::unexpected(fill(msg::webview2::kBadScheme, {{"scheme", scheme}}));
  const std::string library = narrow(runtime.client_dll.native());
  if (!platform::windows::is_absolute_folder(library)) {
    return std::unexpected(fill(msg::webview2::kRelativeLibrary, {{"path", library}}));
  }

  // Loaded by its full path; what it loads in turn is searched for in its own
  // folder (the runtime's, where its companions are) and in System32, never
  // in the installer's folder or the current one. LOAD_WITH_ALTERED_SEARCH_PATH
  // would do the first but then follow the standard order, current folder
  // included, and cannot be combined with the LOAD_LIBRARY_SEARCH_* flags
  // the process restricted its defaults to (platform/win32/dll_search.cpp).
  // It stays loaded, since the environment and its browser live in it.
  const HMODULE module = ::LoadLibraryExW(runtime.client_dll.c_str(), nullptr,
                                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD code = ::GetLastError();
    return std::unexpected(
        fill(msg::webview2::kLoadLibrary, {{"path", library}, {"error", hresult_text(HRESULT_FROM_WIN32(code))}}));
  }
  const FARPROC entry = ::GetProcAddress(module, kEntryPoint);
  if (!entry) {
    const DWORD code = ::GetLastError();
    return std::unexpected(
        fill(msg::webview2::kNoEntryPoint,
             {{"path", library}, {"entry", kEntryPoint}, {"error", hresult_text(HRESULT_FROM_WIN32(code))}}));
  }
  const auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(entry));

  const std::wstring origin = wide(scheme) + L"://" + wide(kPageHost);
  const auto options = environment_options(runtime.version, wide(scheme), origin);
  if (!options) return std::unexpected(fill(msg::webview2::kOptions, {{"error", hresult_text(options.error())}}));
  const HRESULT hr = create(true, kInstalledRuntime, user_data.c_str(), options->get(), done);
  if (FAILED(hr)) return std::unexpected(fill(msg::webview2::kStartFailed, {{"error", hresult_text(hr)}}));
  return {};
}

}  // namespace corvanti::shell::win32
