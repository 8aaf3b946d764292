// One HTTPS GET with WinHTTP, the Windows counterpart of https.cpp with the
// same interface and limits: only https:// (redirects are followed here, one
// by one, and only to https://), the certificate and host name always checked
// by the system, the body bounded, and a transfer that stalls, trickles or
// runs too long ended (TransferLimits, as on Linux).
//
// WinHTTP runs asynchronously: this thread starts each step (send, receive
// the headers, read) and waits for its completion a quarter of a second at a
// time, checking the limits and options.cancel in between. A limit closes
// the request, which ends the step under way.
//
// FetchOptions::extra_ca_file is not supported here: only the system's trusted
// authorities count (shipped builds leave it empty; the tests add their
// authority to the "Root" store of a Wine prefix of their own).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "update/https.hpp"
#include "update/https_limits.hpp"
#include "update/update_texts.hpp"

namespace corvanti::update {

namespace {

namespace m = msg::winhttp;
using Kind = FetchError::Kind;
using Clock = TransferLimits::Clock;

constexpr int kMaxRedirects = 5;
constexpr auto kCheckEvery = std::chrono::milliseconds(250);
// How long a closed request is given to report that it is gone. Windows
// ends a pending step at once; Wine lets it run to its receive time-out. The
// events stay valid either way (Events::owners), so the wait is only a grace.
constexpr auto kCloseWait = std::chrono::seconds(2);

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Words for WinHTTP's common codes, where the system has none of its own.
std::string_view fallback_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return m::kTimedOut;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return m::kInvalidUrl;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return m::kNameNotResolved;
    case ERROR_WINHTTP_OPERATION_CANCELLED: return m::kOperationCancelled;
    case ERROR_WINHTTP_CANNOT_CONNECT: return m::kCannotConnect;
    case ERROR_WINHTTP_CONNECTION_ERROR: return m::kConnectionError;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return m::kInvalidServerResponse;
    case ERROR_WINHTTP_REDIRECT_FAILED: return m::kRedirectFailed;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return m::kSecureFailure;
    default: return m::kUnknownError;
  }
}

// A WinHTTP (or system) error code in words.
std::string error_text(DWORD code) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.')) {
    text.pop_back();
  }
  return fill(m::kError,
              {{"text", text.empty() ? std::string(fallback_text(code)) : text}, {"code", std::to_string(code)}});
}

std::string certificate_text(DWORD flags) {
  std::string reasons;
  const auto add = [&](std::string_view reason) { reasons += (reasons.empty() ? "" : "; ") + std::string(reason); };
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) add(m::kCertUntrusted);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) add(m::kCertWrongHost);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) add(m::kCertExpired);
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) add(m::kCertRevoked);
  if (reasons.empty()) add(m::kCertInvalid);
  return fill(m::kCertificate, {{"reasons", reasons}});
}

FetchError transfer_error(std::string description) { return FetchError{Kind::Transfer, std::move(description)}; }

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// What the request's status callback reported, shared by the callback
// (WinHTTP's threads) and fetch's thread. It outlives whichever of the two
// lets go of it last: the request's closing is the callback's last call.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  int completed = 0;  // steps completed so far
  DWORD available = 0, read_bytes = 0;
  std::optional<DWORD> error;
  DWORD certificate_flags = 0;
  bool closed = false;
  std::vector<char> buffer = std::vector<char>(64 * 1024);  // ReadData's target: WinHTTP writes it later
  std::atomic<int> owners{2};

  void release() {
    if (owners.fetch_sub(1) == 1) delete this;
  }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* events = reinterpret_cast<Events*>(context);
  if (!events) return;
  {
    std::lock_guard lock(events->mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: ++events->completed; break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        events->available = info ? *static_cast<DWORD*>(info) : 0;
        ++events->completed;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        events->read_bytes = length;
        ++events->completed;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) events->certificate_flags |= *static_cast<DWORD*>(info);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        events->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: events->closed = true; break;
      default: return;
    }
  }
  events->changed.notify_all();
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) events->release();
}

