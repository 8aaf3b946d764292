// Self-update against a loopback HTTPS server (server.mjs) with a
// certificate authority, server certificates and minisign key pairs made by
// openssl and minisign when the tests run. The programs under test:
// corvanti-cli-update-test (corvanti-cli with the test's settings, see
// env_settings.cpp) and the probe, a stand-in for the installer program that
// updates itself and starts again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "core/text.hpp"
#include "loopback_server.hpp"
#include "support.hpp"
#include "update/update_texts.hpp"
#include "update/updater.hpp"

extern char** environ;

namespace corvanti::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string kRunning = "Corvanti Installer 1.1.4\n";
const std::string kNewer = "Corvanti Installer 1.2.0\n";

using test::b64;
using test::Ran;
using test::run;
using test::tool;
using test::unb64;

// The trusted comment a release is signed with: minisign's fields and the
// version.
std::string vouching(const std::string& version, const std::string& file = "corvanti-installer-linux-x86_64") {
  return "timestamp:1797449227\tfile:" + file + "\tversion:" + version;
}

// Everything the suite shares: made once, removed at the end.
struct World {
  test::TempDir dir;
  fs::path root, certs;
  std::string vendor_key;  // Base64 of vendor.pub, as the settings hold it
  test::LoopbackServer server;

  World() : root(dir / "www"), certs(dir / "certs") {
    fs::create_directories(root);
    fs::create_directories(certs);
    const std::string ca = (certs / "ca").string();
    tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=Corvanti Update Test CA", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    for (const auto& [name, names] :
         {std::pair{"server", "IP:127.0.0.1,DNS:localhost"}, std::pair{"wrong", "DNS:updates.other.invalid"}}) {
      const std::string base = (certs / name).string();
      write_file(base + ".ext", std::string("subjectAltName=") + names + "\n");
      tool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       base + ".key", "-out", base + ".csr", "-subj", "/CN=" + std::string(name)});
      tool("openssl", {"x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                       "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext"});
    }
    for (const char* key : {"vendor", "other"}) {
      tool("minisign", {"-G", "-W", "-p", (dir / (std::string(key) + ".pub")).string(), "-s",
                        (dir / (std::string(key) + ".sec")).string()});
    }
    vendor_key = b64(read_file(dir / "vendor.pub"));
    server.start(root, certs);
  }

  std::string sign(const fs::path& file, const std::string& key, const std::string& comment = vouching("1.2.0"),
                   bool legacy = false) {
    std::vector<std::string> args{"-S",          "-s", (dir / (key + ".sec")).string(), "-m",
                                  file.string(), "-x", file.string() + ".minisig",      "-t",
                                  comment};
    if (legacy) args.push_back("-l");
    tool("minisign", args);
    return read_file(file.string() + ".minisig");
  }

  std::size_t requests() const {
    return fs::exists(root / "requests.log") ? split_lines(read_file(root / "requests.log")).size() : 0;
  }
};

World* world = nullptr;

