// Build step: writes a C++ source that holds the page's files, each
// compressed with Brotli, as an asset table; or one injected script with its
// SHA-256 digest in the policy's form.
//
//   embed assets OUT.cpp FUNCTION FILE...   keys are "/" + each file's name
//   embed script OUT.cpp FUNCTION FILE
#include <brotli/encode.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace {

// Opens in binary mode so the bytes come through untranslated; the sizes and the digest are
// computed from exactly this string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The buffer starts at Brotli's worst-case size. `size` goes in as that capacity and comes back as
// the length actually written, so the final resize cuts off the unused tail.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

// Ends the list with an extra 0, so even empty input gives a valid, non-empty array. The array is
// therefore one longer than the data, and the generated code must carry the real length beside it.
std::string byte_array(const std::string& name, const std::string& bytes) {
  std::ostringstream s;
  s << "const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast through unsigned char matters where char is signed: byte 0xE2 must print as 226,
    // since -30 would not compile inside a braced unsigned char list.
    s << (i % 20 == 0 ? "\n    " : " ") << static_cast<int>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  s << "\n    0};\n";
  return s.str();
}

// Escapes only quotes and backslashes, so the text must hold no line breaks.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// 'sha256-BASE64' of the bytes, as a policy names a script.
std::string policy_digest(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // In and out: the buffer's capacity before the call, the digest's length after it.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return out;
}

void write(const std::filesystem::path& path, const std::string& text) {
  // Left alone when unchanged, so that nothing rebuilds needlessly.
  if (std::filesystem::exists(path) && read(path) == text) return;
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The try block spans the whole function, so an exception from any helper ends as a message and
// exit code 1; bad arguments give 2.
int main(int argc, char** argv) try {
  if (argc < 5) {
    std::cerr
        << "usage: embed assets OUT.cpp FUNCTION FILE... | embed script OUT.cpp FUNCTION OBJECT.js TRANSPORT.js\n";
    return 2;
  }
  const std::string mode = argv[1], function = argv[3];
  std::ostringstream s;
  s << "// Generated when the program is built; the sources are the files named below.\n"
       "#include \"shell/assets.hpp\"\n\nnamespace corvanti::shell {\nnamespace {\n\n";
  if (mode == "assets") {
    // Rows are gathered apart from `s` because the table must follow the arrays it refers to.
    std::string rows;
    for (int i = 4; i < argc; ++i) {
      const std::filesystem::path file = argv[i];
      // Directories are dropped: ui/app.js becomes /app.js, so input file names must differ even
      // across folders.
      const std::string key = "/" + file.filename().string();
      // Numbered from 0 by position, since a file name need not be a valid identifier.
      const std::string name = "kAsset" + std::to_string(i - 4);
      const std::string stored = compress(read(file));
      s << "// " << key << "\n" << byte_array(name, stored) << "\n";
      rows += "    {" + quoted(key) + ", " + name + ", " + std::to_string(stored.size()) + ", " +
              quoted(std::string(corvanti::shell::content_type_for(key))) + "},\n";
    }
    // The unnamed namespace closes before the function so that other sources can link to it.
    s << "const Asset kTable[] = {\n"
      << rows << "};\n\n}  // namespace\n\nAssetTable " << function << "() { return kTable; }\n";
  } else if (mode == "script" && argc == 6) {
    // The object with the web view's transport in place of its marker.
    std::string source = read(argv[4]);
    const std::string marker = "/* @transport */";
    const auto at = source.find(marker);
    if (at == std::string::npos) throw std::runtime_error(std::string(argv[4]) + " has no " + marker);
    // Must precede the digest below, which has to cover the exact bytes embedded. Only the first
    // marker is replaced.
    source.replace(at, marker.size(), read(argv[5]));
    s << byte_array("kSource", source) << "\n}  // namespace\n\nInjectedScript " << function
      << "() {\n  return {std::string_view(reinterpret_cast<const char*>(kSource), " << source.size() << "), "
      << quoted(policy_digest(source)) << "};\n}\n";
  } else {
    std::cerr << "embed: unknown mode " << mode << "\n";
    return 2;
  }
  s << "\n}  // namespace corvanti::shell\n";
  // Written last, so a failed read or compression leaves the earlier output untouched.
  write(argv[2], s.str());
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed: " << e.what() << "\n";
  return 1;
}
