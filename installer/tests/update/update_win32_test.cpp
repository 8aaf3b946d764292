// Self-update on Windows, end to end under Wine: corvanti-cli.exe (with the
// test's settings, env_settings.cpp) and the probe, a stand-in for the
// installer program, against the loopback server and the signatures that
// update_win32_test.sh makes and names in the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "support.hpp"
#include "update/crypto.hpp"
#include "update/update_texts.hpp"

namespace corvanti::update {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::write_file;

const std::string kRunning = "Corvanti Installer 1.1.4\n";
const std::string kNewer = "Corvanti Installer 1.2.0\n";
// The name the release is signed for on this platform.
const std::string kSignedFile = "corvanti-installer-windows-x86_64.exe";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path root() { return env("UPDATE_TEST_ROOT"); }

struct Ran {
  int exit_code;
  std::string out, err;
};

Ran run(const fs::path& program, const std::vector<std::string>& args) {
  auto r = platform::run_captured(program, args, platform::Stdin::Empty);
  if (!r) return {-1000, "", r.error().description};
  // Windows programs end their lines as the C runtime writes them.
  const auto unix_lines = [](std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  return {r->exit_code, unix_lines(r->out), unix_lines(r->err)};
}

// A signature the driver made of the newer release: vendor, other, replayed,
// linux, unversioned, legacy.
std::string signature(const std::string& name) {
  return read_file(fs::path(env("UPDATE_TEST_SIGNATURES")) / (name + ".minisig"));
}

// By name: Wine's certificate check matches DNS names only.
std::string origin(const char* port_variable = "UPDATE_TEST_PORT") { return "https://localhost:" + env(port_variable); }

// Waits (at most a minute) for a program started on its own to write `file`.
bool written(const fs::path& file, std::size_t size) {
  for (int i = 0; i < 1200; ++i) {
    std::error_code ec;
    if (fs::exists(file, ec) && fs::file_size(file, ec) >= size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class WineUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(env("UPDATE_TEST_ROOT").empty()) << "run through update_win32_test.sh"; }

  // A release served under /CASE: its description at the endpoint's path for
  // the running 1.1.4 and its package at /CASE/package.
  struct Published {
    std::string endpoint;
    fs::path package;
    std::string package_url;
  };
  static Published publish(const std::string& name, const std::string& package_bytes) {
    const fs::path base = root() / name;
    fs::create_directories(base / "updater/windows-x86_64");
    write_file(base / "package", package_bytes);
    return {origin() + "/" + name + "/updater/{{target}}-{{arch}}/{{current_version}}", base / "package",
            origin() + "/" + name + "/package"};
  }
  static void describe(const Published& p, const std::string& description) {
    write_file(p.package.parent_path() / "updater/windows-x86_64/1.1.4", description);
  }
  static nlohmann::json release(const Published& p, const std::string& signature,
                                const std::string& version = "1.2.0") {
    return {{"version", version},
            {"notes", "Faster checks."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"url", p.package_url},
            {"signature", signature}};
  }

  // The test programs' settings (env_settings.cpp), with transfer limits given
  // by the ends of their variables' names.
  using Limits = std::vector<std::pair<std::string, std::string>>;
  struct TestEnv {
    test::ScopedEnv endpoint, key;
    std::list<test::ScopedEnv> limits;
    explicit TestEnv(const std::string& e, const Limits& l = {})
        : endpoint("CORVANTI_TEST_UPDATE_ENDPOINT", e), key("CORVANTI_TEST_UPDATE_PUBLIC_KEY", env("UPDATE_TEST_KEY")) {
      for (const auto& [name, value] : l) limits.emplace_back("CORVANTI_TEST_UPDATE_" + name, value);
    }
  };

  // The running installer: a copy of the probe at its old version, alone in
  // a folder of its own.
  fs::path installed_program(const std::string& name = "corvanti-installer.exe") {
    const fs::path folder = dir_ / ("app" + std::to_string(++programs_));
    fs::create_directories(folder);
    fs::copy_file(PROBE_OLD_PATH, folder / name);
    return folder / name;
  }

  test::TempDir dir_;
  int programs_ = 0;
};

TEST_F(WineUpdate, NoUpdateWhenTheServerSaysSoOrTheReleaseIsNotNewer) {
  struct Case {
    std::string name, description, options;
  } cases[] = {
      {"no-content", "", R"({"status": 204})"},
      {"same", release(publish("same", "x"), signature("vendor"), "1.1.4").dump(), ""},
      {"older", release(publish("older", "x"), signature("vendor"), "1.1.3").dump(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Published p = publish(c.name, "x");
    describe(p, c.description);
    if (!c.options.empty()) {
      write_file(p.package.parent_path() / "updater/windows-x86_64/1.1.4.options.json", c.options);
    }
    const TestEnv e(p.endpoint);
    const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "check"});
    EXPECT_EQ(cli.exit_code, 5) << cli.err;
    EXPECT_EQ(cli.out, "Corvanti Installer 1.1.4 is up to date.\n");
  }
}

TEST_F(WineUpdate, TheInstalledProgramIsTheNewVersionAndRelaunchRunsIt) {
  const fs::path program = installed_program();
  const Published p = publish("install", read_file(PROBE_NEW_PATH));
  describe(p, release(p, signature("vendor")).dump());
  EXPECT_EQ(run(program, {"--version"}).out, kRunning);

  const TestEnv e(p.endpoint);
  const fs::path marker = dir_ / "relaunched";
  const Ran updated = run(program, {"update", "--version-to", platform::path_text(marker)});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  ASSERT_TRUE(written(marker, kNewer.size())) << "the program did not start again";
  EXPECT_EQ(read_file(marker), kNewer);  // the program started again was the new one
  EXPECT_EQ(read_file(program), read_file(PROBE_NEW_PATH));
  // The old file, renamed aside while it ran, goes at the next start at the latest.
  EXPECT_EQ(run(program, {"--version"}).out, kNewer);
  EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{program.filename().string()});
}

// corvanti-cli.exe installs over a program that a second process runs: the
// running file is renamed aside and runs on; once it has ended, the next
// start removes it.
TEST_F(WineUpdate, TheTerminalFrontEndInstallsOverAProgramThatStillRuns) {
  const fs::path program = installed_program();
  const std::string package = read_file(PROBE_NEW_PATH);
  const Published p = publish("cli", package);
  describe(p, release(p, signature("vendor")).dump());
  const fs::path hold = dir_ / "hold";
  write_file(hold, "");
  // The second process ends once `hold` is gone, also when a check below
  // fails: left running, it would keep the prefix's server, and the driver
  // waiting for it, alive.
  struct EndsTheHolder {
    fs::path hold;
    ~EndsTheHolder() {
      std::error_code ec;
      fs::remove(hold, ec);
    }
  } ends_the_holder{hold};
  ASSERT_TRUE(platform::start_detached(program, {"--wait-while", platform::path_text(hold)}));
  ASSERT_TRUE(written(dir_ / "hold.running", 0)) << "the second process did not start";

  const TestEnv e(p.endpoint);
  const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "install", "--program", platform::path_text(program)});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const auto out = split_lines(cli.out);
  ASSERT_GE(out.size(), 6u) << cli.out;
  EXPECT_EQ(out[0], "Corvanti Installer 1.2.0 is available (running 1.1.4).");
  EXPECT_EQ(out[3], "Downloading Corvanti Installer 1.2.0...");
  EXPECT_EQ(out[out.size() - 3],
            "Download complete: " + std::to_string(package.size()) + " bytes, signature verified.");
  EXPECT_EQ(out[out.size() - 2], "Installing over " + platform::path_text(program) + "...");
  EXPECT_EQ(out.back(), "Installed Corvanti Installer 1.2.0 as " + platform::path_text(program) + ".");
  EXPECT_EQ(read_file(program), package);
  EXPECT_EQ(run(program, {"--version"}).out, kNewer);

