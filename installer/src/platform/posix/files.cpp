#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"

namespace corvanti::platform {
namespace {

namespace fs = std::filesystem;
namespace m = msg::documents;

std::unexpected<std::string> os_error(int code) { return std::unexpected(std::string(std::strerror(code))); }

// Why an item that is not a regular file is neither read nor replaced. A
// folder keeps the system's own description.
std::unexpected<std::string> not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return os_error(EISDIR);
  const std::string_view kind = S_ISFIFO(mode)   ? m::kNamedPipe
                                : S_ISSOCK(mode) ? m::kSocket
                                : S_ISCHR(mode)  ? m::kCharacterDevice
                                : S_ISBLK(mode)  ? m::kBlockDevice
                                                 : m::kUnknownKind;
  return std::unexpected(fill(m::kNotRegularFile, {{"kind", kind}}));
}

std::unexpected<std::string> too_large() {
  return std::unexpected(fill(m::kTooLarge, {{"limit", std::to_string(kMaxFileBytes >> 20)}}));
}

// Closes the descriptor when the scope ends, unless it was handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Follows a chain of links to the file they finally name (which may not exist).
std::expected<fs::path, std::string> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const auto target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return os_error(ELOOP);
}

// The temporary and lock files beside a file are named after its first bytes
// only, so that their names fit wherever the file's own name does.
constexpr std::size_t kNameStemBytes = 64;

// The file's name, or its first kNameStemBytes bytes cut where a UTF-8
// character begins.
std::string name_stem(const fs::path& file) {
  std::string name = file.filename().native();
  if (name.size() <= kNameStemBytes) return name;
  std::size_t cut = kNameStemBytes;
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  name.resize(cut);
  return name;
}

fs::path folder_of(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// Creates a file of its own, ".STEM.XXXXXX" with a random suffix, in the
// folder. The kernel applies the umask, or the folder's default ACL, to `mode`.
std::expected<std::pair<int, fs::path>, std::string> create_temporary(const fs::path& folder, const std::string& stem,
                                                                      mode_t mode) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 6> random{};
    random_bytes(random);
    std::string name = "." + stem + ".";
    for (const std::byte b : random) name.push_back(kLetters[std::to_integer<std::size_t>(b) % kLetters.size()]);
    fs::path temp = folder / name;
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// The names in an extended attribute list; `list` is listxattr or flistxattr
// bound to one file. A file system without attributes has none.
template <class List>
std::expected<std::vector<std::string>, int> attribute_names(List list) {
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0 && errno == ENOTSUP) return std::vector<std::string>{};
    if (size < 0) return std::unexpected(errno);
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // the list grew meanwhile
    if (got < 0) return std::unexpected(errno);
    std::vector<std::string> names;
    for (std::string_view rest(buffer.data(), static_cast<std::size_t>(got)); !rest.empty();) {
      const auto end = rest.find('\0');
      names.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return names;
  }
}

