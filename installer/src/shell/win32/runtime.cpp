#include "shell/win32/runtime.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "platform/win32/win32.hpp"
#include "platform/windows_rules.hpp"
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

// ---- The environment options ---------------------------------------------------

// A CoTaskMemAlloc copy, as the interfaces hand strings out (the caller frees
// them with CoTaskMemFree). Null when memory runs out.
LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// A string property: null when unset.
HRESULT get_text(const std::optional<std::wstring>& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = text ? co_copy(*text) : nullptr;
  return (*out || !text) ? S_OK : E_OUTOFMEMORY;
}

HRESULT put_text(std::optional<std::wstring>& text, LPCWSTR value) {
  try {
    text = value ? std::optional<std::wstring>(value) : std::nullopt;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

template <typename T>
HRESULT get_value(const T& value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// One custom scheme: its name, whether it counts as secure, whether its URLs
// have a host part, and the origins whose pages may request it.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ICoreWebView2CustomSchemeRegistration) return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* out) override { return get_text(name_, out); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* out) override { return get_value(secure_, out); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* out) override { return get_value(authority_, out); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) {
      list[i] = co_copy(origins_[i]);
      if (!list[i]) {
        for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
        ::CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    if (count > 0 && !origins) return E_POINTER;
    try {
      std::vector<std::wstring> list;
      for (UINT32 i = 0; i < count; ++i) {
        if (!origins[i]) return E_INVALIDARG;
        list.emplace_back(origins[i]);
      }
      origins_ = std::move(list);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~SchemeRegistration() = default;

  std::atomic<ULONG> refs_{1};
  std::optional<std::wstring> name_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

// The environment's options, as the SDK's WebView2EnvironmentOptions.h class
// would hold them (that header needs WRL, which MinGW-w64 lacks). Each value is
// stated, even where it equals the runtime's default, so that what the
// browser gets is read here: no extra browser arguments, no language
// override, no sign-in with the Windows account, no browser extensions,
// tracking prevention on, the stable channel only, and the page's scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions2,
                                 public ICoreWebView2EnvironmentOptions3,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public ICoreWebView2EnvironmentOptions5,
                                 public ICoreWebView2EnvironmentOptions6,
                                 public ICoreWebView2EnvironmentOptions7,
                                 public ICoreWebView2EnvironmentOptions8 {
 public:
  explicit EnvironmentOptions(std::wstring target_version) : target_version_(std::move(target_version)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ICoreWebView2EnvironmentOptions) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions2) {
      *out = static_cast<ICoreWebView2EnvironmentOptions2*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions3) {
      *out = static_cast<ICoreWebView2EnvironmentOptions3*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions4) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions5) {
      *out = static_cast<ICoreWebView2EnvironmentOptions5*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions6) {
      *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions7) {
      *out = static_cast<ICoreWebView2EnvironmentOptions7*>(this);
    } else if (iid == IID_ICoreWebView2EnvironmentOptions8) {
      *out = static_cast<ICoreWebView2EnvironmentOptions8*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ICoreWebView2EnvironmentOptions
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override {
    return get_text(browser_arguments_, out);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put_text(browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return get_text(language_, out); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put_text(language_, value); }
  // The runtime insists on a version here (it refuses a missing one); the
  // version of the runtime found is the one that always holds.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
    return get_text(target_version_, out);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
    return get_value(single_sign_on_, out);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions2
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* out) override { return get_value(exclusive_, out); }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
    exclusive_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions3
  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* out) override {
    return get_value(custom_crash_reporting_, out);
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
    custom_crash_reporting_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions4
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    *count = 0;
    *out = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i];
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** list) override {
    if (count > 0 && !list) return E_POINTER;
    for (UINT32 i = 0; i < count; ++i) {
      if (!list[i]) return E_INVALIDARG;
    }
    try {
      std::vector<ICoreWebView2CustomSchemeRegistration*> schemes(list, list + count);
      for (auto* scheme : schemes) scheme->AddRef();
      release_schemes();
      schemes_ = std::move(schemes);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // ICoreWebView2EnvironmentOptions5
  HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* out) override {
    return get_value(tracking_prevention_, out);
  }
  HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) override {
    tracking_prevention_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions6
  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* out) override { return get_value(extensions_, out); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions7 (read by the loader's channel search;
  // stated for completeness: the runtime is already chosen)
  HRESULT STDMETHODCALLTYPE get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* out) override {
    return get_value(channel_search_, out);
  }
  HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND value) override {
    channel_search_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* out) override {
    return get_value(channels_, out);
  }
  HRESULT STDMETHODCALLTYPE put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS value) override {
    channels_ = value;
    return S_OK;
  }

  // ICoreWebView2EnvironmentOptions8
  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* out) override {
    return get_value(scroll_bar_style_, out);
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bar_style_ = value;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() { release_schemes(); }

  void release_schemes() {
    for (auto* scheme : schemes_) scheme->Release();
    schemes_.clear();
  }

  std::atomic<ULONG> refs_{1};
  std::optional<std::wstring> browser_arguments_;
  std::optional<std::wstring> language_;
  std::optional<std::wstring> target_version_;
  BOOL single_sign_on_ = FALSE;
  // Another program of the same user may join the browser process (the
  // runtime's default): a second copy of the installer started beside the
  // first still gets its window.
  BOOL exclusive_ = FALSE;
  BOOL custom_crash_reporting_ = FALSE;
  std::vector<ICoreWebView2CustomSchemeRegistration*> schemes_;
  BOOL tracking_prevention_ = TRUE;
  BOOL extensions_ = FALSE;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_ = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  COREWEBVIEW2_RELEASE_CHANNELS channels_ = COREWEBVIEW2_RELEASE_CHANNELS_STABLE;
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

// Releases a COM reference on every path out.
template <typename T>
struct Reference {
  T* object;
  ~Reference() {
    if (object) object->Release();
  }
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

// One plain folder name that Windows accepts as it is.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool has_webview2_prefix(std::wstring_view name) {
  constexpr std::wstring_view kPrefix = L"WEBVIEW2_";
  return name.size() >= kPrefix.size() &&
         ::CompareStringOrdinal(name.data(), static_cast<int>(kPrefix.size()), kPrefix.data(),
                                static_cast<int>(kPrefix.size()), TRUE) == CSTR_EQUAL;
}

// The name part of a "NAME=value" entry; the hidden "=C:=C:\..." entries have
// an "=" first and never start with the prefix.
std::wstring_view entry_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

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

void drop_webview2_overrides() {
  std::vector<std::wstring> names;
  const auto collect = [&names](std::wstring_view entry) {
    const std::wstring_view name = entry_name(entry);
    if (has_webview2_prefix(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  };
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) collect(entry);
    ::FreeEnvironmentStringsW(block);
  }
  // The C runtime's copies, taken at start-up, may hold a name the block no
  // longer has.
  if (_wenviron) {
    for (wchar_t** entry = _wenviron; *entry; ++entry) collect(*entry);
  }
  std::vector<std::string> narrow_names;  // the narrow copy, in the code page's text
  if (_environ) {
    for (char** entry = _environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (text.size() >= 9 && ::_strnicmp(text.data(), "WEBVIEW2_", 9) == 0) {
        narrow_names.emplace_back(text.substr(0, text.find('=')));
      }
    }
  }
  // Removed only now: each removal changes the lists walked above.
  for (const std::wstring& name : names) {
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
    ::_wputenv((name + L"=").c_str());
  }
  for (const std::string& name : narrow_names) ::_putenv((name + "=").c_str());
}

std::expected<std::filesystem::path, std::string> user_data_folder(std::string_view identifier) {
  if (!is_folder_name(identifier)) {
    return std::unexpected(fill(msg::webview2::kBadIdentifier, {{"identifier", identifier}}));
  }
  PWSTR base = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr) || !base) {
    ::CoTaskMemFree(base);
    return std::unexpected(fill(msg::webview2::kNoLocalAppData, {{"error", hresult_text(FAILED(hr) ? hr : E_FAIL)}}));
  }
  const fs::path folder = fs::path(base) / wide(identifier) / L"WebView2";
  ::CoTaskMemFree(base);
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error && !fs::is_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);  // something else holds the name
  }
  if (error) {
    return std::unexpected(
        fill(msg::webview2::kCreateFolder, {{"path", narrow(folder.native())}, {"error", error.message()}}));
  }
  return folder;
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

  Reference<EnvironmentOptions> options{new (std::nothrow) EnvironmentOptions(runtime.version)};
  Reference<SchemeRegistration> registration{new (std::nothrow) SchemeRegistration(wide(scheme))};
  if (!options.object || !registration.object) {
    return std::unexpected(fill(msg::webview2::kOptions, {{"error", hresult_text(E_OUTOFMEMORY)}}));
  }
  const std::wstring origin = wide(scheme) + L"://" + wide(kPageHost);
  LPCWSTR origins[] = {origin.c_str()};
  ICoreWebView2CustomSchemeRegistration* schemes[] = {registration.object};
  HRESULT hr = registration.object->put_TreatAsSecure(TRUE);
  if (SUCCEEDED(hr)) hr = registration.object->put_HasAuthorityComponent(TRUE);
  if (SUCCEEDED(hr)) hr = registration.object->SetAllowedOrigins(1, origins);
  if (SUCCEEDED(hr)) hr = options.object->SetCustomSchemeRegistrations(1, schemes);
  if (FAILED(hr)) return std::unexpected(fill(msg::webview2::kOptions, {{"error", hresult_text(hr)}}));

  hr = create(true, kInstalledRuntime, user_data.c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options.object),
              done);
  if (FAILED(hr)) return std::unexpected(fill(msg::webview2::kStartFailed, {{"error", hresult_text(hr)}}));
  return {};
}

std::string hresult_text(HRESULT hr) {
  LPWSTR buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : std::string();
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = msg::webview2::kUnknownError;
  char code[9];
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
  return fill(msg::webview2::kHresult, {{"text", text}, {"code", code}});
}

}  // namespace corvanti::shell::win32