  fs::remove(hold);
  const fs::path old = program.parent_path() / (program.filename().string() + ".old");
  for (int i = 0; i < 1200 && fs::exists(old); ++i) {
    run(program, {"--version"});  // a start, which removes the old file once it has ended
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{program.filename().string()});
}

// A program in a folder whose name is not ASCII (a profile "Jörg") is the one
// replaced: the path on the command line is read as the UTF-8 it is, not in
// the ANSI code page, where it would name another folder.
TEST_F(WineUpdate, TheTerminalFrontEndInstallsIntoAFolderWithANonAsciiName) {
  const std::string package = read_file(PROBE_NEW_PATH);
  const Published p = publish("non-ascii", package);
  describe(p, release(p, signature("vendor")).dump());
  const TestEnv e(p.endpoint);
  const fs::path folder = dir_ / "Users" / fs::path(u8"Jörg Zoë 日本");
  fs::create_directories(folder);
  struct Case {
    fs::path program;
    bool joined;  // --program=PATH rather than --program PATH
  } cases[] = {{folder / "corvanti-installer.exe", false}, {folder / fs::path(u8"Zoë.exe"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::path_text(c.program));
    fs::copy_file(PROBE_OLD_PATH, c.program);
    const std::string shown = platform::path_text(c.program);
    const std::vector<std::string> args = c.joined ? std::vector<std::string>{"update", "install", "--program=" + shown}
                                                   : std::vector<std::string>{"update", "install", "--program", shown};
    const Ran cli = run(CLI_UPDATE_TEST_PATH, args);
    ASSERT_EQ(cli.exit_code, 0) << cli.out << cli.err;
    EXPECT_EQ(split_lines(cli.out).back(), "Installed Corvanti Installer 1.2.0 as " + shown + ".");
    EXPECT_EQ(read_file(c.program), package);
    EXPECT_EQ(run(c.program, {"--version"}).out, kNewer);
  }
  EXPECT_EQ(names_in(dir_ / "Users"), std::set<std::string>{"Jörg Zoë 日本"});
}

// What an interrupted update leaves beside the program goes at its next start.
TEST_F(WineUpdate, AnInterruptedUpdatesFilesGoAtTheNextStart) {
  const fs::path program = installed_program();
  const std::string name = program.filename().string();
  for (const auto& leftover : {name + ".old", name + ".new.Ab3dE5f7", name + ".old.x7Y8z9W0"}) {
    write_file(program.parent_path() / leftover, "left by an update that was interrupted");
  }
  write_file(program.parent_path() / "notes.txt", "the user's");
  EXPECT_EQ(run(program, {"--version"}).out, kRunning);
  EXPECT_EQ(names_in(program.parent_path()), (std::set<std::string>{name, "notes.txt"}));
}

// Every way an update can be wrong: exit status 1 with the error the page's
// banner shows, and the old program as it was, alone, still starting.
TEST_F(WineUpdate, RefusedUpdatesLeaveTheProgramAsItWas) {
  namespace m = msg::update;
  const std::string good_package = read_file(PROBE_NEW_PATH);
  // The signature line's bytes: algorithm (2), key id (8), signature (64).
  const auto change_sig_line = [](const std::string& sig, const std::function<void(std::string&)>& change) {
    auto l = split_lines(sig);
    std::string bytes = *crypto::base64_decode(l[1]);
    change(bytes);
    l[1] = crypto::base64_encode(bytes);
    return join_lines(l) + "\n";
  };
  const std::string vendor_id = crypto::base64_decode(split_lines(signature("vendor"))[1])->substr(2, 8);
  struct Case {
    std::string name;
    // Makes the release; answers the endpoint the programs are given.
    std::function<std::string(const Published&)> make;
    std::string error;        // the start of the error text
    std::string detail = "";  // also in it
    Limits limits = {};
  };
  const auto served = [](const Published& p, const std::string& sig, const std::string& version = "1.2.0") {
    describe(p, release(p, sig, version).dump());
    return p.endpoint;
  };
  const std::string download_failed = "Could not download the update package from '" + origin();
  const Case cases[] = {
      {"replayed", [&](const Published& p) { return served(p, signature("replayed"), "9.9.9"); },
       fill(m::kSignedVersionMismatch, {{"signed", "1.0.0"}, {"announced", "9.9.9"}})},
      {"other-platform", [&](const Published& p) { return served(p, signature("linux")); },
       fill(m::kSignedFileMismatch, {{"signed", "corvanti-installer-linux-x86_64"}, {"expected", kSignedFile}})},
      {"unversioned", [&](const Published& p) { return served(p, signature("unversioned")); },
       std::string(m::kNoSignedVersion)},
      {"tampered",
       [&](const Published& p) {
         std::string bytes = read_file(p.package);
         bytes[bytes.size() / 2] ^= 1;
         write_file(p.package, bytes);
         return served(p, signature("vendor"));
       },
       std::string(m::kTampered)},
      {"other-key", [&](const Published& p) { return served(p, signature("other")); },
       "The update package is signed with the key "},
      {"other-key-under-vendor-id",
       [&](const Published& p) {
         return served(p, change_sig_line(signature("other"), [&](std::string& b) { b.replace(2, 8, vendor_id); }));
       },
       std::string(m::kTampered)},
      {"wrong-key-id",
       [&](const Published& p) {
         return served(p, change_sig_line(signature("vendor"), [](std::string& b) { b[2] ^= 0x55; }));
       },
       "The update package is signed with the key "},
      {"broken-trusted-comment",
       [&](const Published& p) {
         auto l = split_lines(signature("vendor"));
         l[2] = "trusted comment: timestamp:1797449227\tfile:" + kSignedFile + "\tversion:1.2.1";
         return served(p, join_lines(l) + "\n");
       },
       std::string(m::kBadTrustedComment)},
      {"legacy", [&](const Published& p) { return served(p, signature("legacy")); }, std::string(m::kLegacySignature)},
      {"http-endpoint",
       [&](const Published& p) {
         served(p, signature("vendor"));
         return "http://localhost:" + env("UPDATE_TEST_PORT") +
                "/http-endpoint/updater/{{target}}-{{arch}}/{{current_version}}";
       },
       "The update address 'http://localhost:"},
      {"http-package",
       [&](const Published& p) {
         auto r = release(p, signature("vendor"));
         r["url"] = "http://localhost:" + env("UPDATE_TEST_PORT") + "/http-package/package";
         describe(p, r.dump());
         return p.endpoint;
       },
       "The update package address 'http://localhost:"},
      {"certificate-for-another-host",
       [&](const Published& p) {
         served(p, signature("vendor"));
         std::string e = p.endpoint;
         const std::string from = origin();
         return e.replace(0, from.size(), origin("UPDATE_TEST_WRONG_HOST_PORT"));
       },
       "Could not reach the update server at 'https://localhost:"},
      {"cut-short",
       [&](const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"cut": 40000})");
         return served(p, signature("vendor"));
       },
       download_failed, "the connection ended after 40000 of the"},
      {"stalled",
       [&](const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"stall": 1000})");
         return served(p, signature("vendor"));
       },
       download_failed,
       fill(m::kStalled, {{"seconds", "1"}}),
       {{"STALL_SECONDS", "1"}}},
      {"too-slow",
       [&](const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"trickle": 100})");
         return served(p, signature("vendor"));
       },
       download_failed,
       fill(m::kTooSlow, {{"rate", "1 KiB/s"}, {"seconds", "2"}}),
       {{"MIN_RATE", "1024"}, {"RATE_WINDOW_SECONDS", "2"}, {"MAX_SECONDS", "30"}}},
      {"broken-description",
       [&](const Published& p) {
         describe(p, "{\"version\": ");
         return p.endpoint;
       },
       "The release description at '" + origin()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Published p = publish("refused-" + c.name, good_package);
    const std::string endpoint = c.make(p);
    const fs::path program = installed_program();
    const std::string before = read_file(program);
    const TestEnv e(endpoint, c.limits);
    const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "install", "--program", platform::path_text(program)});
    EXPECT_EQ(cli.exit_code, 1) << cli.out;
    EXPECT_TRUE(cli.err.starts_with("ERROR: " + c.error)) << cli.err;
    EXPECT_NE(cli.err.find(c.detail), std::string::npos) << cli.err;
    EXPECT_EQ(read_file(program), before);
    EXPECT_EQ(run(program, {"--version"}).out, kRunning);
    EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{program.filename().string()});
  }
}