class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(sodium_init() >= 0, true);
    world = new World();
  }
  static void TearDownTestSuite() { delete world, world = nullptr; }

  // A release served under /CASE: its description at the endpoint's path and
  // its package at /CASE/package. Answers the endpoint template.
  struct Published {
    std::string endpoint;
    fs::path package;
    std::string package_url;
  };
  Published publish(const std::string& name, const std::string& package_bytes) {
    const fs::path base = world->root / name;
    fs::create_directories(base / "updater/linux-x86_64");
    const fs::path package = base / "package";
    write_file(package, package_bytes);
    return {"https://127.0.0.1:" + std::to_string(world->server.port) + "/" + name +
                "/updater/{{target}}-{{arch}}/{{current_version}}",
            package, "https://127.0.0.1:" + std::to_string(world->server.port) + "/" + name + "/package"};
  }
  static void describe(const Published& p, const nlohmann::json& description) {
    write_file(p.package.parent_path() / "updater/linux-x86_64/1.1.4", description.dump());
  }
  static nlohmann::json release(const Published& p, const std::string& signature,
                                const std::string& version = "1.2.0") {
    return {{"version", version},
            {"notes", "Faster checks."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"url", p.package_url},
            {"signature", signature}};
  }
  static Settings settings(const std::string& endpoint) {
    Settings s;
    s.endpoint = endpoint;
    s.public_key = world->vendor_key;
    s.extra_ca_file = (world->certs / "ca.pem").string();
    s.current_version = "1.1.4";
    s.target = "linux";
    s.arch = "x86_64";
    return s;
  }

  // Transfer limits for the test programs: the ends of their variables'
  // names (STALL_SECONDS, MIN_RATE, RATE_WINDOW_SECONDS, MAX_SECONDS) and
  // their values; the others keep the shipped values.
  using Limits = std::vector<std::pair<std::string, std::string>>;

  // The test's settings for the test programs (env_settings.cpp).
  struct TestEnv {
    test::ScopedEnv endpoint, key, ca;
    std::list<test::ScopedEnv> limits;
    TestEnv(const std::string& e, const std::string& k = world->vendor_key,
            const std::string& c = (world->certs / "ca.pem").string(), const Limits& l = {})
        : endpoint("CORVANTI_TEST_UPDATE_ENDPOINT", e),
          key("CORVANTI_TEST_UPDATE_PUBLIC_KEY", k),
          ca("CORVANTI_TEST_UPDATE_CA_FILE", c) {
      for (const auto& [name, value] : l) limits.emplace_back("CORVANTI_TEST_UPDATE_" + name, value);
    }
  };

  // The running installer: a copy of the probe at its old version, with
  // permission bits of its own.
  fs::path installed_program() {
    const fs::path folder = dir_ / "app";
    fs::create_directories(folder);
    const fs::path program = folder / "corvanti-installer";
    fs::copy_file(PROBE_OLD_PATH, program);
    fs::permissions(program, fs::perms(0750));
    return program;
  }

  test::TempDir dir_;
};

TEST_F(Loopback, NoUpdateWhenTheServerSaysSoOrTheReleaseIsNotNewer) {
  const auto none = publish("none", "");
  write_file(none.package.parent_path() / "updater/linux-x86_64/1.1.4.options.json", R"({"status": 204})");
  write_file(none.package.parent_path() / "updater/linux-x86_64/1.1.4", "");
  auto found = Updater(settings(none.endpoint)).check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);

  const auto same = publish("same", "x");
  const std::string sig = world->sign(same.package, "vendor");
  for (const char* version : {"1.1.4", "v1.1.4+build.7", "1.1.3", "1.1.4-rc.1", "0.9.99"}) {
    describe(same, release(same, sig, version));
    found = Updater(settings(same.endpoint)).check();
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
  // The terminal front end says so with its own status.
  const TestEnv env(none.endpoint);
  const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "check"});
  EXPECT_EQ(cli.exit_code, 5) << cli.err;
  EXPECT_EQ(cli.out, "Corvanti Installer 1.1.4 is up to date.\n");
}

TEST_F(Loopback, ANewerReleaseIsOfferedWithItsDescription) {
  const auto p = publish("newer", "new program");
  describe(p, release(p, world->sign(p.package, "vendor"), "1.1.5-beta.1"));
  const auto found = Updater(settings(p.endpoint)).check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->version, "1.1.5-beta.1");
  EXPECT_EQ((*found)->notes, "Faster checks.");
  EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(split_lines(read_file(world->root / "requests.log")).back(), "/newer/updater/linux-x86_64/1.1.4");

  const TestEnv env(p.endpoint);
  const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "check"});
  EXPECT_EQ(cli.exit_code, 0) << cli.err;
  EXPECT_EQ(cli.out,
            "Corvanti Installer 1.1.5-beta.1 is available (running 1.1.4).\n"
            "Published: 2026-12-01T10:00:00Z\nNotes: Faster checks.\n");
}

