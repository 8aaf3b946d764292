// The WebView2 Runtime found from its registry keys and started through its
// entry point. Runs under Wine, in the build's own prefix, with a stand-in for
// the runtime's client library (fake_runtime/): the tests write the runtime's
// keys themselves, at the documented paths, and remove them afterwards.
#include "shell/win32/runtime.hpp"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_settings.hpp"
#include "platform/win32/win32.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/overrides.hpp"
#include "shell/win32/user_data.hpp"
#include "shell/win32/window_texts.hpp"

namespace corvanti::shell::win32 {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::wide;

constexpr std::wstring_view kGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view kVersion = L"130.0.2849.80";
constexpr std::wstring_view kOtherVersion = L"131.0.2903.5";
constexpr std::string_view kLog = "CORVANTI_FAKE_RUNTIME_LOG";

// The keys, at the paths the runtime's documentation gives (the per-machine
// ones through WOW6432Node, as a 64-bit program sees them).
enum class Key { kMachineClient, kMachineState, kUserClient, kUserState };
constexpr Key kAllKeys[] = {Key::kMachineClient, Key::kMachineState, Key::kUserClient, Key::kUserState};

HKEY root_of(Key key) {
  return key == Key::kMachineClient || key == Key::kMachineState ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::wstring path_of(Key key) {
  switch (key) {
    case Key::kMachineClient: return L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kGuid);
    case Key::kMachineState:
      return L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kGuid);
    case Key::kUserClient: return L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kGuid);
    case Key::kUserState: return L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kGuid);
  }
  return {};
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found), S_OK);
  fs::path folder = found ? fs::path(found) : fs::path();
  ::CoTaskMemFree(found);
  return folder;
}

fs::path library_in(const fs::path& folder) { return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll"; }

std::string shown(const fs::path& path) { return narrow(path.lexically_normal().native()); }

// Sets a variable of this process for one scope.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    ::SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
};

// The completion handler, on the test's stack: it counts its calls.
class Handler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) {
      return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
    ++calls;
    this->result = result;
    got_environment = environment != nullptr;
    return S_OK;
  }

  int calls = 0;
  HRESULT result = S_OK;
  bool got_environment = false;
};