// An installation of an older version updates from exactly the files that
// scripts/release wrote for this build (the driver serves them).
TEST_F(WineUpdate, AnOlderInstallationTakesTheReleaseOfThisBuild) {
  const fs::path released = env("UPDATE_TEST_RELEASE");
  if (released.empty()) GTEST_SKIP() << "no release was made (no Linux build beside this one)";
  const fs::path program = installed_program();
  const test::ScopedEnv older("CORVANTI_TEST_UPDATE_CURRENT_VERSION", "1.1.3");
  const TestEnv e(origin() + "/updater/{{target}}-{{arch}}/{{current_version}}");
  const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "install", "--program", platform::path_text(program)});
  ASSERT_EQ(cli.exit_code, 0) << cli.out << cli.err;
  EXPECT_EQ(split_lines(cli.out).front(),
            "Corvanti Installer " + released.filename().string() + " is available (running 1.1.3).");
  EXPECT_EQ(read_file(program), read_file(released / kSignedFile));
  EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{program.filename().string()});
  // The released programs are stripped and Authenticode-signed; they still run.
  const Ran version = run(released / "corvanti-cli-windows-x86_64.exe", {"--version"});
  EXPECT_EQ(version.out, "Corvanti Installer " + released.filename().string() + "\n") << version.err;
}

}  // namespace
}  // namespace corvanti::update
