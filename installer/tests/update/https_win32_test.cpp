// update::fetch on WinHTTP under Wine, against the loopback servers that
// https_win32_test.sh starts (server.mjs twice, https_win32_server.mjs) and
// names in the environment. The prefix trusts the "trusted" authority only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "update/https.hpp"

namespace corvanti::update {
namespace {

namespace fs = std::filesystem;
using Kind = FetchError::Kind;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path root() { return env("HTTPS_TEST_ROOT"); }

// By name: Wine's certificate check matches DNS names only, not the IP
// addresses the test certificates name as well.
std::string url(const char* port_variable, const std::string& path) {
  return "https://localhost:" + env(port_variable) + path;
}

void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A body that shows a reordered or lost part.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// Serves NAME with BYTES and, if given, its options.json; answers its address.
std::string publish(const std::string& name, const std::string& bytes, const std::string& options = "") {
  write(root() / name, bytes);
  if (!options.empty()) write(root() / (name + ".options.json"), options);
  return url("HTTPS_TEST_PORT", "/" + name);
}

FetchOptions small_limits() {
  FetchOptions o;
  o.max_bytes = 1 << 20;
  o.stall_seconds = 30;
  o.connect_seconds = 20;
  return o;
}

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(env("HTTPS_TEST_ROOT").empty()) << "run through https_win32_test.sh"; }
};

TEST_F(WinHttp, ABodyArrivesWholeWithItsLengthAndParts) {
  const std::string bytes = pattern(300000);
  FetchOptions o = small_limits();
  std::optional<std::uint64_t> announced;
  int started = 0;
  std::size_t parts_total = 0;
  o.on_started = [&](std::optional<std::uint64_t> n) { ++started, announced = n; };
  o.on_part = [&](std::size_t n) {
    EXPECT_EQ(started, 1) << "a part before the start";
    parts_total += n;
  };
  const auto r = fetch(publish("whole", bytes), o);
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == bytes);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(announced, bytes.size());
  EXPECT_EQ(parts_total, bytes.size());
}

TEST_F(WinHttp, NoContentIsAnEmptyStartedBody) {
  FetchOptions o = small_limits();
  int started = 0;
  o.on_started = [&](std::optional<std::uint64_t>) { ++started; };
  const auto r = fetch(publish("empty", "unused", R"({"status": 204})"), o);
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(started, 1);
}

TEST_F(WinHttp, AnErrorStatusIsNotABody) {
  for (const int status : {404, 500}) {
    const auto r =
        fetch(publish("status" + std::to_string(status), "x", R"({"status": )" + std::to_string(status) + "}"),
              small_limits());
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().kind, Kind::Status);
    EXPECT_EQ(r.error().status, status);
  }
}

// Anything but https:// is refused before a request is made, also when a
// server redirects to it; a redirect to https:// is followed.
TEST_F(WinHttp, OnlyHttpsIsFetched) {
  const std::string plain = "http://127.0.0.1:" + env("HTTPS_TEST_HTTP_PORT") + "/direct";
  for (const std::string& address : {plain, std::string("HTTP://127.0.0.1:") + env("HTTPS_TEST_HTTP_PORT") + "/upper",
                                     std::string("ftp://127.0.0.1/x"), std::string("https://"), std::string()}) {
    const auto r = fetch(address, small_limits());
    ASSERT_FALSE(r) << address;
    EXPECT_EQ(r.error().kind, Kind::Transfer) << address;
  }
  const auto redirected =
      fetch(url("HTTPS_TEST_REDIRECT_PORT", "/redirect?to=http://127.0.0.1:" + env("HTTPS_TEST_HTTP_PORT") + "/moved"),
            small_limits());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, Kind::Transfer);
  EXPECT_NE(redirected.error().description.find("does not use HTTPS"), std::string::npos)
      << redirected.error().description;
  EXPECT_EQ(read(root() / "http.log"), "") << "a request reached the plain HTTP server";

  const std::string bytes = pattern(5000);
  const auto followed =
      fetch(url("HTTPS_TEST_REDIRECT_PORT", "/redirect?to=" + publish("target", bytes)), small_limits());
  ASSERT_TRUE(followed) << followed.error().description;
  EXPECT_TRUE(followed->body == bytes);
}

