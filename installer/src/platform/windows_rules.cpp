#include "platform/windows_rules.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text.hpp"

namespace corvanti::platform::windows {

namespace {

void append_argument(std::string& line, std::string_view arg, bool always_quote) {
  const bool quote = always_quote || arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  // Backslashes before the closing quote are doubled, so that it still closes.
  line.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) line.push_back('"');
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls `each` with every character of the text; an unpaired surrogate is
// passed as U+FFFD and reported through the return value.
template <class Each>
bool for_each_char(std::u16string_view text, Each each) {
  bool valid = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      each(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      each(U'\uFFFD');
      valid = false;
    } else {
      each(static_cast<char32_t>(c));
    }
  }
  return valid;
}

bool has_extension(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

}  // namespace

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line;
  append_argument(line, program, true);
  for (const auto& arg : args) {
    line.push_back(' ');
    append_argument(line, arg, false);
  }
  return line;
}

bool is_absolute_folder(std::string_view folder) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && folder[1] == ':' && separator(folder[2])) {
    const char drive = static_cast<char>(folder[0] | 0x20);
    return drive >= 'a' && drive <= 'z';
  }
  // A UNC path names its server and share: "\\server\share".
  if (folder.size() >= 5 && separator(folder[0]) && separator(folder[1])) {
    const std::string_view rest = folder.substr(2);
    const auto cut = rest.find_first_of("\\/");
    return cut != std::string_view::npos && cut > 0 && cut + 1 < rest.size();
  }
  return false;
}

std::optional<std::string> find_program(std::string_view name, const std::vector<std::string>& system_folders,
                                        std::string_view path_env,
                                        const std::function<bool(const std::string&)>& exists) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::string file(name);
  if (!has_extension(name)) file += ".exe";
  for (const auto& folder : system_folders) {
    if (!is_absolute_folder(folder)) continue;
    if (std::string candidate = joined(folder, file); exists(candidate)) return candidate;
  }
  for (;;) {
    const std::size_t semicolon = path_env.find(';');
    std::string_view entry = path_env.substr(0, semicolon);
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (is_absolute_folder(entry)) {
      if (std::string candidate = joined(entry, file); exists(candidate)) return candidate;
    }
    if (semicolon == std::string_view::npos) break;
    path_env.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

std::int32_t signed_exit_code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

bool is_valid_utf16(std::u16string_view text) {
  return for_each_char(text, [](char32_t) {});
}

std::u16string utf8_to_utf16(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::u16string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

namespace {

// Little-endian fields of the reparse data, as every Windows machine lays them out.
std::uint32_t read_u16(std::span<const std::byte> data, std::size_t at) {
  return std::to_integer<std::uint32_t>(data[at]) | std::to_integer<std::uint32_t>(data[at + 1]) << 8;
}

std::uint32_t read_u32(std::span<const std::byte> data, std::size_t at) {
  return read_u16(data, at) | read_u16(data, at + 2) << 16;
}

}  // namespace

std::optional<LinkTarget> symbolic_link_target(std::span<const std::byte> reparse_data) {
  // REPARSE_DATA_BUFFER: the tag, the data's length and a reserved field,
  // then for a symbolic link the substitute name's offset and length, the
  // print name's, the flags and the names themselves (offsets and lengths in
  // bytes, from the start of the names).
  constexpr std::uint32_t kSymlinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr std::uint32_t kRelative = 1;             // SYMLINK_FLAG_RELATIVE
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kNames = 20;
  if (reparse_data.size() < kNames || read_u32(reparse_data, 0) != kSymlinkTag) return std::nullopt;
  const std::size_t end = std::min(reparse_data.size(), kHeader + read_u16(reparse_data, 4));
  const std::size_t offset = read_u16(reparse_data, 8);
  const std::size_t length = read_u16(reparse_data, 10);
  if (length == 0 || length % 2 != 0 || kNames + offset + length > end) return std::nullopt;
  std::u16string name(length / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<char16_t>(read_u16(reparse_data, kNames + offset + 2 * i));
  }
  LinkTarget link{std::move(name), (read_u32(reparse_data, 16) & kRelative) != 0};
  if (link.relative || !link.target.starts_with(u"\\??\\")) return link;
  const std::u16string_view rest = std::u16string_view(link.target).substr(4);
  const bool drive = rest.size() >= 2 && rest[1] == u':' &&
                     ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z'));
  if (drive) {
    link.target = std::u16string(rest);
  } else if (rest.size() > 4 && (rest.starts_with(u"UNC\\") || rest.starts_with(u"unc\\"))) {
    link.target = u"\\\\" + std::u16string(rest.substr(4));
  } else {
    link.target = u"\\\\?\\" + std::u16string(rest);
  }
  return link;
}

}  // namespace corvanti::platform::windows