TEST_F(Loopback, TheDownloadReportsStartedEachPartAndFinishedOnceVerified) {
  std::string package(100000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  const auto p = publish("events", package);
  describe(p, release(p, world->sign(p.package, "vendor")));
  const Updater updater(settings(p.endpoint));
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  std::vector<Event> events;
  const auto got = updater.download(**found, [&](const Event& e) { events.push_back(e); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, package);
  ASSERT_GE(events.size(), 4u);  // sent in parts of 16 KiB
  EXPECT_EQ(events.front().kind, Event::Kind::Started);
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, Event::Kind::Finished);
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Event::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, package.size());
}

// The rate floor is an average over its window: a download slower than the
// window is long but above the floor, never silent for the stall limit,
// completes.
TEST_F(Loopback, ASlowButSteadyDownloadOutlastsTheRateWindow) {
  const std::string package(300, 'p');
  const auto p = publish("steady", package);
  write_file(p.package.string() + ".options.json", R"({"trickle": 10})");  // about 100 bytes/s
  describe(p, release(p, world->sign(p.package, "vendor")));
  Settings s = settings(p.endpoint);
  s.min_bytes_per_second = 10;
  s.rate_window_seconds = 1;
  s.stall_seconds = 1;
  const Updater updater(s);
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  const auto got = updater.download(**found, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, package);
}

TEST_F(Loopback, TheInstalledProgramIsTheNewVersionAndRelaunchRunsIt) {
  const fs::path program = installed_program();
  const auto p = publish("install", read_file(PROBE_NEW_PATH));
  describe(p, release(p, world->sign(p.package, "vendor")));
  EXPECT_EQ(run(program, {"--version"}).out, kRunning);

  const TestEnv env(p.endpoint);
  const fs::path marker = dir_ / "relaunched";
  const Ran updated = run(program, {"update", "--version-to", marker.string()});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  // The program started again, on its own, was the new one.
  for (int i = 0; i < 1200 && (!fs::exists(marker) || fs::file_size(marker) < kNewer.size()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(marker), kNewer);
  EXPECT_EQ(run(program, {"--version"}).out, kNewer);
  EXPECT_EQ(read_file(program), read_file(PROBE_NEW_PATH));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  // Replaced by rename: nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Loopback, TheTerminalFrontEndInstallsOverTheProgramItIsGiven) {
  const fs::path program = installed_program();
  const std::string package = read_file(PROBE_NEW_PATH);
  const auto p = publish("cli", package);
  describe(p, release(p, world->sign(p.package, "vendor")));
  const TestEnv env(p.endpoint);
  const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "install", "--program", program.string()});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const auto out = split_lines(cli.out);
  ASSERT_GE(out.size(), 6u) << cli.out;
  EXPECT_EQ(out[0], "Corvanti Installer 1.2.0 is available (running 1.1.4).");
  EXPECT_EQ(out[3], "Downloading Corvanti Installer 1.2.0...");
  EXPECT_EQ(out[out.size() - 3],
            "Download complete: " + std::to_string(package.size()) + " bytes, signature verified.");
  EXPECT_EQ(out[out.size() - 2], "Installing over " + program.string() + "...");
  EXPECT_EQ(out.back(), "Installed Corvanti Installer 1.2.0 as " + program.string() + ".");
  EXPECT_EQ(run(program, {"--version"}).out, kNewer);
}

