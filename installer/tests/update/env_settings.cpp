// The update settings of the test programs (never linked into a shipped
// program): the loopback server's address, the key made for the test and the
// test's certificate authority come from the environment, since the tests
// make them when they run.
#include <cstdlib>
#include <string>

#include "core/settings.hpp"
#include "update/updater.hpp"

namespace corvanti::update {

namespace {
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

Settings built_in_settings() {
  Settings s;
  s.endpoint = env("CORVANTI_TEST_UPDATE_ENDPOINT");
  s.public_key = env("CORVANTI_TEST_UPDATE_PUBLIC_KEY");
  s.extra_ca_file = env("CORVANTI_TEST_UPDATE_CA_FILE");
  // An older running version, for updating to a release of this build's own.
  s.current_version = env("CORVANTI_TEST_UPDATE_CURRENT_VERSION");
  if (s.current_version.empty()) s.current_version = std::string(settings::kVersion);
  s.target = std::string(settings::kOsFamily);
  s.arch = std::string(settings::kArch);
  // The transfer limits, small in the tests that run into them.
  if (const std::string v = env("CORVANTI_TEST_UPDATE_STALL_SECONDS"); !v.empty()) s.stall_seconds = std::stol(v);
  if (const std::string v = env("CORVANTI_TEST_UPDATE_MIN_RATE"); !v.empty()) s.min_bytes_per_second = std::stoul(v);
  if (const std::string v = env("CORVANTI_TEST_UPDATE_RATE_WINDOW_SECONDS"); !v.empty()) {
    s.rate_window_seconds = std::stol(v);
  }
  if (const std::string v = env("CORVANTI_TEST_UPDATE_MAX_SECONDS"); !v.empty()) s.max_transfer_seconds = std::stol(v);
  return s;
}

}  // namespace corvanti::update
