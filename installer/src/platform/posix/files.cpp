#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/platform.hpp"

namespace corvanti::platform {
namespace {

std::unexpected<std::string> os_error(int code) { return std::unexpected(std::string(std::strerror(code))); }

// Follows a chain of links to the file they finally name (which may not exist).
std::expected<std::filesystem::path, std::string> final_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return os_error(ELOOP);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string out;
  // Sized up front: growing a multi-megabyte string step by step costs more
  // than reading it.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return os_error(code);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (!std::filesystem::is_directory(folder, ec)) return os_error(ENOTDIR);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());

  mode_t mode = 0666 & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }();
  struct stat old{};
  const bool existed = ::stat(target->c_str(), &old) == 0;
  if (existed) {
    if (!S_ISREG(old.st_mode)) return os_error(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    if ((old.st_mode & 0222) == 0) return os_error(EACCES);
    if (::access(target->c_str(), W_OK) != 0) return os_error(errno);
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return os_error(errno);
  }

  const std::filesystem::path folder = target->parent_path().empty() ? "." : target->parent_path();
  std::string temp = (folder / ("." + target->filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error(code);
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)::fchown(fd, old.st_uid, old.st_gid);  // only possible with the rights to do so
  }
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_error(code);
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_error(code);
  }
  // Make the rename itself durable.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace corvanti::platform
