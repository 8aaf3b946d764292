#include "shell/win32/environment_options.hpp"

#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace corvanti::shell::win32 {
namespace {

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
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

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
  ~SchemeRegistration() override = default;
  void* find(REFIID iid) override {
    return IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)
               ? static_cast<ICoreWebView2CustomSchemeRegistration*>(this)
               : nullptr;
  }

  std::optional<std::wstring> name_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

// The environment's options. Each value is stated, even where it equals the
// runtime's default, so that what the browser gets is read here.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions2,
                                                  ICoreWebView2EnvironmentOptions3, ICoreWebView2EnvironmentOptions4,
                                                  ICoreWebView2EnvironmentOptions5, ICoreWebView2EnvironmentOptions6,
                                                  ICoreWebView2EnvironmentOptions7, ICoreWebView2EnvironmentOptions8> {
 public:
  explicit EnvironmentOptions(std::wstring target_version) : target_version_(std::move(target_version)) {}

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
  ~EnvironmentOptions() override { release_schemes(); }

  void* find(REFIID iid) override {
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions))
      return static_cast<ICoreWebView2EnvironmentOptions*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions2))
      return static_cast<ICoreWebView2EnvironmentOptions2*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions3))
      return static_cast<ICoreWebView2EnvironmentOptions3*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4))
      return static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions5))
      return static_cast<ICoreWebView2EnvironmentOptions5*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6))
      return static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions7))
      return static_cast<ICoreWebView2EnvironmentOptions7*>(this);
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions8))
      return static_cast<ICoreWebView2EnvironmentOptions8*>(this);
    return nullptr;
  }

  void release_schemes() {
    for (auto* scheme : schemes_) scheme->Release();
    schemes_.clear();
  }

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

}  // namespace

std::expected<ComPtr<ICoreWebView2EnvironmentOptions>, HRESULT> environment_options(std::wstring_view target_version,
                                                                                    std::wstring_view scheme,
                                                                                    std::wstring_view origin) {
  const auto options =
      ComPtr<EnvironmentOptions>::adopt(new (std::nothrow) EnvironmentOptions(std::wstring(target_version)));
  const auto registration =
      ComPtr<SchemeRegistration>::adopt(new (std::nothrow) SchemeRegistration(std::wstring(scheme)));
  if (!options || !registration) return std::unexpected(E_OUTOFMEMORY);
  const std::wstring allowed(origin);
  LPCWSTR origins[] = {allowed.c_str()};
  ICoreWebView2CustomSchemeRegistration* schemes[] = {registration.get()};
  HRESULT hr = registration->put_TreatAsSecure(TRUE);
  if (SUCCEEDED(hr)) hr = registration->put_HasAuthorityComponent(TRUE);
  if (SUCCEEDED(hr)) hr = registration->SetAllowedOrigins(1, origins);
  if (SUCCEEDED(hr)) hr = options->SetCustomSchemeRegistrations(1, schemes);
  if (FAILED(hr)) return std::unexpected(hr);
  return ComPtr<ICoreWebView2EnvironmentOptions>(static_cast<ICoreWebView2EnvironmentOptions*>(options.get()));
}

}  // namespace corvanti::shell::win32