// A certificate for another host name, or from an authority the system does
// not trust, ends the transfer before the request is sent.
TEST_F(WinHttp, TheCertificateIsChecked) {
  publish("guarded", "secret");
  for (const char* port : {"HTTPS_TEST_WRONG_HOST_PORT", "HTTPS_TEST_UNTRUSTED_PORT"}) {
    const auto r = fetch(url(port, "/guarded?" + std::string(port)), small_limits());
    ASSERT_FALSE(r) << port;
    EXPECT_EQ(r.error().kind, Kind::Transfer) << port;
    EXPECT_FALSE(r.error().description.empty());
    EXPECT_EQ(read(root() / "requests.log").find(port), std::string::npos) << port << " got the request";
  }
  // The same request to the server with the trusted certificate.
  const auto trusted = fetch(url("HTTPS_TEST_PORT", "/guarded"), small_limits());
  ASSERT_TRUE(trusted) << trusted.error().description;
  EXPECT_EQ(trusted->body, "secret");
}

// Nothing listens there: the error has words, the system's or ours, and the code.
TEST_F(WinHttp, AnErrorIsSaidInWords) {
  const auto r = fetch("https://localhost:" + env("HTTPS_TEST_CLOSED_PORT") + "/nothing", small_limits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Transfer);
  EXPECT_NE(r.error().description.find("(WinHTTP error 12029)"), std::string::npos) << r.error().description;
  EXPECT_EQ(r.error().description.find("unknown error"), std::string::npos) << r.error().description;
}

TEST_F(WinHttp, ABodyOverTheLimitIsRefused) {
  FetchOptions o = small_limits();
  o.max_bytes = 10000;
  std::size_t parts_total = 0;
  o.on_part = [&](std::size_t n) { parts_total += n; };
  const auto announced = fetch(publish("large", pattern(10001)), o);  // its Content-Length says so
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().kind, Kind::TooLarge);
  EXPECT_EQ(parts_total, 0u);
  const auto unannounced = fetch(url("HTTPS_TEST_REDIRECT_PORT", "/chunked?bytes=50000"), o);
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error().kind, Kind::TooLarge);
  EXPECT_LE(parts_total, o.max_bytes);
  // Exactly the limit is fine.
  const auto at_limit = fetch(url("HTTPS_TEST_REDIRECT_PORT", "/chunked?bytes=10000"), o);
  ASSERT_TRUE(at_limit) << at_limit.error().description;
  EXPECT_EQ(at_limit->body.size(), 10000u);
}

// Each time limit ends a transfer that runs into it with its own kind.
TEST_F(WinHttp, TheTimeLimitsEndATransfer) {
  struct Case {
    const char* name;
    std::string options;  // the server's behaviour for a 100000-byte body
    long stall_seconds, max_seconds, rate_window_seconds;
    std::size_t min_bytes_per_second;
    Kind kind;
  };
  const Case cases[] = {
      {"stall", R"({"stall": 1000})", 1, 0, 60, 0, Kind::Stalled},
      // About 10 bytes a second against a floor of 1000 over two seconds.
      {"trickle", R"({"trickle": 100})", 10, 0, 2, 1000, Kind::TooSlow},
      // About 100 bytes a second, never silent, with no floor.
      {"long", R"({"trickle": 10})", 10, 2, 60, 0, Kind::TooLong},
  };
  for (const Case& c : cases) {
    FetchOptions o = small_limits();
    o.stall_seconds = c.stall_seconds;
    o.max_seconds = c.max_seconds;
    o.rate_window_seconds = c.rate_window_seconds;
    o.min_bytes_per_second = c.min_bytes_per_second;
    const auto r = fetch(publish(c.name, pattern(100000), c.options), o);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().description;
  }
}

TEST_F(WinHttp, AnotherThreadCancels) {
  FetchOptions o = small_limits();
  std::atomic<bool> cancel = false;
  o.cancel = &cancel;
  std::atomic<bool> got_part = false;
  o.on_part = [&](std::size_t) { got_part = true; };
  std::atomic<bool> done = false;
  std::thread canceller([&] {
    while (!got_part && !done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
  });
  const auto r = fetch(publish("cancelled", pattern(100000), R"({"stall": 1000})"), o);
  done = true;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
}

}  // namespace
}  // namespace corvanti::update
