/*
 * Implements Clock on the standard library; every system_clock call returns the same object, which
 * is made on the first one.
 */
#include <thread>

#include "platform/platform.hpp"

namespace corvanti::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace corvanti::platform
