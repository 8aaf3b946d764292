// The Windows forms of the operating-system and disk-space checks. They build
// everywhere so that their parsing is tested on every platform.
#include <charconv>

#include "commands/prereqs.hpp"
#include "commands/runner.hpp"
#include "core/format.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"

namespace corvanti::prereqs {

namespace m = msg::prereqs;

PrereqCheck check_os_windows() {
  std::string version(m::kUnknownVersion);
  if (auto run = run_system_program("cmd", {"/C", "ver"}); run && run->succeeded()) {
    version = trim(run->stdout_text);
  }
  return os_record("windows", version);
}

namespace {

// An unsigned 64-bit decimal with an optional leading plus sign and nothing
// else, or the reason it is not one.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string(m::kNumberEmpty));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(std::string(m::kNumberInvalidDigit));
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(std::string(m::kNumberTooLarge));
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected(std::string(m::kNumberInvalidDigit));
  }
  return value;
}

}  // namespace

std::expected<PrereqCheck, std::string> check_disk_space_windows(const ProfileLookup& profile,
                                                                 const SystemProgram& wmic) {
  if (profile.status == ProfileLookup::Status::NotFound) return std::unexpected(std::string(m::kNoHome));
  if (profile.status == ProfileLookup::Status::InvalidEncoding) {
    return std::unexpected(std::string(m::kBadPathEncoding));
  }
  const std::string& path = profile.path;
  // The drive is the first two characters, the second being a colon.
  const std::size_t first = utf8_char_length(path);
  if (path.size() < first + 1 || path[first] != ':') {
    return std::unexpected(fill(m::kNoDriveLetter, {{"path", path}}));
  }
  const std::string drive = path.substr(0, first + 1);
  if (!wmic) return std::unexpected(fill(m::kWmicStart, {{"error", wmic.error()}}));
  auto run = run_system_program("cmd", {"/C", fill(m::kWmicQuery, {{"wmic", *wmic}, {"drive", drive}})});
  if (!run) return std::unexpected(fill(m::kWmicStart, {{"error", run.error()}}));
  if (!run->succeeded()) {
    return std::unexpected(fill(m::kWmicFailed, {{"stderr", trim(run->stderr_text)}}));
  }
  auto free = parse_free_space(run->stdout_text, drive);
  if (!free) return std::unexpected(std::move(free.error()));
  return disk_space_record(path, *free);
}

std::expected<std::uint64_t, std::string> parse_free_space(std::string_view output, std::string_view drive) {
  constexpr std::string_view kPrefix = "FreeSpace=";
  for (const auto& line : split_lines(output)) {
    const std::string_view trimmed = trim(line);
    if (!trimmed.starts_with(kPrefix)) continue;
    const std::string_view value = trimmed.substr(kPrefix.size());
    auto free = parse_u64(value);
    if (!free) return std::unexpected(fill(m::kFreeSpaceParse, {{"value", value}, {"error", free.error()}}));
    return *free;
  }
  return std::unexpected(fill(m::kNoFreeSpaceLine, {{"drive", drive}}));
}

}  // namespace corvanti::prereqs
