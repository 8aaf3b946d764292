// The update component's pure parts: version precedence, the release
// description, the signature's trusted comment, the configured key, the
// events' JSON and the built-in settings.
#include <gtest/gtest.h>

#include "core/format.hpp"
#include "update/minisign.hpp"
#include "update/update_texts.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace corvanti::update {
namespace {

TEST(UpdateVersion, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.99",
                           "1.1.3",
                           "1.1.4-rc.1",
                           "1.1.4",
                           "1.1.10",
                           "1.2.0-alpha",
                           "1.2.0-alpha.1",
                           "1.2.0-alpha.beta",
                           "1.2.0-beta",
                           "1.2.0-beta.2",
                           "1.2.0-beta.11",
                           "1.2.0-rc.1",
                           "1.2.0",
                           "2.0.0",
                           "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(compare(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_TRUE(compare(*parse_version("1.2.0+build.5"), *parse_version("v1.2.0")) == 0);
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3", "1.2.3-\xc3\xa9", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateRelease, TheDescriptionNeedsVersionAddressAndSignature) {
  const auto ok = parse_release(R"({"version": "1.2.0", "url": "https://u/p", "signature": "s", "notes": null,
                                   "extra": {"ignored": [1, 2]}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version, "1.2.0");
  EXPECT_EQ(ok->notes, "");
  EXPECT_EQ(ok->date, "");
  const std::pair<std::string, std::string> refused[] = {
      {"[]", "it is not a JSON object"},
      {R"({"url": "https://u", "signature": "s"})", "'version' is missing"},
      {R"({"version": 12, "url": "https://u", "signature": "s"})", "'version' is not text"},
      {R"({"version": "1.2", "url": "https://u", "signature": "s"})",
       "the version '1.2' is not a semantic version (such as 1.2.0)"},
      {R"({"version": "1.2.0", "signature": "s"})", "'url' is missing"},
      {R"({"version": "1.2.0", "url": "https://u"})", "'signature' is missing"},
      {R"({"version": "1.2.0", "url": "https://u", "signature": "s", "pub_date": 5})", "'pub_date' is not text"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(parse_release(text).error(), error) << text;
  EXPECT_TRUE(parse_release(std::string(20, '[') + std::string(20, ']')).error().starts_with("it is not JSON ("));
}

TEST(UpdateSignedRelease, TheTrustedCommentNamesTheAnnouncedVersionAndThisPlatformsFile) {
  Settings s;
  s.target = "linux", s.arch = "x86_64";
  EXPECT_EQ(package_file_name(s), "corvanti-installer-linux-x86_64");
  s.arch = "aarch64";
  EXPECT_EQ(package_file_name(s), "corvanti-installer-linux-aarch64");
  s.target = "windows", s.arch = "x86_64";
  EXPECT_EQ(package_file_name(s), "corvanti-installer-windows-x86_64.exe");

  namespace m = msg::update;
  const std::string file = "file:corvanti-installer-linux-x86_64";
  const std::string replayed = fill(m::kSignedVersionMismatch, {{"signed", "1.0.0"}, {"announced", "1.2.0"}});
  const auto other_file = [](std::string_view signed_as) {
    return fill(m::kSignedFileMismatch, {{"signed", signed_as}, {"expected", "corvanti-installer-linux-x86_64"}});
  };
  const auto other_version = [](std::string_view signed_as) {
    return fill(m::kSignedVersionMismatch, {{"signed", signed_as}, {"announced", "1.2.0"}});
  };
  const auto repeated = [](std::string_view field) { return fill(m::kRepeatedSignedField, {{"field", field}}); };
  // The comment, and the error for the announced 1.2.0 on linux-x86_64 ("" accepts it).
  const std::pair<std::string, std::string> cases[] = {
      {"timestamp:1797449227\t" + file + "\tversion:1.2.0", ""},
      {"version:1.2.0\t" + file, ""},                                              // any order, no timestamp
      {"timestamp:1\t" + file + "\thashed\tversion:1.2.0\tchannel:stable\t", ""},  // other fields ignored
      {"timestamp:1\t" + file + "\tversion:1.2.0:x", other_version("1.2.0:x")},    // the value runs to the tab
      {"timestamp:1\t" + file + "\tversion:1.0.0", replayed},
      // Exactly the announced text, not an equal precedence.
      {file + "\tversion:v1.2.0", other_version("v1.2.0")},
      {file + "\tversion:1.2.0+build.7", other_version("1.2.0+build.7")},
      {file + "\tversion:1.2.0 ", other_version("1.2.0 ")},
      {"version:1.2.0\tfile:corvanti-installer-windows-x86_64.exe",
       other_file("corvanti-installer-windows-x86_64.exe")},
      {"version:1.2.0\tfile:corvanti-installer-linux-aarch64", other_file("corvanti-installer-linux-aarch64")},
      {"version:1.2.0\tfile:corvanti-installer", other_file("corvanti-installer")},
      // minisign's default comment, and comments in other forms.
      {"timestamp:1797449227\t" + file + "\thashed", std::string(m::kNoSignedVersion)},
      {"corvanti-installer 1.0.0", std::string(m::kNoSignedVersion)},
      {"timestamp:1 " + file + " version:1.2.0", std::string(m::kNoSignedVersion)},  // spaces do not separate
      {"Version:1.2.0\t" + file, std::string(m::kNoSignedVersion)},
      {"version:\t" + file, std::string(m::kNoSignedVersion)},
      {"", std::string(m::kNoSignedVersion)},
      {"timestamp:1\tversion:1.2.0", std::string(m::kNoSignedFile)},
      {"file:\tversion:1.2.0", std::string(m::kNoSignedFile)},
      // One release only: no field may be stated twice, even alike.
      {file + "\tversion:1.2.0\tversion:1.0.0", repeated("version")},
      {file + "\tversion:1.0.0\tversion:1.2.0", repeated("version")},
      {file + "\tversion:1.2.0\tversion:1.2.0", repeated("version")},
      {file + "\tversion:1.2.0\tfile:corvanti-installer-windows-x86_64.exe", repeated("file")},
      {"timestamp:1\ttimestamp:2\t" + file + "\tversion:1.2.0", repeated("timestamp")},
  };
  for (const auto& [comment, error] : cases) {
    const auto checked = check_signed_release(comment, "1.2.0", "corvanti-installer-linux-x86_64");
    EXPECT_EQ(checked ? "" : checked.error(), error) << comment;
  }
}

TEST(UpdateKey, TheConfiguredKeyIsTheWholePublicKeyFile) {
  // minisign -G's .pub file, and the Base64 of it as the settings hold it.
  const std::string line = "RWSdU/EYpIgGeJgSuAH3JeE6jhNY6nAbXZQRbMGwHyyoTVX4BK1g89JF";
  const auto key = parse_public_key_line(line);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->id), "780688A418F1539D");
  const std::string configured =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzgwNjg4QTQxOEYxNTM5RApSV1NkVS9FWXBJZ0dlSmdTdUFIM0plRTZq"
      "aE5ZNm5BYlhaUVJiTUd3SHl5b1RWWDRCSzFnODlKRgo=";
  ASSERT_EQ(configured.size(), 152u);
  const auto whole = parse_public_key(configured);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->key, key->key);
  const std::pair<std::string, std::string> refused[] = {
      {"", "it is not a minisign public key file (a comment line and a key line)"},
      {"not base64!", "the setting is not Base64"},
      {line, "it is not a minisign public key file (a comment line and a key line)"},  // the key line alone
      // "untrusted comment: x\nRWQ=\n"
      {"dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=", "its key line does not hold 42 bytes"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(parse_public_key(text).error(), error) << text;
}

TEST(UpdateSettings, TheBuiltInSettingsAreUsable) {
  const Settings s = built_in_settings();
  EXPECT_TRUE(s.endpoint.starts_with("https://")) << s.endpoint;
  for (const char* placeholder : {"{{target}}", "{{arch}}", "{{current_version}}"}) {
    EXPECT_NE(s.endpoint.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_EQ(s.public_key.size(), 152u);
  EXPECT_TRUE(parse_public_key(s.public_key)) << parse_public_key(s.public_key).error();
  EXPECT_EQ(s.current_version, "1.1.4");
  Settings filled = s;
  filled.endpoint = "https://releases.example/updater/{{target}}-{{arch}}/{{current_version}}?again={{arch}}";
  EXPECT_EQ(endpoint_url(filled), "https://releases.example/updater/linux-x86_64/1.1.4?again=x86_64");
}

TEST(UpdateEvents, TheEventsAsThePageReceivesThem) {
  EXPECT_EQ(to_compact_text(event_record({Event::Kind::Started, 1234})),
            R"({"event":"Started","data":{"contentLength":1234}})");
  EXPECT_EQ(to_compact_text(event_record({Event::Kind::Started})),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(to_compact_text(event_record({Event::Kind::Progress, std::nullopt, 16384})),
            R"({"event":"Progress","data":{"chunkLength":16384}})");
  EXPECT_EQ(to_compact_text(event_record({Event::Kind::Finished})), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace corvanti::update