std::expected<std::string, int> attribute_value(const fs::path& file, const std::string& name) {
  for (;;) {
    const ssize_t size = ::getxattr(file.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::unexpected(errno);
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return std::unexpected(errno);
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

// Attributes an ordinary user may be refused (security labels, trusted data)
// are kept where the rights allow, like the owner. Any other attribute, an ACL
// or a user's own, is never dropped silently: failing to keep it fails the
// rewrite.
bool kept_only_where_allowed(std::string_view name) {
  return name.starts_with("security.") || name.starts_with("trusted.");
}

// Gives the new file (open as `fd`) the old file's extended attributes, and
// only those: one inherited from the folder, such as a default ACL, goes.
std::expected<void, std::string> copy_attributes(const fs::path& old_file, int fd) {
  auto old_names =
      attribute_names([&](char* list, std::size_t size) { return ::listxattr(old_file.c_str(), list, size); });
  if (!old_names) return os_error(old_names.error());
  auto new_names = attribute_names([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); });
  if (!new_names) return os_error(new_names.error());
  const auto refused = [](const std::string& name, int code) -> std::expected<void, std::string> {
    if (kept_only_where_allowed(name)) return {};
    return std::unexpected(fill(m::kAttributeNotKept, {{"name", name}, {"error", std::strerror(code)}}));
  };
  for (const auto& name : *new_names) {
    if (std::find(old_names->begin(), old_names->end(), name) != old_names->end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) {
      if (auto outcome = refused(name, errno); !outcome) return outcome;
    }
  }
  for (const auto& name : *old_names) {
    auto value = attribute_value(old_file, name);
    if (!value) {
      if (value.error() == ENODATA) continue;  // removed meanwhile
      if (auto outcome = refused(name, value.error()); !outcome) return outcome;
      continue;
    }
    if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
      if (auto outcome = refused(name, errno); !outcome) return outcome;
    }
  }
  return {};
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
  // Looked at before it is opened: opening a named pipe would wait for a
  // writer, and opening a device can have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  // What counts is the item actually opened, which may have been swapped in
  // since.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return too_large();
  // Read straight into a string sized up front: growing a multi-megabyte
  // string step by step, or copying it through a buffer, costs more than
  // reading it. One byte more than the size, so that the end is seen without
  // growing it; a file that grows meanwhile is read on to its end.
  std::string out;
  int error = 0;
  bool at_end = false;
  out.resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, [&](char* p, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd.get(), p + got, size - got);
      if (n == 0) {
        at_end = true;
        break;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  if (error != 0) return os_error(error);
  char buf[65536];
  while (!at_end) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // The file may be growing while it is read.
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() > kMaxFileBytes) return too_large();
  return out;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(folder, ec)) return os_error(ENOTDIR);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());

  struct stat old {};
  const bool existed = ::stat(target->c_str(), &old) == 0;
  if (existed) {
    if (!S_ISREG(old.st_mode)) return not_regular(old.st_mode);
    if ((old.st_mode & 0222) == 0) return os_error(EACCES);
    if (::access(target->c_str(), W_OK) != 0) return os_error(errno);
    // The rename replaces one name only; the others would silently keep the
    // old content.
    if (old.st_nlink > 1) return std::unexpected(fill(m::kHardLinked, {{"count", std::to_string(old.st_nlink)}}));
  } else if (errno != ENOENT) {
    return os_error(errno);
  }

  // A replacement never starts out more open than the file it replaces.
  const fs::path folder = folder_of(*target);
  auto temp = create_temporary(folder, name_stem(*target), existed ? (old.st_mode & 0777) : 0666);
  if (!temp) return std::unexpected(temp.error());
  Descriptor fd(temp->first);
  const fs::path& temp_path = temp->second;
  auto fail = [&](std::string error) {
    ::close(fd.release());
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(error));
  };
  // The old file's owner, attributes and permission bits come before the
  // content, so the content is never readable by more than before.
  if (existed) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);  // only possible with the rights to do so
    }
    if (auto copied = copy_attributes(*target, fd.get()); !copied) return fail(copied.error());
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(std::strerror(errno));
  }
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return fail(std::strerror(errno));
  if (::close(fd.release()) != 0) return fail(std::strerror(errno));
  if (::rename(temp_path.c_str(), target->c_str()) != 0) return fail(std::strerror(errno));
  // Make the rename itself durable.
  if (const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    (void)::fsync(dir.get());
  }
  return {};
}

// Renaming over the running program's file is allowed here: the program runs
// on from its old file, which goes once it ends.
std::expected<void, ProgramReplaceError> replace_program(const std::filesystem::path& program, std::string_view bytes) {
  if (auto replaced = replace_file(program, bytes); !replaced)
    return std::unexpected(ProgramReplaceError{replaced.error()});
  return {};
}

void remove_stale_program_files(const std::filesystem::path&) {}

std::expected<FileLock, std::string> FileLock::take(const std::filesystem::path& lock_file) {
  for (;;) {
    Descriptor fd(::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (fd.get() < 0) return os_error(errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return os_error(errno);
    if (!S_ISREG(opened.st_mode)) return not_regular(opened.st_mode);
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return os_error(errno);
    }
    // The run that held the lock removes the file as it lets go; a lock on a
    // removed file guards nothing, so start again with the file there now.
    struct stat now {};
    if (::lstat(lock_file.c_str(), &now) == 0) {
      if (now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) return FileLock(fd.release(), lock_file);
    } else if (errno != ENOENT) {
      return os_error(errno);
    }
  }
}

void FileLock::release() noexcept {
  if (handle_ < 0) return;
  // Removed while still held, so no other run can be locking this file then.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::expected<std::filesystem::path, std::string> lock_file_for(const std::filesystem::path& path) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  return folder_of(*target) / ("." + name_stem(*target) + ".lock");
}

}  // namespace corvanti::platform
