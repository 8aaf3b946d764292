#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "platform/platform_texts.hpp"
#include "platform/win32/win32.hpp"

#include <winioctl.h>

namespace corvanti::platform {

namespace {

namespace fs = std::filesystem;
namespace m = msg::documents;
using win32::Handle;

std::unexpected<std::string> os_error(DWORD code) { return std::unexpected(win32::error_text(code)); }
std::unexpected<std::string> last_error() { return os_error(::GetLastError()); }

std::unexpected<std::string> is_a_folder() { return std::unexpected(std::string(std::strerror(EISDIR))); }

std::unexpected<std::string> not_regular(DWORD type) {
  const std::string_view kind = type == FILE_TYPE_PIPE   ? m::kNamedPipe
                                : type == FILE_TYPE_CHAR ? m::kCharacterDevice
                                                         : m::kUnknownKind;
  return std::unexpected(fill(m::kNotRegularFile, {{"kind", kind}}));
}

std::unexpected<std::string> too_large() {
  return std::unexpected(fill(m::kTooLarge, {{"limit", std::to_string(kMaxFileBytes >> 20)}}));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opened items are looked at before anything is read from them: only files
// on a disk are, never a pipe, a console or another device.
std::expected<void, std::string> must_be_disk_file(HANDLE h) {
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) return not_regular(type);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return is_a_folder();
  return {};
}

// Temporary and lock files are named after the file's first characters only,
// so that their names fit wherever the file's own name does.
constexpr std::size_t kNameStemUnits = 64;

std::wstring name_stem(const fs::path& file) {
  std::wstring name = file.filename().native();
  if (name.size() <= kNameStemUnits) return name;
  std::size_t cut = kNameStemUnits;
  if (name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;  // never split a surrogate pair
  name.resize(cut);
  return name;
}

fs::path folder_of(const fs::path& file) { return file.parent_path().empty() ? fs::path(L".") : file.parent_path(); }

// The file a path finally names: a symbolic link is followed to its target,
// link after link, as the system follows it when the file is opened (a
// relative target is read from the link's folder; a missing target is the
// file a write makes). Every other reparse point, a cloud file's placeholder
// among them, is a file in its own right.
std::expected<fs::path, std::string> final_target(fs::path path) {
  constexpr int kMostLinks = 63;  // as many as the system itself follows
  for (int hops = 0; hops < kMostLinks; ++hops) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    const Handle link(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!link) return last_error();
    std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &got, nullptr)) {
      // Gone back to a plain file since its attributes were read.
      if (::GetLastError() == ERROR_NOT_A_REPARSE_POINT) return path;
      return last_error();
    }
    const auto target = windows::symbolic_link_target(std::span(data.data(), got));
    if (!target) return path;
    const fs::path next(std::wstring(target->target.begin(), target->target.end()));
    path = target->relative ? folder_of(path) / next : next;
  }
  return os_error(ERROR_CANT_RESOLVE_FILENAME);
}

