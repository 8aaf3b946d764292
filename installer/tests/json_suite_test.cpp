// The JSON parsing suite (JSONTestSuite's test_parsing, kept beside the clone)
// run through the client writers: every file of the suite is placed as an AI
// client's configuration file and configured.
//   n_  must be refused, the file left as it was;
//   y_  with an object root is configured with all its other members kept;
//       with another root it is refused as not an object;
//   i_  each has a decided outcome, listed below.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "commands/clients.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"
#include "support.hpp"

namespace corvanti::clients {
namespace {

using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

using test::kFileClients;

std::vector<fs::path> suite_files(const std::string& prefix) {
  std::vector<fs::path> out;
  const fs::path folder(JSON_TEST_SUITE_DIR);
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

enum class Outcome {
  InvalidJson,  // "File '…' contains invalid JSON: …"
  NotUtf8,      // "Failed to read '…': stream did not contain valid UTF-8. …"
  NotAnObject,  // "Config file root is not a JSON object."
  Configured,   // success
};

struct Placed {
  ClientConfigResult result;
  std::string before, after;
  fs::path path;
};

// Places the suite file as the client's configuration and configures it.
Placed place_and_configure(const fs::path& suite_file, const std::string& id) {
  TempDir home;
  const platform::Folders folders{home.path(), home / ".config"};
  const fs::path path = find_client(id)->config_path(folders).value();
  fs::create_directories(path.parent_path());
  test::write_file(path, read_file(suite_file));  // the suite's own files may be read-only
  Placed run{configure_client(id, folders).value(), read_file(path), "", path};
  run.after = read_file(path);
  run.before = read_file(suite_file);
  // Paths in messages name the temporary home; make them comparable.
  if (auto at = run.result.message.find(path.string()); at != std::string::npos) {
    run.result.message.replace(at, path.string().size(), "{path}");
  }
  return run;
}

Outcome outcome_of(const ClientConfigResult& r) {
  if (r.success) return Outcome::Configured;
  if (r.message == "Config file root is not a JSON object.") return Outcome::NotAnObject;
  if (r.message == "Failed to read '{path}': stream did not contain valid UTF-8. Check file permissions.") {
    return Outcome::NotUtf8;
  }
  if (r.message.starts_with("File '{path}' contains invalid JSON: ") &&
      r.message.ends_with(". Please fix the JSON manually or back up and delete the file, then retry.")) {
    return Outcome::InvalidJson;
  }
  ADD_FAILURE() << "unexpected result: " << r.message;
  return Outcome::Configured;
}

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::InvalidJson: return "invalid JSON";
    case Outcome::NotUtf8: return "not UTF-8";
    case Outcome::NotAnObject: return "root not an object";
    case Outcome::Configured: return "configured";
  }
  return "?";
}

// The suite is not part of the repository: without it (a clone with
// nothing beside it) every case here is skipped, saying where it goes.
class JsonSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(JSON_TEST_SUITE_DIR)) {
      GTEST_SKIP() << "the JSON parsing suite (JSONTestSuite's test_parsing folder) is not at " << JSON_TEST_SUITE_DIR
                   << "; put it there, or name its folder with -DCORVANTI_JSON_SUITE_DIR=";
    }
  }
};

TEST_F(JsonSuite, TheSuiteIsThere) {
  EXPECT_GT(suite_files("n_").size(), 150u) << JSON_TEST_SUITE_DIR;
  EXPECT_GT(suite_files("y_").size(), 80u);
  EXPECT_EQ(suite_files("i_").size(), 35u);
}