// One request on its own connection: its handles and its events.
class Request {
 public:
  Request(HINTERNET session, const std::wstring& host, INTERNET_PORT port, const std::wstring& path)
      : connection_(WinHttpConnect(session, host.c_str(), port, 0)) {
    if (!connection_) return;
    request_.h = WinHttpOpenRequest(connection_.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request_) return;
    events_ = new Events;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(events_);
    if (!WinHttpSetOption(request_.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request_.h, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD error = GetLastError();
      delete events_;
      events_ = nullptr;
      request_.close();
      SetLastError(error);
    }
  }

  ~Request() { close(); }

  HINTERNET handle() const { return request_.h; }
  explicit operator bool() const { return events_ != nullptr; }
  Events& events() { return *events_; }

  // Ends the request and waits for WinHTTP to let go of the events.
  void close() {
    if (!events_) return;
    request_.close();
    {
      std::unique_lock lock(events_->mutex);
      events_->changed.wait_for(lock, kCloseWait, [&] { return events_->closed; });
    }
    events_->release();  // left to the callback if it has not closed yet
    events_ = nullptr;
    connection_.close();
  }

 private:
  Handle connection_, request_;
  Events* events_ = nullptr;
};

struct Fetch {
  explicit Fetch(const FetchOptions& o) : options(o), limits(o) {}

  const FetchOptions& options;
  TransferLimits limits;
  std::string body;
  std::optional<std::uint64_t> length;
  bool started = false;

  void start() {
    if (started) return;
    started = true;
    if (options.on_started) options.on_started(length);
  }

  // Starts one step of the request with `begin` and waits for its completion,
  // checking the limits meanwhile; until the request is sent, also the
  // connection's time limit.
  template <typename Begin>
  std::optional<FetchError> step(Request& request, Begin begin, bool connecting = false) {
    Events& e = request.events();
    int before;
    {
      std::lock_guard lock(e.mutex);
      before = e.completed;
    }
    if (!begin()) return certificate_or(e, GetLastError());
    const auto connect_by = Clock::now() + std::chrono::seconds(options.connect_seconds);
    std::unique_lock lock(e.mutex);
    while (e.completed == before && !e.error) {
      e.changed.wait_for(lock, kCheckEvery);
      if (e.completed != before || e.error) break;
      if (const auto kind = limits.hit()) return FetchError{*kind, {}};
      if (connecting && options.connect_seconds > 0 && Clock::now() >= connect_by) {
        return transfer_error(fill(m::kConnectTimedOut, {{"seconds", std::to_string(options.connect_seconds)}}));
      }
    }
    if (e.error) {
      const DWORD error = *e.error;
      lock.unlock();
      return certificate_or(e, error);
    }
    return std::nullopt;
  }

  static FetchError certificate_or(Events& e, DWORD error) {
    DWORD flags;
    {
      std::lock_guard lock(e.mutex);
      flags = e.certificate_flags;
    }
    if (error == ERROR_WINHTTP_SECURE_FAILURE && flags) return transfer_error(certificate_text(flags));
    return transfer_error(error_text(error));
  }
};

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

struct Address {
  std::wstring host, path;  // path with the query
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
};

std::optional<Address> crack(const std::string& url) {
  const std::wstring w = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) return std::nullopt;
  Address a;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  a.port = parts.nPort;
  a.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) {
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);  // never sent
    a.path += extra;
  }
  if (a.path.empty()) a.path = L"/";
  return a;
}

// A Location header against the address that answered with it.
std::string resolve(const Address& base, const std::string& location) {
  const auto end_of_scheme = location.find_first_of(":/?#");
  if (end_of_scheme != std::string::npos && location[end_of_scheme] == ':') return location;  // absolute
  if (location.starts_with("//")) return "https:" + location;
  std::string origin = "https://";
  const std::string host = narrow(base.host);
  if (host.find(':') != std::string::npos) {
    origin += '[';
    origin += host;
    origin += ']';
  } else {
    origin += host;
  }
  if (base.port != INTERNET_DEFAULT_HTTPS_PORT) {
    origin += ':';
    origin += std::to_string(base.port);
  }
  if (location.starts_with("/")) return origin + location;
  std::string path = narrow(base.path);  // the path and query it was sent with
  path.resize(std::min(path.find('?'), path.size()));
  if (location.starts_with("?")) return origin + path + location;
  path.resize(path.rfind('/') + 1);  // the path's folder, for a relative location
  return origin + path + location;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HINTERNET open_session() {
  const std::wstring agent = wide(user_agent());
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) {
    // Before Windows 8.1.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  return session;
}

}  // namespace

bool is_https(std::string_view url) { return starts_with_https(url); }