std::expected<std::pair<Handle, fs::path>, std::string> create_temporary(const fs::path& folder,
                                                                         const std::wstring& stem) {
  constexpr std::wstring_view kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 6> random{};
    random_bytes(random);
    std::wstring name = L"." + stem + L".";
    for (const std::byte b : random) name.push_back(kLetters[std::to_integer<std::size_t>(b) % kLetters.size()]);
    fs::path temp = folder / name;
    Handle h(
        ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return std::pair{std::move(h), std::move(temp)};
    if (::GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  return os_error(ERROR_FILE_EXISTS);
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(h, bytes.data(), chunk, &wrote, nullptr)) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

// Whether the file behind the handle is on its way out (removed while open).
bool delete_pending(HANDLE h) {
  FILE_STANDARD_INFO info{};
  return ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return is_a_folder();
  const Handle h(
      ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return last_error();
  if (auto disk = must_be_disk_file(h.get()); !disk) return std::unexpected(disk.error());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return last_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return last_error();
    if (got == 0) break;
    // The file may be growing while it is read.
    if (out.size() + got > kMaxFileBytes) return too_large();
    out.append(buffer.data(), got);
  }
  return out;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(folder, ec)) return os_error(ERROR_DIRECTORY);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& named, std::string_view bytes) {
  // A link stays a link: the file it leads to takes the new content.
  const auto target = final_target(named);
  if (!target) return std::unexpected(target.error());
  const fs::path& path = *target;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (!existed && ::GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  if (existed) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return is_a_folder();
    // A read-only file is refused, as its owner asked.
    if (attributes & FILE_ATTRIBUTE_READONLY) return os_error(ERROR_ACCESS_DENIED);
    const Handle old(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!old) return last_error();
    if (auto disk = must_be_disk_file(old.get()); !disk) return std::unexpected(disk.error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(old.get(), &info)) return last_error();
    // The replacement takes one name only; the others would keep the old content.
    if (info.nNumberOfLinks > 1) {
      return std::unexpected(fill(m::kHardLinked, {{"count", std::to_string(info.nNumberOfLinks)}}));
    }
  }

  const fs::path folder = folder_of(path);
  auto temp = create_temporary(folder, name_stem(path));
  if (!temp) return std::unexpected(temp.error());
  auto& [handle, temp_path] = *temp;
  auto fail = [&](DWORD code) {
    handle.reset();
    ::DeleteFileW(temp_path.c_str());
    return os_error(code);
  };
  if (!write_all(handle.get(), bytes) || !::FlushFileBuffers(handle.get())) return fail(::GetLastError());
  handle.reset();
  // ReplaceFileW keeps the old file's attributes, security and owner on the
  // new content; a new file takes the folder's defaults.
  const BOOL replaced =
      existed
          ? ::ReplaceFileW(path.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
          : ::MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!replaced) return fail(::GetLastError());
  return {};
}

// ---- the program file -------------------------------------------------------

namespace {

namespace pu = msg::program_update;

// The names an update leaves beside the program, after its file name NAME:
// NAME.new.XXXXXXXX while the new file is written, NAME.old (or, while that
// still runs, NAME.old.XXXXXXXX) for the program renamed aside.
constexpr std::wstring_view kNewInfix = L".new.";
constexpr std::wstring_view kOldSuffix = L".old";
constexpr std::wstring_view kOldInfix = L".old.";
constexpr std::size_t kRandomLetters = 8;
constexpr std::wstring_view kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

fs::path beside(const fs::path& program, std::wstring_view suffix, bool random = false) {
  std::wstring name = program.filename().native();
  name += suffix;
  if (random) {
    std::array<std::byte, kRandomLetters> bytes{};
    random_bytes(bytes);
    for (const std::byte b : bytes) name.push_back(kLetters[std::to_integer<std::size_t>(b) % kLetters.size()]);
  }
  return folder_of(program) / name;
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `entry` is one of the names an update of the program `name` leaves.
bool is_update_leftover(std::wstring_view name, std::wstring_view entry) {
  if (entry.size() <= name.size() || !same_text_ignoring_case(entry.substr(0, name.size()), name)) return false;
  const std::wstring_view rest = entry.substr(name.size());
  if (same_text_ignoring_case(rest, kOldSuffix)) return true;
  if (rest.size() != kNewInfix.size() + kRandomLetters) return false;
  const std::wstring_view infix = rest.substr(0, kNewInfix.size());
  if (!same_text_ignoring_case(infix, kNewInfix) && !same_text_ignoring_case(infix, kOldInfix)) return false;
  return rest.substr(kNewInfix.size()).find_first_not_of(kLetters) == std::wstring_view::npos;
}

// The new program, written and flushed beside the old one under a name of its own.
std::expected<fs::path, std::string> write_new_program(const fs::path& program, std::string_view bytes) {
  const auto refused = [&](DWORD code) {
    return std::unexpected(
        fill(pu::kWriteNew, {{"folder", path_text(folder_of(program))}, {"error", win32::error_text(code)}}));
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = beside(program, kNewInfix, true);
    Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS) continue;
      return refused(code);
    }
    if (!write_all(h.get(), bytes) || !::FlushFileBuffers(h.get())) {
      const DWORD code = ::GetLastError();
      h.reset();
      ::DeleteFileW(temp.c_str());
      return refused(code);
    }
    return temp;
  }
  return refused(ERROR_FILE_EXISTS);
}

// Renames the program to NAME.old, removing a stale one first; when that one
// cannot go (it still runs), to NAME.old.XXXXXXXX. Answers the name taken.
std::expected<fs::path, std::string> rename_aside(const fs::path& program) {
  const fs::path old = beside(program, kOldSuffix);
  ::DeleteFileW(old.c_str());
  if (::MoveFileExW(program.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH)) return old;
  DWORD code = ::GetLastError();
  fs::path aside = old;
  // A name of its own; should the program itself be what cannot be renamed,
  // this fails the same way and that is the error.
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = beside(program, kOldInfix, true);
    if (::MoveFileExW(program.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return aside;
    code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
  }
  return std::unexpected(fill(pu::kRenameAside, {{"aside", path_text(aside)}, {"error", win32::error_text(code)}}));
}

}  // namespace

std::expected<void, ProgramReplaceError> replace_program(const std::filesystem::path& program, std::string_view bytes) {
  return replace_program(program, bytes, {});
}

std::expected<void, ProgramReplaceError> replace_program(const std::filesystem::path& program, std::string_view bytes,
                                                         const std::function<void()>& before_final_move) {
  const auto unchanged = [](std::string text) { return std::unexpected(ProgramReplaceError{std::move(text)}); };
  const DWORD attributes = ::GetFileAttributesW(program.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  // A missing folder is reported below, where the new file cannot be written.
  if (!existed && ::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND) {
    return unchanged(last_error().error());
  }
  if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return unchanged(is_a_folder().error());
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY)) return unchanged(std::string(pu::kReadOnly));

  // Nothing is renamed before the new program is safely on disk.
  auto temp = write_new_program(program, bytes);
  if (!temp) return unchanged(temp.error());
  std::optional<fs::path> aside;
  if (existed) {
    auto renamed = rename_aside(program);
    if (!renamed) {
      ::DeleteFileW(temp->c_str());
      return unchanged(renamed.error());
    }
    aside = std::move(*renamed);
  }
  if (before_final_move) before_final_move();
  if (::MoveFileExW(temp->c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH)) return {};

  const std::string error = win32::error_text(::GetLastError());
  const bool restored = !aside || ::MoveFileExW(aside->c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH);
  const DWORD restore_code = ::GetLastError();
  ::DeleteFileW(temp->c_str());
  if (restored) return unchanged(fill(pu::kMoveIntoPlace, {{"path", path_text(program)}, {"error", error}}));
  return std::unexpected(ProgramReplaceError{fill(pu::kNotRestored, {{"path", path_text(program)},
                                                                     {"error", error},
                                                                     {"restore_error", win32::error_text(restore_code)},
                                                                     {"aside", path_text(*aside)}}),
                                             true});
}