// Every way an update can be wrong: the call fails with the text the page's
// banner shows, and the old program stays as it was and runs.
TEST_F(Loopback, RefusedUpdatesLeaveTheProgramAsItWas) {
  namespace m = msg::update;
  const std::string good_package = read_file(PROBE_NEW_PATH);
  struct Case {
    std::string name;
    // Makes the release: answers the settings' endpoint (the published one unless changed).
    std::function<std::string(Loopback&, const Published&)> make;
    std::string error;        // the start of the error text
    std::string detail = "";  // also in it
    Limits limits = {};
  };
  const auto signed_release = [](const Published& p, std::function<std::string(std::string)> change_sig = {},
                                 std::string key = "vendor") {
    std::string sig = world->sign(p.package, key);
    if (change_sig) sig = change_sig(sig);
    describe(p, release(p, sig));
    return p.endpoint;
  };
  // The signature line's bytes: algorithm (2), key id (8), signature (64).
  const auto change_sig_line = [](const std::string& sig, std::function<void(std::string&)> change) {
    auto l = split_lines(sig);
    std::string bytes = unb64(l[1]);
    change(bytes);
    l[1] = b64(bytes);
    return join_lines(l) + "\n";
  };
  const std::string vendor_id = [&] {
    const Published probe = publish("key-id", "x");
    return unb64(split_lines(world->sign(probe.package, "vendor"))[1]).substr(2, 8);
  }();

  const Case cases[] = {
      {"tampered package",
       [&](Loopback&, const Published& p) {
         std::string e = signed_release(p);
         std::string bytes = read_file(p.package);
         bytes[bytes.size() / 2] ^= 1;
         write_file(p.package, bytes);
         return e;
       },
       std::string(m::kTampered)},
      {"signed by another key", [&](Loopback&, const Published& p) { return signed_release(p, {}, "other"); },
       "The update package is signed with the key "},
      {"another key's signature under the vendor's key id",
       [&](Loopback&, const Published& p) {
         return signed_release(
             p,
             [&](std::string sig) { return change_sig_line(sig, [&](std::string& b) { b.replace(2, 8, vendor_id); }); },
             "other");
       },
       std::string(m::kTampered)},
      {"vendor's signature with a wrong key id",
       [&](Loopback&, const Published& p) {
         return signed_release(
             p, [&](std::string sig) { return change_sig_line(sig, [](std::string& b) { b[2] ^= 0x55; }); });
       },
       "The update package is signed with the key "},
      {"broken trusted comment signature",
       [&](Loopback&, const Published& p) {
         return signed_release(p, [](std::string sig) {
           auto l = split_lines(sig);
           l[2] = "trusted comment: " + vouching("1.2.0", "other-program");
           return join_lines(l) + "\n";
         });
       },
       std::string(m::kBadTrustedComment)},
      {"legacy Ed signature",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, world->sign(p.package, "vendor", "legacy", true)));
         return p.endpoint;
       },
       std::string(m::kLegacySignature)},
      {"signature that is not a minisig file",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, "untrusted comment: x\nRWQ=\n"));
         return p.endpoint;
       },
       "The update package's signature is malformed ("},
      {"signature with empty lines",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, "untrusted comment: x\n\ntrusted comment: t\n\n"));
         return p.endpoint;
       },
       "The update package's signature is malformed ("},
      {"http:// endpoint",
       [&](Loopback&, const Published& p) {
         signed_release(p);
         return "http://127.0.0.1:" + std::to_string(world->server.port) +
                "/http/updater/{{target}}-{{arch}}/{{current_version}}";
       },
       "The update address 'http://127.0.0.1:"},
      {"http:// package",
       [&](Loopback&, const Published& p) {
         auto r = release(p, world->sign(p.package, "vendor"));
         r["url"] = "http://127.0.0.1:" + std::to_string(world->server.port) + "/package";
         describe(p, r);
         return p.endpoint;
       },
       "The update package address 'http://127.0.0.1:"},
      {"certificate for another host",
       [&](Loopback&, const Published& p) {
         signed_release(p);
         std::string e = p.endpoint;
         const std::string from = ":" + std::to_string(world->server.port) + "/";
         return e.replace(e.find(from), from.size(), ":" + std::to_string(world->server.wrong_port) + "/");
       },
       "Could not reach the update server at 'https://127.0.0.1:"},
      {"download cut short",
       [&](Loopback&, const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"cut": 40000})");
         return signed_release(p);
       },
       "Could not download the update package from 'https://127.0.0.1:"},
      {"older release replayed as a newer one",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, world->sign(p.package, "vendor", vouching("1.0.0")), "9.9.9"));
         return p.endpoint;
       },
       fill(m::kSignedVersionMismatch, {{"signed", "1.0.0"}, {"announced", "9.9.9"}})},
      {"the other platform's release",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, world->sign(p.package, "vendor",
                                            vouching("1.2.0", "corvanti-installer-windows-x86_64.exe"))));
         return p.endpoint;
       },
       fill(m::kSignedFileMismatch,
            {{"signed", "corvanti-installer-windows-x86_64.exe"}, {"expected", "corvanti-installer-linux-x86_64"}})},
      {"signature without a version",
       [&](Loopback&, const Published& p) {
         describe(p, release(p, world->sign(p.package, "vendor",
                                            "timestamp:1797449227\tfile:corvanti-installer-linux-x86_64")));
         return p.endpoint;
       },
       std::string(m::kNoSignedVersion)},
      // Each transfer limit, small, with the others at their shipped values.
      {"download stalls",
       [&](Loopback&, const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"stall": 1000})");
         return signed_release(p);
       },
       "Could not download the update package from 'https://127.0.0.1:",
       fill(m::kStalled, {{"seconds", "1"}}),
       {{"STALL_SECONDS", "1"}}},
      {"download trickles below the rate floor",
       [&](Loopback&, const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"trickle": 100})");
         return signed_release(p);
       },
       "Could not download the update package from 'https://127.0.0.1:",
       fill(m::kTooSlow, {{"rate", "1 KiB/s"}, {"seconds", "2"}}),
       // The time limit only ends a floor that never acts, with another text.
       {{"MIN_RATE", "1024"}, {"RATE_WINDOW_SECONDS", "2"}, {"MAX_SECONDS", "30"}}},
      {"download runs past the time limit",
       [&](Loopback&, const Published& p) {
         write_file(p.package.string() + ".options.json", R"({"trickle": 10})");
         return signed_release(p);
       },
       "Could not download the update package from 'https://127.0.0.1:",
       fill(m::kTooLong, {{"limit", "2 s"}}),
       {{"MAX_SECONDS", "2"}}},
      {"description that is not JSON",
       [&](Loopback&, const Published& p) {
         write_file(p.package.parent_path() / "updater/linux-x86_64/1.1.4", "{\"version\": ");
         return p.endpoint;
       },
       "The release description at 'https://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
    const Published p = publish(name, good_package);
    const std::string endpoint = c.make(*this, p);
    const fs::path program = installed_program();
    const std::string before = read_file(program);
    const TestEnv env(endpoint, world->vendor_key, (world->certs / "ca.pem").string(), c.limits);
    const Ran cli = run(CLI_UPDATE_TEST_PATH, {"update", "install", "--program", program.string()});
    EXPECT_EQ(cli.exit_code, 1) << cli.out;
    EXPECT_TRUE(cli.err.starts_with("ERROR: " + c.error)) << cli.err;
    EXPECT_NE(cli.err.find(c.detail), std::string::npos) << cli.err;
    EXPECT_EQ(read_file(program), before);
    EXPECT_EQ(run(program, {"--version"}).out, kRunning);
    EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(program.parent_path());
  }
}

// The shipped program takes its update settings from the build alone: the
// test's settings, a CA bundle or a certificate file named in the
// environment change nothing, and the loopback server is never asked.
TEST_F(Loopback, TheShippedSettingsIgnoreTheEnvironment) {
  const auto p = publish("shipped", "x");
  describe(p, release(p, world->sign(p.package, "vendor")));
  const TestEnv env(p.endpoint);
  const std::string ca = (world->certs / "ca.pem").string();
  const test::ScopedEnv cert_file("SSL_CERT_FILE", ca), bundle("CURL_CA_BUNDLE", ca);
  const std::size_t before = world->requests();
  const Ran cli = run(CORVANTI_CLI_PATH, {"update", "check"});
  EXPECT_EQ(cli.err.find("127.0.0.1"), std::string::npos) << cli.err;
  EXPECT_EQ(world->requests(), before);
}

}  // namespace
}  // namespace corvanti::update