std::expected<FetchResult, FetchError> fetch(const std::string& url, const FetchOptions& options) {
  if (!is_https(url)) return std::unexpected(transfer_error(std::string(m::kNotHttps)));
  Handle session(open_session());
  if (!session) return std::unexpected(transfer_error(error_text(GetLastError())));
  Fetch f(options);
  std::string current = url;
  for (int hop = 0;; ++hop) {
    const auto address = crack(current);
    if (!address) return std::unexpected(transfer_error(fill(m::kBadAddress, {{"url", current}})));
    Request request(session.h, address->host, address->port, address->path);
    if (!request) return std::unexpected(transfer_error(error_text(GetLastError())));
    HINTERNET r = request.handle();
    // Redirects are this function's own, so that each is checked; the
    // certificate checks are WinHTTP's defaults, never relaxed.
    DWORD value = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value);
    // The limits are this function's. WinHTTP's own receive time-out only
    // ends a wait that this function has already given up (a stall), so that
    // nothing is left waiting on a silent server.
    const int connect_ms = options.connect_seconds > 0 ? static_cast<int>(options.connect_seconds * 1000) : 0;
    const int stall_ms = options.stall_seconds > 0 ? static_cast<int>(options.stall_seconds * 1000 + 1000) : 0;
    WinHttpSetTimeouts(r, connect_ms, connect_ms, stall_ms, stall_ms);

    if (auto e = f.step(
            request,
            [&] {
              return WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                        reinterpret_cast<DWORD_PTR>(&request.events()));
            },
            true)) {
      return std::unexpected(*e);
    }
    if (auto e = f.step(request, [&] { return WinHttpReceiveResponse(r, nullptr); })) return std::unexpected(*e);

    // The headers count as data for the limits, as on Linux.
    if (const auto headers = query_text(r, WINHTTP_QUERY_RAW_HEADERS_CRLF)) f.limits.received(headers->size());
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(transfer_error(error_text(GetLastError())));
    }
    if (is_redirect(status)) {
      if (const auto location = query_text(r, WINHTTP_QUERY_LOCATION)) {
        current = resolve(*address, narrow(*location));
        if (!is_https(current)) {
          return std::unexpected(transfer_error(fill(m::kRedirectNotHttps, {{"url", current}})));
        }
        if (hop + 1 > kMaxRedirects) {
          return std::unexpected(
              transfer_error(fill(m::kTooManyRedirects, {{"count", std::to_string(kMaxRedirects)}})));
        }
        continue;
      }
    }
    if (status >= 400) return std::unexpected(FetchError{Kind::Status, {}, static_cast<long>(status)});
    if (const auto text = query_text(r, WINHTTP_QUERY_CONTENT_LENGTH)) {
      const std::string digits = narrow(*text);
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size()) f.length = n;
      if (ec == std::errc::result_out_of_range || (f.length && *f.length > options.max_bytes)) {
        return std::unexpected(FetchError{Kind::TooLarge, {}});
      }
    }

    Events& events = request.events();
    for (;;) {
      // What has arrived, then at most that: a larger read waits for more.
      if (auto e = f.step(request, [&] { return WinHttpQueryDataAvailable(r, nullptr); })) return std::unexpected(*e);
      DWORD available;
      {
        std::lock_guard lock(events.mutex);
        available = std::min<DWORD>(events.available, static_cast<DWORD>(events.buffer.size()));
      }
      if (available == 0) break;
      if (auto e = f.step(request, [&] { return WinHttpReadData(r, events.buffer.data(), available, nullptr); })) {
        return std::unexpected(*e);
      }
      DWORD n;
      {
        std::lock_guard lock(events.mutex);
        n = events.read_bytes;
      }
      if (n == 0) break;
      f.limits.received(n);
      if (f.body.size() + n > options.max_bytes) return std::unexpected(FetchError{Kind::TooLarge, {}});
      f.start();
      f.body.append(events.buffer.data(), n);
      if (options.on_part) options.on_part(n);
      if (const auto kind = f.limits.hit()) return std::unexpected(FetchError{*kind, {}});
    }
    // WinHTTP ends the body quietly when the connection closes early.
    if (f.length && f.body.size() != *f.length) {
      return std::unexpected(transfer_error(
          fill(m::kCutShort, {{"received", std::to_string(f.body.size())}, {"expected", std::to_string(*f.length)}})));
    }
    // An empty body is still a started (and finished) transfer.
    f.start();
    return FetchResult{static_cast<long>(status), std::move(f.body)};
  }
}

}  // namespace corvanti::update