void remove_stale_program_files(const std::filesystem::path& program) {
  const std::wstring name = program.filename().native();
  if (name.empty()) return;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder_of(program), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // A file still running or open elsewhere stays until a later start.
    if (is_update_leftover(name, it->path().filename().native())) ::DeleteFileW(it->path().c_str());
  }
}

std::expected<FileLock, std::string> FileLock::take(const std::filesystem::path& lock_file) {
  // While the run that held the lock removes the file, opening it is refused
  // for a moment: that is waited out, a lasting refusal is not.
  for (int refused = 0;;) {
    Handle h(::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
      if (::GetLastError() == ERROR_ACCESS_DENIED && ++refused < 10000) {
        ::Sleep(1);
        continue;
      }
      return last_error();
    }
    if (auto disk = must_be_disk_file(h.get()); !disk) return std::unexpected(disk.error());
    OVERLAPPED whole{};
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return last_error();
    // The run that held the lock removes the file as it lets go; a lock on a
    // removed file guards nothing, so start again with the file there now.
    if (!delete_pending(h.get())) return FileLock(reinterpret_cast<std::intptr_t>(h.release()), lock_file);
  }
}

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  const auto h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  // Marked for removal while still held, so no other run can be locking it then.
  FILE_DISPOSITION_INFO remove{TRUE};
  (void)::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
  ::CloseHandle(h);
}

std::expected<std::filesystem::path, std::string> lock_file_for(const std::filesystem::path& path) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  return folder_of(*target) / (L"." + name_stem(*target) + L".lock");
}

}  // namespace corvanti::platform
