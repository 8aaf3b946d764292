#include "update/updater.hpp"

#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "core/format.hpp"
#include "platform/platform.hpp"
#include "update/https.hpp"
#include "update/minisign.hpp"
#include "update/update_texts.hpp"
#include "update/version.hpp"

namespace corvanti::update {

namespace m = msg::update;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A missing or null member is empty text; anything but text is an error.
std::expected<std::string, std::string> optional_text(const Json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::string();
  if (!object[key].is_string()) return std::unexpected(std::string("'") + key + "' is not text");
  return object[key].get<std::string>();
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::unexpected(std::string("'") + key + "' is missing");
  return optional_text(object, key);
}

// "16 KiB/s", or "100 bytes/s" for a rate that is no whole number of KiB.
std::string rate_text(std::size_t bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

// "1 h", "5 min" or "90 s", whichever is whole.
std::string duration_text(long seconds) {
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

std::string transfer_error(const FetchError& e, const Settings& s) {
  switch (e.kind) {
    case FetchError::Kind::Stalled: return fill(m::kStalled, {{"seconds", std::to_string(s.stall_seconds)}});
    case FetchError::Kind::TooSlow:
      return fill(m::kTooSlow,
                  {{"rate", rate_text(s.min_bytes_per_second)}, {"seconds", std::to_string(s.rate_window_seconds)}});
    case FetchError::Kind::TooLong: return fill(m::kTooLong, {{"limit", duration_text(s.max_transfer_seconds)}});
    case FetchError::Kind::Cancelled: return std::string(m::kCancelled);
    default: return e.description;
  }
}

FetchOptions fetch_options(const Settings& s, std::size_t max_bytes, const std::atomic<bool>* cancel) {
  FetchOptions options;
  options.max_bytes = max_bytes;
  options.stall_seconds = s.stall_seconds;
  options.min_bytes_per_second = s.min_bytes_per_second;
  options.rate_window_seconds = s.rate_window_seconds;
  options.max_seconds = s.max_transfer_seconds;
  options.extra_ca_file = s.extra_ca_file;
  options.cancel = cancel;
  return options;
}

// The trusted comment's fields by name (see check_signed_release).
struct SignedFields {
  std::optional<std::string_view> timestamp, file, version;
};

std::expected<SignedFields, std::string> signed_fields(std::string_view comment) {
  SignedFields fields;
  const std::pair<std::string_view, std::optional<std::string_view>*> known[] = {
      {"timestamp", &fields.timestamp}, {"file", &fields.file}, {"version", &fields.version}};
  while (true) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (const auto colon = field.find(':'); colon != std::string_view::npos) {
      for (const auto& [name, value] : known) {
        if (field.substr(0, colon) != name) continue;
        if (*value) return std::unexpected(fill(m::kRepeatedSignedField, {{"field", name}}));
        *value = field.substr(colon + 1);
      }
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

}  // namespace

std::string endpoint_url(const Settings& s) {
  std::string url = s.endpoint;
  replace_all(url, "{{target}}", s.target);
  replace_all(url, "{{arch}}", s.arch);
  replace_all(url, "{{current_version}}", s.current_version);
  return url;
}

std::string package_file_name(const Settings& s) {
  return "corvanti-installer-" + s.target + "-" + s.arch + (s.target == "windows" ? ".exe" : "");
}

std::expected<void, std::string> check_signed_release(std::string_view trusted_comment,
                                                      std::string_view announced_version, std::string_view file_name) {
  auto fields = signed_fields(trusted_comment);
  if (!fields) return std::unexpected(fields.error());
  const auto& version = fields->version;
  const auto& file = fields->file;
  if (!version || version->empty()) return std::unexpected(std::string(m::kNoSignedVersion));
  if (*version != announced_version) {
    return std::unexpected(fill(m::kSignedVersionMismatch, {{"signed", *version}, {"announced", announced_version}}));
  }
  if (!file || file->empty()) return std::unexpected(std::string(m::kNoSignedFile));
  if (*file != file_name) {
    return std::unexpected(fill(m::kSignedFileMismatch, {{"signed", *file}, {"expected", file_name}}));
  }
  return {};
}

std::expected<Release, std::string> parse_release(std::string_view text) {
  // A release description is flat; deeper nesting is refused before it can
  // cost anything.
  constexpr int kMaxDepth = 8;
  Json root;
  try {
    root = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw std::runtime_error("it is nested too deeply");
      return true;
    });
  } catch (const std::exception& e) {
    return std::unexpected(std::string("it is not JSON (") + e.what() + ")");
  }
  if (!root.is_object()) return std::unexpected("it is not a JSON object");
  Release r;
  const std::tuple<std::string*, const char*, bool> members[] = {{&r.version, "version", true},
                                                                 {&r.url, "url", true},
                                                                 {&r.signature, "signature", true},
                                                                 {&r.notes, "notes", false},
                                                                 {&r.date, "pub_date", false}};
  for (const auto& [field, key, required] : members) {
    auto value = required ? required_text(root, key) : optional_text(root, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  if (!parse_version(r.version)) return std::unexpected(fill(m::kNotSemver, {{"version", r.version}}));
  return r;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  const std::string url = endpoint_url(settings_);
  if (!is_https(url)) return std::unexpected(fill(m::kNotHttps, {{"url", url}}));
  // No offer that could never be verified.
  if (settings_.public_key.empty()) return std::unexpected(std::string(m::kNoPublicKey));
  if (auto key = parse_public_key(settings_.public_key); !key) {
    return std::unexpected(fill(m::kBadPublicKey, {{"error", key.error()}}));
  }
  auto answer = fetch(url, fetch_options(settings_, settings_.max_description_bytes, &cancelled_));
  if (!answer) {
    switch (answer.error().kind) {
      case FetchError::Kind::TooLarge:
        return std::unexpected(fill(m::kDescriptionTooLarge,
                                    {{"url", url}, {"limit", std::to_string(settings_.max_description_bytes >> 10)}}));
      case FetchError::Kind::Status:
        return std::unexpected(fill(m::kHttpStatus, {{"url", url}, {"status", std::to_string(answer.error().status)}}));
      default:
        return std::unexpected(
            fill(m::kUnreachable, {{"url", url}, {"error", transfer_error(answer.error(), settings_)}}));
    }
  }
  if (answer->status == 204) return std::nullopt;
  if (answer->status != 200) {
    return std::unexpected(fill(m::kHttpStatus, {{"url", url}, {"status", std::to_string(answer->status)}}));
  }
  auto release = parse_release(answer->body);
  if (!release) return std::unexpected(fill(m::kDescriptionInvalid, {{"url", url}, {"error", release.error()}}));
  if (!is_https(release->url)) return std::unexpected(fill(m::kNotHttpsPackage, {{"url", release->url}}));
  const auto running = parse_version(settings_.current_version);
  if (!running) {
    return std::unexpected(
        fill(m::kDescriptionInvalid,
             {{"url", url}, {"error", fill(m::kNotSemver, {{"version", settings_.current_version}})}}));
  }
  if (compare(*parse_version(release->version), *running) <= 0) return std::nullopt;
  return std::optional<Release>(std::move(*release));
}

std::expected<std::string, std::string> Updater::download(const Release& release, const EventSink& events) const {
  if (!is_https(release.url)) return std::unexpected(fill(m::kNotHttpsPackage, {{"url", release.url}}));
  if (settings_.public_key.empty()) return std::unexpected(std::string(m::kNoPublicKey));
  auto key = parse_public_key(settings_.public_key);
  if (!key) return std::unexpected(fill(m::kBadPublicKey, {{"error", key.error()}}));
  // A malformed signature is refused before a byte is fetched.
  const auto sig = parse_signature(release.signature);
  if (!sig) return std::unexpected(fill(m::kBadSignatureFile, {{"error", sig.error()}}));
  const auto emit = [&](const Event& e) {
    if (events) events(e);
  };
  FetchOptions options = fetch_options(settings_, settings_.max_package_bytes, &cancelled_);
  options.on_started = [&](std::optional<std::uint64_t> length) { emit({Event::Kind::Started, length}); };
  options.on_part = [&](std::size_t n) { emit({Event::Kind::Progress, std::nullopt, n}); };
  auto answer = fetch(release.url, options);
  if (!answer) {
    const auto& e = answer.error();
    if (e.kind == FetchError::Kind::TooLarge) {
      return std::unexpected(fill(
          m::kPackageTooLarge, {{"url", release.url}, {"limit", std::to_string(settings_.max_package_bytes >> 20)}}));
    }
    const std::string why =
        e.kind == FetchError::Kind::Status ? "HTTP status " + std::to_string(e.status) : transfer_error(e, settings_);
    return std::unexpected(fill(m::kDownloadFailed, {{"url", release.url}, {"error", why}}));
  }
  if (auto verified = verify(answer->body, release.signature, *key); !verified) {
    return std::unexpected(verified.error());
  }
  // The comment is trusted now that the global signature verified.
  if (auto vouched = check_signed_release(sig->trusted_comment, release.version, package_file_name(settings_));
      !vouched) {
    return std::unexpected(vouched.error());
  }
  emit({Event::Kind::Finished});
  return std::move(answer->body);
}

std::expected<void, std::string> Updater::install(std::string_view package,
                                                  const std::filesystem::path& program) const {
  const auto failed = [&](std::string_view error) {
    return std::unexpected(fill(m::kInstallFailed, {{"path", platform::path_text(program)}, {"error", error}}));
  };
  // A new file would not be a program (no execute permission): only an
  // existing one is replaced, keeping its permission bits.
  std::error_code error;
  if (!std::filesystem::exists(program, error)) return failed(m::kNoProgramThere);
  if (auto replaced = platform::replace_program(program, package); !replaced) {
    if (!replaced.error().program_moved) return failed(replaced.error().text);
    return std::unexpected(fill(m::kInstallFailedProgramMoved,
                                {{"path", platform::path_text(program)}, {"error", replaced.error().text}}));
  }
  // The old file goes at once unless it still runs (then a later start takes it).
  platform::remove_stale_program_files(program);
  return {};
}

}  // namespace corvanti::update