// Every n_ file is refused and left as it was, whichever client it belongs to.
// Two rules come before parsing: a file that is not UTF-8 is a read failure,
// and a blank file is an empty configuration.
TEST_F(JsonSuite, EveryRejectedDocumentIsRefusedAndLeftAlone) {
  const std::map<std::string, Outcome> before_parsing{
      {"n_array_a_invalid_utf8.json", Outcome::NotUtf8},
      {"n_array_invalid_utf8.json", Outcome::NotUtf8},
      {"n_number_invalid-utf-8-in-bigger-int.json", Outcome::NotUtf8},
      {"n_number_invalid-utf-8-in-exponent.json", Outcome::NotUtf8},
      {"n_number_invalid-utf-8-in-int.json", Outcome::NotUtf8},
      {"n_number_real_with_invalid_utf8_after_e.json", Outcome::NotUtf8},
      {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", Outcome::NotUtf8},
      {"n_string_invalid-utf-8-in-escape.json", Outcome::NotUtf8},
      {"n_string_invalid_utf8_after_escape.json", Outcome::NotUtf8},
      {"n_structure_incomplete_UTF8_BOM.json", Outcome::NotUtf8},
      {"n_structure_lone-invalid-utf-8.json", Outcome::NotUtf8},
      {"n_structure_single_eacute.json", Outcome::NotUtf8},
      {"n_single_space.json", Outcome::Configured},       // blank
      {"n_structure_no_data.json", Outcome::Configured},  // empty
  };
  const auto files = suite_files("n_");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const std::string& id = kFileClients[i % kFileClients.size()];
    const Placed run = place_and_configure(files[i], id);
    const auto special = before_parsing.find(name);
    const Outcome expected = special == before_parsing.end() ? Outcome::InvalidJson : special->second;
    EXPECT_EQ(name_of(outcome_of(run.result)), std::string(name_of(expected))) << name << " as " << id;
    if (expected != Outcome::Configured) {
      EXPECT_EQ(run.after, run.before) << name << " was changed";
    } else {
      EXPECT_TRUE(run.after.find("corvanti") != std::string::npos) << name;
    }
  }
}

// Every y_ document with an object root keeps all its members (by value) and
// gains the entry; any other root is refused untouched.
TEST_F(JsonSuite, EveryAcceptedObjectIsConfiguredWithItsMembersKept) {
  int objects = 0;
  for (const auto& file : suite_files("y_")) {
    const std::string name = file.filename().string();
    const Placed run = place_and_configure(file, "cursor");
    const auto original = strict_json::parse(std::string(trim(run.before)));
    ASSERT_TRUE(original) << name << ": " << original.error();
    if (!original->is_object()) {
      EXPECT_EQ(name_of(outcome_of(run.result)), std::string("root not an object")) << name;
      EXPECT_EQ(run.after, run.before) << name;
      continue;
    }
    ++objects;
    ASSERT_TRUE(run.result.success) << name << ": " << run.result.message;
    Json expected = *original;
    expected["mcpServers"]["corvanti"] = url_entry();
    const auto written = strict_json::parse(run.after);
    ASSERT_TRUE(written) << name;
    EXPECT_EQ(*written, expected) << name;
    EXPECT_EQ(run.after, strict_json::render(expected).value()) << name;
  }
  EXPECT_GE(objects, 10);  // the suite has a dozen
}

