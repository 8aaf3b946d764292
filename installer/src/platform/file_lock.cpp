// The parts of FileLock that are the same everywhere; taking and releasing
// the lock are in each platform's files.cpp.
#include <utility>

#include "platform/platform.hpp"

namespace corvanti::platform {

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace corvanti::platform
