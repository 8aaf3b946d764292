#include "update/https.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <filesystem>
#include <utility>

#include "core/format.hpp"
#include "update/https_limits.hpp"
#include "update/update_texts.hpp"

namespace corvanti::update {

namespace {

constexpr char kSystemCertificates[] = "/etc/ssl/certs";

// libcurl is opened at the first transfer, not when the program starts: with
// the TLS, directory and other libraries it brings (13 more shared objects)
// it held up every start of the window, before its first paint, for an
// update check that comes later, on its own thread.
constexpr char kLibrary[] = "libcurl.so.4";

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
};

// The library, opened and initialised once for the process; or why it could not be.
const std::expected<Curl, std::string>& curl_library() {
  static const std::expected<Curl, std::string> library = []() -> std::expected<Curl, std::string> {
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return std::unexpected(fill(msg::curl::kNotLoaded, {{"library", kLibrary}, {"error", why ? why : ""}}));
    }
    Curl curl;
    std::string missing;
    const auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
      if (!function && missing.empty()) missing = name;
    };
    find(curl.global_init, "curl_global_init");
    find(curl.easy_init, "curl_easy_init");
    find(curl.setopt, "curl_easy_setopt");
    find(curl.getinfo, "curl_easy_getinfo");
    find(curl.perform, "curl_easy_perform");
    find(curl.cleanup, "curl_easy_cleanup");
    find(curl.strerror, "curl_easy_strerror");
    if (!missing.empty()) {
      return std::unexpected(fill(msg::curl::kNoFunction, {{"library", kLibrary}, {"function", missing}}));
    }
    // The library stays open for the rest of the process.
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return curl;
  }();
  return library;
}

struct Transfer {
  Transfer(const FetchOptions& o, const Curl& l, CURL* c) : options(o), lib(l), curl(c), limits(o) {}

  const FetchOptions& options;
  const Curl& lib;
  CURL* curl;
  std::string body;
  bool started = false, too_large = false;
  // What ended the transfer from the progress callback.
  std::optional<FetchError::Kind> ended;
  TransferLimits limits;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    if (lib.getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    if (options.on_started) {
      options.on_started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
  }

  void got(std::size_t n) { limits.received(n); }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->got(n);
  if (t->body.size() + n > t->options.max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->start();
  t->body.append(data, n);
  if (t->options.on_part) t->options.on_part(n);
  return n;
}

// Header lines count as data for the limits: a server that answers slowly
// is not one that sends nothing.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->got(size * count);
  return size * count;
}

// Called while data arrives and about once a second while none does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->ended) t->ended = t->limits.hit();
  return t->ended ? 1 : 0;
}

}  // namespace

bool is_https(std::string_view url) { return starts_with_https(url); }

std::expected<FetchResult, FetchError> fetch(const std::string& url, const FetchOptions& options) {
  if (!is_https(url)) return std::unexpected(FetchError{FetchError::Kind::Transfer, "only https:// is allowed"});
  const auto& library = curl_library();
  if (!library) return std::unexpected(FetchError{FetchError::Kind::Transfer, library.error()});
  const Curl& lib = *library;
  CURL* curl = lib.easy_init();
  if (!curl) return std::unexpected(FetchError{FetchError::Kind::Transfer, std::string(msg::curl::kNoStart)});
  Transfer t(options, lib, curl);
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = user_agent();
  lib.setopt(curl, CURLOPT_URL, url.c_str());
  lib.setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  lib.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.extra_ca_file.empty()) {
    // The extra file beside the system's own certificates, which stay trusted
    // through the hashed folder.
    lib.setopt(curl, CURLOPT_CAINFO, options.extra_ca_file.c_str());
    std::error_code error;
    if (std::filesystem::is_directory(kSystemCertificates, error)) {
      lib.setopt(curl, CURLOPT_CAPATH, kSystemCertificates);
    }
  }
  lib.setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is not a body
  lib.setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_seconds);
  lib.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  lib.setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  lib.setopt(curl, CURLOPT_ERRORBUFFER, error);
  lib.setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  lib.setopt(curl, CURLOPT_WRITEDATA, &t);
  lib.setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib.setopt(curl, CURLOPT_HEADERDATA, &t);
  lib.setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = lib.perform(curl);
  long status = 0;
  lib.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // An empty body is still a started (and finished) transfer.
  if (code == CURLE_OK) t.start();
  lib.cleanup(curl);
  using Kind = FetchError::Kind;
  switch (code) {
    case CURLE_OK: return FetchResult{status, std::move(t.body)};
    case CURLE_HTTP_RETURNED_ERROR: return std::unexpected(FetchError{Kind::Status, {}, status});
    case CURLE_FILESIZE_EXCEEDED: return std::unexpected(FetchError{Kind::TooLarge, {}});
    // The stall, rate and time limits are the progress callback's; the
    // library's own time-out is only the connection's, told in its own words.
    case CURLE_ABORTED_BY_CALLBACK: return std::unexpected(FetchError{t.ended.value_or(Kind::Cancelled), {}});
    default:
      if (t.too_large) return std::unexpected(FetchError{Kind::TooLarge, {}});
      return std::unexpected(FetchError{Kind::Transfer, error[0] ? error : lib.strerror(code)});
  }
}

}  // namespace corvanti::update