// What the stand-in recorded, one "key=value" line each.
std::map<std::string, std::string> read_record(const fs::path& file) {
  std::map<std::string, std::string> record;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

class RuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_keys();
    // A folder of its own for each test: a library loaded by an earlier test
    // stays loaded, and its file cannot be replaced.
    static int count = 0;
    tmp_ = fs::temp_directory_path() /
           ("corvanti-runtime-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count));
    std::error_code ignored;
    fs::remove_all(tmp_, ignored);
    fs::create_directories(tmp_);
  }

  void TearDown() override {
    clear_keys();
    // A library the process loaded stays locked: what cannot go stays in the
    // prefix's temporary folder, which the next run's fresh prefix drops.
    std::error_code ignored;
    for (const fs::path& folder : installed_) fs::remove_all(folder, ignored);
    fs::remove_all(tmp_, ignored);
  }

  static void clear_keys() {
    for (const Key key : kAllKeys) ::RegDeleteTreeW(root_of(key), path_of(key).c_str());
  }

  // {tmp}: this test's folder; {local}: the local application data folder;
  // {x86}: the 32-bit program files folder.
  fs::path expand(std::wstring text) const {
    const std::pair<std::wstring, fs::path> names[] = {{L"{tmp}", tmp_},
                                                       {L"{local}", known_folder(FOLDERID_LocalAppData)},
                                                       {L"{x86}", known_folder(FOLDERID_ProgramFilesX86)}};
    for (const auto& [name, folder] : names) {
      for (std::size_t at; (at = text.find(name)) != std::wstring::npos;)
        text.replace(at, name.size(), folder.native());
    }
    return fs::path(text);
  }

  // Writes one REG_SZ value; false when the key cannot be written (the
  // per-machine keys need an administrator outside Wine).
  bool write(Key key, const std::wstring& name, const std::wstring& data) {
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(root_of(key), path_of(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                          nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LSTATUS status =
        ::RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
    return status == ERROR_SUCCESS;
  }

  // Puts the stand-in library where the runtime's would be in `folder`.
  fs::path install(const fs::path& folder) {
    const fs::path library = library_in(folder);
    fs::create_directories(library.parent_path());
    fs::copy_file(FAKE_RUNTIME_DLL, library, fs::copy_options::overwrite_existing);
    installed_.push_back(folder);
    return library;
  }

  fs::path tmp_;
  std::vector<fs::path> installed_;
};

// ---- find_runtime ---------------------------------------------------------------

struct Value {
  Key key;
  std::wstring name;
  std::wstring data;
};

struct FindCase {
  std::string name;
  std::vector<Value> values;
  std::vector<std::wstring> libraries;  // folders given the stand-in library
  std::wstring found;                   // the folder whose library is found; empty: an error
  std::wstring version;                 // the version then reported
  std::vector<std::string> error_holds;
  std::vector<std::string> error_lacks;
};

const std::wstring V(kVersion);
const std::wstring W(kOtherVersion);
const std::string kNotInstalled(msg::webview2::kNotInstalled);

const FindCase kFindCases[] = {
    {"NothingRegistered", {}, {L"{tmp}\\user\\" + V}, L"", L"", {kNotInstalled}, {}},
    {"PerUser",
     {{Key::kUserClient, L"pv", V}, {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\user\\" + V},
     L"{tmp}\\user\\" + V,
     V,
     {},
     {}},
    {"PerMachine",
     {{Key::kMachineClient, L"pv", V}, {Key::kMachineClient, L"location", L"{tmp}\\machine"}},
     {L"{tmp}\\machine\\" + V},
     L"{tmp}\\machine\\" + V,
     V,
     {},
     {}},
    {"PerMachineBeforePerUser",
     {{Key::kMachineClient, L"pv", V},
      {Key::kMachineClient, L"location", L"{tmp}\\machine"},
      {Key::kUserClient, L"pv", W},
      {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\machine\\" + V, L"{tmp}\\user\\" + W},
     L"{tmp}\\machine\\" + V,
     V,
     {},
     {}},
    {"PerUserWhenThePerMachineLibraryIsGone",
     {{Key::kMachineClient, L"pv", V},
      {Key::kMachineClient, L"location", L"{tmp}\\machine"},
      {Key::kUserClient, L"pv", W},
      {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\user\\" + W},
     L"{tmp}\\user\\" + W,
     W,
     {},
     {}},
    // The client state names the version folder itself; its name is the version.
    {"ClientStateFolderFirst",
     {{Key::kUserClient, L"pv", V},
      {Key::kUserClient, L"location", L"{tmp}\\user"},
      {Key::kUserState, L"EBWebView", L"{tmp}\\state\\" + W + L"\\"}},
     {L"{tmp}\\user\\" + V, L"{tmp}\\state\\" + W},
     L"{tmp}\\state\\" + W,
     W,
     {},
     {}},
    {"PerMachineClientState",
     {{Key::kMachineClient, L"pv", V}, {Key::kMachineState, L"EBWebView", L"{tmp}\\state\\" + V}},
     {L"{tmp}\\state\\" + V},
     L"{tmp}\\state\\" + V,
     V,
     {},
     {}},
    {"DefaultPerUserFolder",
     {{Key::kUserClient, L"pv", V}},
     {L"{local}\\Microsoft\\EdgeWebView\\Application\\" + V},
     L"{local}\\Microsoft\\EdgeWebView\\Application\\" + V,
     V,
     {},
     {}},
    {"DefaultPerMachineFolder",
     {{Key::kMachineClient, L"pv", V}},
     {L"{x86}\\Microsoft\\EdgeWebView\\Application\\" + V},
     L"{x86}\\Microsoft\\EdgeWebView\\Application\\" + V,
     V,
     {},
     {}},
    // What EdgeUpdate leaves behind when the runtime is removed.
    {"ZeroVersion",
     {{Key::kMachineClient, L"pv", L"0.0.0.0"},
      {Key::kMachineClient, L"location", L"{tmp}\\user"},
      {Key::kUserClient, L"pv", L"0.0.0.0"},
      {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\user\\0.0.0.0"},
     L"",
     L"",
     {kNotInstalled},
     {}},
    {"EmptyVersion",
     {{Key::kUserClient, L"pv", L""}, {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\user"},
     L"",
     L"",
     {kNotInstalled},
     {}},
    // The version becomes part of a path: a value of another form is not one.
    {"VersionThatClimbsOut",
     {{Key::kUserClient, L"pv", L"..\\elsewhere"}, {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {L"{tmp}\\elsewhere"},
     L"",
     L"",
     {kNotInstalled},
     {}},
    {"RegisteredWithoutItsLibrary",
     {{Key::kUserClient, L"pv", V}, {Key::kUserClient, L"location", L"{tmp}\\user"}},
     {},
     L"",
     L"",
     {"WebView2 Runtime", narrow(V), "user\\" + narrow(V) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
      "developer.microsoft.com/microsoft-edge/webview2"},
     {}},
    // A relative location would be read against the current folder.
    {"RelativeLocationIgnored",
     {{Key::kUserClient, L"pv", V}, {Key::kUserClient, L"location", L"relative"}},
     {},
     L"",
     L"",
     {"WebView2 Runtime"},
     {"relative"}},
};

void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class FindRuntimeTest : public RuntimeTest, public testing::WithParamInterface<FindCase> {};

TEST_P(FindRuntimeTest, FindsTheRegisteredRuntime) {
  const FindCase& c = GetParam();
  for (const Value& value : c.values) {
    if (!write(value.key, value.name, expand(value.data).native())) {
      GTEST_SKIP() << "cannot write " << narrow(path_of(value.key)) << " here";
    }
  }
  for (const std::wstring& folder : c.libraries) install(expand(folder));

  const auto runtime = find_runtime();
  if (!c.found.empty()) {
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(shown(runtime->client_dll), shown(library_in(expand(c.found))));
    EXPECT_EQ(narrow(runtime->version), narrow(c.version));
    return;
  }
  ASSERT_FALSE(runtime) << "found " << shown(runtime->client_dll);
  for (const std::string& part : c.error_holds) EXPECT_NE(runtime.error().find(part), std::string::npos) << part;
  for (const std::string& part : c.error_lacks) EXPECT_EQ(runtime.error().find(part), std::string::npos) << part;
}

INSTANTIATE_TEST_SUITE_P(Cases, FindRuntimeTest, testing::ValuesIn(kFindCases),
                         [](const testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// The loader's variables would point it at another browser folder; the
// installer takes its runtime from the registry alone.
TEST_F(RuntimeTest, FindIgnoresTheBrowserFolderVariable) {
  install(tmp_ / L"fixed");
  ScopedVariable folder(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (tmp_ / L"fixed").native());
  ScopedVariable channel(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
  const auto runtime = find_runtime();
  ASSERT_FALSE(runtime) << "found " << shown(runtime->client_dll);
  EXPECT_EQ(runtime.error(), kNotInstalled);
}

// ---- create_environment ------------------------------------------------------

TEST_F(RuntimeTest, StartsTheFoundRuntimeWithThePagesScheme) {
  ASSERT_TRUE(write(Key::kUserClient, L"pv", V));
  ASSERT_TRUE(write(Key::kUserClient, L"location", (tmp_ / L"runtime").native()));
  install(tmp_ / L"runtime" / V);
  const auto runtime = find_runtime();
  ASSERT_TRUE(runtime) << runtime.error();
  const auto data = user_data_folder(settings::kIdentifier);
  ASSERT_TRUE(data) << data.error();

  ScopedVariable log(wide(kLog), (tmp_ / L"record.txt").native());
  ScopedVariable invoke(L"CORVANTI_FAKE_RUNTIME_INVOKE", L"80004004");  // E_ABORT
  Handler handler;
  const auto started = create_environment(*runtime, *data, "corvanti", &handler);
  ASSERT_TRUE(started) << started.error();

  auto record = read_record(tmp_ / L"record.txt");
  EXPECT_EQ(record["check_running_instance"], "1");
  EXPECT_EQ(record["runtime_type"], "0");
  EXPECT_EQ(record["user_data"], narrow(data->native()));
  EXPECT_EQ(record["options"], "1");
  EXPECT_EQ(record["target_version"], narrow(V));
  EXPECT_EQ(record["additional_arguments"], "(null)");
  EXPECT_EQ(record["language"], "(null)");
  EXPECT_EQ(record["single_sign_on"], "0");
  EXPECT_EQ(record["extensions"], "0");
  EXPECT_EQ(record["schemes"], "1");
  EXPECT_EQ(record["scheme.0.name"], "corvanti");
  EXPECT_EQ(record["scheme.0.secure"], "1");
  EXPECT_EQ(record["scheme.0.authority"], "1");
  EXPECT_EQ(record["scheme.0.origins"], "corvanti://app");
  EXPECT_EQ(record["handler"], "1");

  // The runtime's answer reaches the caller's handler as it is.
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.result, E_ABORT);
  EXPECT_FALSE(handler.got_environment);
}

struct StartCase {
  std::string name;
  std::wstring library;  // {fake}: the installed stand-in
  std::string scheme;
  bool handler;
  std::wstring fake_returns;  // what the stand-in's entry point returns; empty: S_OK
  std::vector<std::string> error_holds;
  bool reaches_runtime;
};

const StartCase kStartCases[] = {
    {"LibraryMissing",
     L"{tmp}\\missing\\EmbeddedBrowserWebView.dll",
     "corvanti",
     true,
     L"",
     {"could not load", "missing\\EmbeddedBrowserWebView.dll"},
     false},
    {"LibraryWithoutTheEntryPoint",
     L"{system}\\kernel32.dll",
     "corvanti",
     true,
     L"",
     {"CreateWebViewEnvironmentWithOptionsInternal", "kernel32.dll"},
     false},
    {"RelativeLibrary", L"EBWebView\\x64\\EmbeddedBrowserWebView.dll", "corvanti", true, L"", {"not absolute"}, false},
    {"SchemeInCapitals", L"{fake}", "Corvanti", true, L"", {"'Corvanti' is not a valid URL scheme"}, false},
    {"SchemeWithItsColon", L"{fake}", "corvanti:", true, L"", {"'corvanti:' is not a valid URL scheme"}, false},
    {"EmptyScheme", L"{fake}", "", true, L"", {"'' is not a valid URL scheme"}, false},
    {"NoHandler", L"{fake}", "corvanti", false, L"", {std::string(msg::webview2::kNoHandler)}, false},
    {"RuntimeRefuses", L"{fake}", "corvanti", true, L"80070005", {"refused", hresult_text(E_ACCESSDENIED)}, true},
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartFailureTest : public RuntimeTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartFailureTest, SaysWhichStepFailed) {
  const StartCase& c = GetParam();
  const fs::path fake = install(tmp_ / L"runtime" / V);
  std::wstring library = c.library;
  if (library == L"{fake}") library = fake.native();
  wchar_t system[MAX_PATH];
  ::GetSystemDirectoryW(system, MAX_PATH);
  if (library.starts_with(L"{system}")) library.replace(0, 8, system);
  const fs::path data = tmp_ / L"data";

  ScopedVariable log(wide(kLog), (tmp_ / L"record.txt").native());
  ScopedVariable returns(L"CORVANTI_FAKE_RUNTIME_RETURN", c.fake_returns.empty() ? L"0" : c.fake_returns);
  Handler handler;
  const auto started =
      create_environment(Runtime{V, library.starts_with(L"{tmp}") ? expand(library) : fs::path(library)}, data,
                         c.scheme, c.handler ? &handler : nullptr);
  ASSERT_FALSE(started);
  for (const std::string& part : c.error_holds) EXPECT_NE(started.error().find(part), std::string::npos) << part;
  EXPECT_EQ(fs::exists(tmp_ / L"record.txt"), c.reaches_runtime);
  EXPECT_EQ(handler.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailureTest, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// ---- The environment, the data folder, the texts -------------------------------

TEST(DropWebView2Overrides, RemovesEveryWebView2VariableAndNothingElse) {
  const wchar_t* dropped[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                              L"webview2_user_data_folder", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};
  ::SetEnvironmentVariableW(dropped[0], L"C:\\elsewhere");
  ::SetEnvironmentVariableW(dropped[1], L"--remote-debugging-port=9222");
  ::SetEnvironmentVariableW(dropped[2], L"C:\\other-profile");  // names are case-insensitive
  ::_wputenv(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1");         // through the C runtime
  ::SetEnvironmentVariableW(L"CORVANTI_WEBVIEW2_KEPT", L"kept");
  ::SetEnvironmentVariableW(L"WEBVIEW2", L"kept");  // no underscore: not one of the runtime's

  drop_webview2_overrides();

  for (const wchar_t* name : dropped) {
    EXPECT_EQ(::GetEnvironmentVariableW(name, nullptr, 0), 0u) << narrow(name);
    EXPECT_EQ(::_wgetenv(name), nullptr) << narrow(name);
  }
  // Child processes get the system's block: nothing of the kind is left in it.
  LPWCH block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    EXPECT_NE(::_wcsnicmp(entry, L"WEBVIEW2_", 9), 0) << narrow(entry);
  }
  ::FreeEnvironmentStringsW(block);
  EXPECT_NE(::GetEnvironmentVariableW(L"CORVANTI_WEBVIEW2_KEPT", nullptr, 0), 0u);
  EXPECT_NE(::GetEnvironmentVariableW(L"WEBVIEW2", nullptr, 0), 0u);
  ::SetEnvironmentVariableW(L"CORVANTI_WEBVIEW2_KEPT", nullptr);
  ::SetEnvironmentVariableW(L"WEBVIEW2", nullptr);
}

TEST(UserDataFolder, LiesInLocalAppDataUnderTheIdentifier) {
  const auto folder = user_data_folder(settings::kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(shown(*folder), shown(known_folder(FOLDERID_LocalAppData) / wide(settings::kIdentifier) / L"WebView2"));
  EXPECT_TRUE(fs::is_directory(*folder));

  wchar_t program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_FALSE(shown(*folder).starts_with(shown(fs::path(program).parent_path()))) << "beside the program";

  const auto again = user_data_folder(settings::kIdentifier);  // already there
  ASSERT_TRUE(again) << again.error();
}

TEST(UserDataFolder, TakesOnlyOnePlainFolderName) {
  for (const std::string identifier : {"", ".", "..", "..\\outside", "a/b", "C:", "trailing.", "tab\there"}) {
    const auto folder = user_data_folder(identifier);
    ASSERT_FALSE(folder) << "'" << identifier << "' gave " << shown(*folder);
    EXPECT_NE(folder.error().find("'" + identifier + "'"), std::string::npos) << folder.error();
  }
}

TEST(HresultText, GivesTheSystemsWordsAndTheCode) {
  const std::string denied = hresult_text(E_ACCESSDENIED);
  EXPECT_TRUE(denied.ends_with(" (0x80070005)")) << denied;
  EXPECT_FALSE(denied.starts_with(std::string(msg::webview2::kUnknownError))) << denied;
  EXPECT_TRUE(hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).ends_with(" (0x80070002)"));
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x8FFF1234)),
            std::string(msg::webview2::kUnknownError) + " (0x8FFF1234)");
}

}  // namespace
}  // namespace corvanti::shell::win32
