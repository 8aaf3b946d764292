#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/text.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

std::string_view content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const Asset* find_asset(AssetTable table, std::string_view key) {
  for (const auto& asset : table) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected("out of memory");
  std::string out;
  const std::uint8_t* next_in = asset.bytes;
  std::size_t available_in = asset.length;
  char buffer[16384];
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t available_out = sizeof buffer;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected("the stored bytes end early");
    return std::unexpected(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

Response serve(AssetTable table, std::string_view path, std::string_view policy) {
  const std::string_view key = path == "/" ? "/index.html" : path;
  const Asset* asset = find_asset(table, key);
  auto body = asset ? decompress(*asset) : std::unexpected(std::string());
  if (!body) {
    return {404,
            std::string(msg::shell::kNotFound),
            {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}};
  }
  Response response{200, std::move(*body), {{"Content-Type", std::string(asset->content_type)}}};
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (key == "/index.html") response.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return response;
}

namespace {

// Adds the sources at the end of the named directive.
void extend(std::vector<std::string>& directives, std::string_view name, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
    return d == name || (d.starts_with(name) && d[name.size()] == ' ');
  });
  if (it == directives.end()) it = directives.insert(directives.end(), std::string(name));
  for (const auto& source : sources) *it += " " + source;
}

}  // namespace

std::string page_policy(std::string_view csp, const std::vector<std::string>& connect_origins,
                        std::span<const InjectedScript> injected) {
  std::vector<std::string> directives;
  while (!csp.empty()) {
    const auto end = csp.find(';');
    const auto directive = trim(csp.substr(0, end));
    if (!directive.empty()) directives.emplace_back(directive);
    csp.remove_prefix(end == std::string_view::npos ? csp.size() : end + 1);
  }
  std::vector<std::string> digests;
  for (const auto& script : injected) digests.emplace_back(script.digest);
  extend(directives, "script-src", digests);
  extend(directives, "connect-src", connect_origins);
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

}  // namespace corvanti::shell
