#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.hpp"

namespace corvanti {
namespace {

using Kind = Answer::Kind;

// A table whose bodies record that they ran and echo what they decoded.
struct ProbeTable {
  CommandTable table;
  int runs = 0;
  ProbeTable() {
    table.add({"needs_text", {{"clientId", ArgKind::Text}}, [this](const Args& a) -> Result {
                 ++runs;
                 return a.text("clientId");
               }});
    table.add({"needs_list", {{"clientIds", ArgKind::TextList}}, [this](const Args& a) -> Result {
                 ++runs;
                 return Record(a.text_list("clientIds"));
               }});
    table.add({"maybe_text", {{"machineId", ArgKind::OptionalText}}, [this](const Args& a) -> Result {
                 ++runs;
                 const auto& v = a.optional_text("machineId");
                 return v ? Record(*v) : Record(nullptr);
               }});
    table.add({"fails", {}, [this](const Args&) -> Result {
                 ++runs;
                 return std::unexpected(std::string("it went wrong"));
               }});
  }
};

TEST(CommandTable, DecodesEachArgumentKindOrRefusesWithoutRunningTheBody) {
  struct Case {
    const char* name;
    const char* args;
    Kind kind;
    const char* text;  // the answer, or a word the refusal must contain
  } cases[] = {
      {"needs_text", R"({"clientId":"cursor"})", Kind::Success, R"("cursor")"},
      {"needs_text", R"({"clientId":"cursor","other":[1]})", Kind::Success, R"("cursor")"},
      {"needs_text", R"({})", Kind::Refusal, "clientId"},
      {"needs_text", R"({"clientId":null})", Kind::Refusal, "clientId"},
      {"needs_text", R"({"clientId":7})", Kind::Refusal, "clientId"},
      {"needs_text", R"({"clientid":"cursor"})", Kind::Refusal, "clientId"},
      {"needs_list", R"({"clientIds":[]})", Kind::Success, "[]"},
      {"needs_list", R"({"clientIds":["a","b","a"]})", Kind::Success, R"(["a","b","a"])"},
      {"needs_list", R"({"clientIds":"a"})", Kind::Refusal, "clientIds"},
      {"needs_list", R"({"clientIds":["a",1]})", Kind::Refusal, "clientIds"},
      {"needs_list", R"({"clientIds":null})", Kind::Refusal, "clientIds"},
      {"maybe_text", R"({})", Kind::Success, "null"},
      {"maybe_text", R"({"machineId":null})", Kind::Success, "null"},
      {"maybe_text", R"({"machineId":""})", Kind::Success, R"("")"},
      {"maybe_text", R"({"machineId":"abc"})", Kind::Success, R"("abc")"},
      {"maybe_text", R"({"machineId":false})", Kind::Refusal, "machineId"},
      {"maybe_text", R"({"machineId":{}})", Kind::Refusal, "machineId"},
      {"maybe_text", R"([])", Kind::Refusal, "maybe_text"},
      {"maybe_text", R"({"machineId":)", Kind::Refusal, "maybe_text"},
      {"fails", R"({})", Kind::Failure, "it went wrong"},
  };
  for (const auto& c : cases) {
    ProbeTable probe;
    const Answer answer = probe.table.call(c.name, std::string_view(c.args));
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(answer.kind, c.kind) << answer.text;
    if (c.kind == Kind::Refusal) {
      EXPECT_NE(answer.text.find(c.text), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find(c.name), std::string::npos) << answer.text;
      EXPECT_EQ(probe.runs, 0);
    } else {
      EXPECT_EQ(answer.text, c.text);
      EXPECT_EQ(probe.runs, 1);
    }
  }
}

TEST(CommandTable, NamesMatchExactlyAndCaseSensitively) {
  ProbeTable probe;
  for (const char* name : {"Fails", "FAILS", "fails ", "fail", "failsx", "", "fails\n"}) {
    const Answer answer = probe.table.call(name, std::string_view("{}"));
    EXPECT_EQ(answer.kind, Kind::Refusal) << name;
    EXPECT_NE(answer.text.find(std::string("'") + name + "'"), std::string::npos) << answer.text;
  }
  EXPECT_EQ(probe.runs, 0);
  EXPECT_THROW(probe.table.add({"fails", {}, nullptr}), std::logic_error);
}

TEST(CommandTable, RecordsKeepDeclaredOrderAndReadValuesComeOutSorted) {
  CommandTable table;
  table.add({"record", {}, [](const Args&) -> Result {
               Record r = Record::object();
               r["zeta"] = 1;
               r["alpha"] = "\xC3\xA9";
               r["mid"] = nullptr;
               return r;
             }});
  table.add({"document", {}, [](const Args&) -> Result {
               return Record(Json::parse(R"({"b":1,"a":{"z":true,"B":false,"_":0}, "\u00e9":2,"Z":3})"));
             }});
  EXPECT_EQ(table.call("record", std::string_view("{}")).text, R"({"zeta":1,"alpha":"é","mid":null})");
  EXPECT_EQ(table.call("document", std::string_view("{}")).text,
            R"({"Z":3,"a":{"B":false,"_":0,"z":true},"b":1,"é":2})");
}

TEST(CommandTable, TheInstallersTableRegistersItsCommandsOnce) {
  const CommandTable table = build_command_table();
  auto names = table.names();
  for (const char* n : {"check_os", "check_disk_space", "check_docker_installed", "check_docker_running",
                        "check_all_prereqs", "get_docker_install_url", "install_docker_runtime"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

}  // namespace
}  // namespace corvanti
