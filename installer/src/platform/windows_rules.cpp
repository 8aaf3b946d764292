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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls `each` with every entry of a ";"-separated PATH, empty ones too.
template <class Each>
void for_each_entry(std::string_view path, Each each) {
  for (;;) {
    const std::size_t semicolon = path.find(';');
    each(path.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return;
    path.remove_prefix(semicolon + 1);
  }
}

// A PATH entry without the quotes it may be written in.
std::string_view unquoted(std::string_view entry) {
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') return entry.substr(1, entry.size() - 2);
  return entry;
}

// The form in which two spellings of one folder compare equal: ASCII case
// folded, "/" as "\\", without final separators.
std::string folder_key(std::string_view folder) {
  std::string key;
  for (const char c : folder) key.push_back(c == '/' ? '\\' : ascii_lower(c));
  while (key.size() > 3 && key.back() == '\\') key.pop_back();
  return key;
}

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
  std::vector<std::string> files;
  if (has_extension(name)) {
    files.emplace_back(name);
  } else {
    files = {std::string(name) + ".exe", std::string(name) + ".cmd"};
  }
  std::vector<std::string_view> folders;
  for (const auto& folder : system_folders) folders.emplace_back(folder);
  for_each_entry(path_env, [&](std::string_view entry) { folders.push_back(unquoted(entry)); });
  for (const auto& file : files) {
    for (const auto folder : folders) {
      if (!is_absolute_folder(folder)) continue;
      if (std::string candidate = joined(folder, file); exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool is_batch_file(std::string_view program) {
  if (program.size() < 4) return false;
  std::string extension(program.substr(program.size() - 4));
  for (char& c : extension) c = ascii_lower(c);
  return extension == ".cmd" || extension == ".bat";
}

std::expected<std::string, BatchRefusal> batch_command_line(std::string_view cmd, std::string_view script,
                                                            const std::vector<std::string>& args) {
  using namespace std::string_view_literals;
  // Characters that cmd.exe acts on even inside quotes, or that no quoting
  // can carry through it; for the arguments also those it acts on outside
  // quotes, as a line cmd.exe reads may pair its quotes otherwise than meant.
  constexpr std::string_view kNeverInPath = "\"%\r\n\0"sv;
  constexpr std::string_view kNeverInArgument = "\"%^&|<>!\r\n\0"sv;
  if (script.find_first_of(kNeverInPath) != std::string_view::npos) return std::unexpected(BatchRefusal{0});
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find_first_of(kNeverInArgument) != std::string::npos) return std::unexpected(BatchRefusal{i + 1});
  }
  std::string line;
  append_argument(line, cmd, true);
  line += " /d /v:off /s /c \"";
  append_argument(line, script, true);
  for (const auto& arg : args) {
    line.push_back(' ');
    append_argument(line, arg, true);
  }
  line.push_back('"');
  return line;
}

std::string merged_path(std::string_view process_path, std::string_view machine_path, std::string_view user_path) {
  std::string merged;
  std::vector<std::string> seen;
  for (const std::string_view path : {process_path, machine_path, user_path}) {
    for_each_entry(path, [&](std::string_view entry) {
      if (!is_absolute_folder(unquoted(entry))) return;
      std::string key = folder_key(unquoted(entry));
      for (const auto& known : seen) {
        if (known == key) return;
      }
      seen.push_back(std::move(key));
      if (!merged.empty()) merged.push_back(';');
      merged.append(entry);
    });
  }
  return merged;
}

std::u16string environment_with(std::u16string_view block, std::u16string_view name, std::u16string_view value) {
  const auto folded = [](std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
  };
  // A name is what comes before the first '=' after the entry's first
  // character (the drives' entries start with one).
  const auto name_of = [](std::u16string_view entry) { return entry.substr(0, entry.find(u'=', 1)); };
  const std::u16string wanted = folded(name);
  std::u16string entry_set(name);
  entry_set.push_back(u'=');
  entry_set.append(value);

  std::u16string out;
  bool placed = false;
  const auto place = [&] {
    out.append(entry_set);
    out.push_back(u'\0');
    placed = true;
  };
  while (!block.empty() && block.front() != u'\0') {
    const std::size_t end = block.find(u'\0');
    const std::u16string_view entry = block.substr(0, end);
    block.remove_prefix(end == std::u16string_view::npos ? block.size() : end + 1);
    const std::u16string_view entry_name = name_of(entry);
    const std::u16string key = folded(entry_name);
    if (!placed && key == wanted) {
      entry_set.replace(0, name.size(), entry_name);  // the name keeps its spelling
      place();
      continue;
    }
    if (!placed && key > wanted) place();
    out.append(entry);
    out.push_back(u'\0');
  }
  if (!placed) place();
  out.push_back(u'\0');
  return out;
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
