// The page's files, compressed with Brotli when the program is built and
// served from a table compiled into it; nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanti::shell {

struct Asset {
  std::string_view key;  // "/index.html"
  const unsigned char* bytes;
  std::size_t length;
  std::string_view content_type;
};

using AssetTable = std::span<const Asset>;

// A script the shell places into every page before the page's own scripts,
// with its digest in the policy's form ('sha256-BASE64'), recorded at build.
struct InjectedScript {
  std::string_view source;
  std::string_view digest;
};

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

const Asset* find_asset(AssetTable table, std::string_view key);

// The file as it was before compression.
std::expected<std::string, std::string> decompress(const Asset& asset);

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
};

// Answers one request for `path`. The document "/" is "/index.html", which
// alone carries the policy; every other key that is not in the table is 404.
Response serve(AssetTable table, std::string_view path, std::string_view policy);

// The policy the page is served with: the configured text, with the extra
// origins added inside connect-src and the injected scripts' digests inside
// script-src (each directive is added when the text lacks it).
std::string page_policy(std::string_view csp, const std::vector<std::string>& connect_origins,
                        std::span<const InjectedScript> injected);

}  // namespace corvanti::shell