// The i_ files, where a parser may go either way. Decided here:
//  - text that is not UTF-8 (UTF-16, Latin-1, overlong forms, encoded
//    surrogates, truncated sequences) is a read failure, as for any file;
//  - a \u escape that leaves a surrogate unpaired is invalid: the value could
//    not be written back as UTF-8;
//  - a number too large for a double is invalid rather than silently turned
//    into something else;
//  - a number that only loses precision (huge integers, underflow to zero) is
//    accepted as the nearest double, the way the clients themselves read it;
//  - 500 levels of nesting are within the 512 accepted;
//  - a leading byte-order mark is invalid.
TEST_F(JsonSuite, EveryImplementationDefinedCaseHasItsDecidedOutcome) {
  const std::map<std::string, Outcome> decided{
      {"i_number_double_huge_neg_exp.json", Outcome::NotAnObject},
      {"i_number_huge_exp.json", Outcome::InvalidJson},
      {"i_number_neg_int_huge_exp.json", Outcome::InvalidJson},
      {"i_number_pos_double_huge_exp.json", Outcome::InvalidJson},
      {"i_number_real_neg_overflow.json", Outcome::InvalidJson},
      {"i_number_real_pos_overflow.json", Outcome::InvalidJson},
      {"i_number_real_underflow.json", Outcome::NotAnObject},
      {"i_number_too_big_neg_int.json", Outcome::NotAnObject},
      {"i_number_too_big_pos_int.json", Outcome::NotAnObject},
      {"i_number_very_big_negative_int.json", Outcome::NotAnObject},
      {"i_object_key_lone_2nd_surrogate.json", Outcome::InvalidJson},
      {"i_string_1st_surrogate_but_2nd_missing.json", Outcome::InvalidJson},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", Outcome::InvalidJson},
      {"i_string_UTF-16LE_with_BOM.json", Outcome::NotUtf8},
      {"i_string_UTF-8_invalid_sequence.json", Outcome::NotUtf8},
      {"i_string_UTF8_surrogate_U+D800.json", Outcome::NotUtf8},
      {"i_string_incomplete_surrogate_and_escape_valid.json", Outcome::InvalidJson},
      {"i_string_incomplete_surrogate_pair.json", Outcome::InvalidJson},
      {"i_string_incomplete_surrogates_escape_valid.json", Outcome::InvalidJson},
      {"i_string_invalid_lonely_surrogate.json", Outcome::InvalidJson},
      {"i_string_invalid_surrogate.json", Outcome::InvalidJson},
      {"i_string_invalid_utf-8.json", Outcome::NotUtf8},
      {"i_string_inverted_surrogates_U+1D11E.json", Outcome::InvalidJson},
      {"i_string_iso_latin_1.json", Outcome::NotUtf8},
      {"i_string_lone_second_surrogate.json", Outcome::InvalidJson},
      {"i_string_lone_utf8_continuation_byte.json", Outcome::NotUtf8},
      {"i_string_not_in_unicode_range.json", Outcome::NotUtf8},
      {"i_string_overlong_sequence_2_bytes.json", Outcome::NotUtf8},
      {"i_string_overlong_sequence_6_bytes.json", Outcome::NotUtf8},
      {"i_string_overlong_sequence_6_bytes_null.json", Outcome::NotUtf8},
      {"i_string_truncated-utf-8.json", Outcome::NotUtf8},
      {"i_string_utf16BE_no_BOM.json", Outcome::NotUtf8},
      {"i_string_utf16LE_no_BOM.json", Outcome::NotUtf8},
      {"i_structure_500_nested_arrays.json", Outcome::NotAnObject},
      {"i_structure_UTF-8_BOM_empty_object.json", Outcome::InvalidJson},
  };
  const auto files = suite_files("i_");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const auto it = decided.find(name);
    ASSERT_NE(it, decided.end()) << name << " has no decided outcome";
    const std::string& id = kFileClients[i % kFileClients.size()];
    const Placed run = place_and_configure(files[i], id);
    EXPECT_EQ(name_of(outcome_of(run.result)), std::string(name_of(it->second))) << name << " as " << id;
    EXPECT_EQ(run.after, run.before) << name;  // none of them is an object that could be configured
  }
}

// What the accepted i_ numbers become when they sit in a configuration file.
TEST_F(JsonSuite, AcceptedOutOfRangeNumbersAreWrittenAsTheirNearestDouble) {
  TempDir home;
  const platform::Folders folders{home.path(), home / ".config"};
  const fs::path path = find_client("cursor")->config_path(folders).value();
  fs::create_directories(path.parent_path());
  test::write_file(path, R"({"n": [123.456e-789, 123e-10000000, -123123123123123123123123123123,
    100000000000000000000, -237462374673276894279832749832423479823246327846, 18446744073709551615,
    -9223372036854775808, 0.1, 1E400]})");
  auto result = configure_client("cursor", folders).value();
  EXPECT_FALSE(result.success) << "1E400 does not fit a double";
  test::write_file(path, R"({"n": [123.456e-789, 123e-10000000, -123123123123123123123123123123,
    100000000000000000000, -237462374673276894279832749832423479823246327846, 18446744073709551615,
    -9223372036854775808, 0.1]})");
  result = configure_client("cursor", folders).value();
  ASSERT_TRUE(result.success) << result.message;
  const std::string after = read_file(path);
  const std::string numbers = after.substr(after.find("\"n\": ["), after.find(']') - after.find("\"n\": [") + 1);
  EXPECT_EQ(numbers,
            "\"n\": [\n    0.0,\n    0.0,\n    -1.2312312312312312e+29,\n    1e+20,\n"
            "    -2.374623746732769e+47,\n    18446744073709551615,\n    -9223372036854775808,\n    0.1\n  ]");
}

}  // namespace
}  // namespace corvanti::clients
