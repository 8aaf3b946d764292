// scripts/release against this build: the Linux programs and the Debian
// package come from this build folder, the Windows programs are stand-ins (the
// Linux tests run before any Windows build exists). The script runs in a small
// git repository of the test's own holding it and installer/app.json, with a
// minisign key pair made for the test. An older installation then updates
// from exactly the files the release wrote, served by the loopback server.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "loopback_server.hpp"
#include "support.hpp"
#include "update/updater.hpp"

extern char** environ;

namespace corvanti::update {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::write_file;

const std::string kVersion = "1.1.4";  // installer/app.json's
const std::string kLinuxProgram = "corvanti-installer-linux-x86_64";
const std::string kWindowsProgram = "corvanti-installer-windows-x86_64.exe";
const std::vector<std::string> kFiles = {kLinuxProgram, "corvanti-cli-linux-x86_64",
                                         "corvanti-installer_" + kVersion + "_amd64.deb", kWindowsProgram,
                                         "corvanti-cli-windows-x86_64.exe"};

using test::b64;
using test::Ran;
using test::run;
using test::tool;
using test::unb64;

std::string sha256_hex(const std::string& bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// Everything the suite shares: key pairs, the stand-in Windows build, the
// loopback server.
struct World {
  test::TempDir dir;
  fs::path builds = dir / "builds", www = dir / "www", certs = dir / "certs";
  fs::path pub = dir / "release.pub", sec = dir / "release.sec", other_pub = dir / "other.pub";
  test::LoopbackServer server;

  World() {
    for (const auto& [p, s] : {std::pair{pub, sec}, std::pair{other_pub, dir / "other.sec"}}) {
      tool("minisign", {"-G", "-W", "-p", p.string(), "-s", s.string()});
    }
    // The Linux build is this one; the Windows programs only need to be
    // Windows programs to the script, which copies, hashes and signs them.
    fs::create_directories(builds / "windows-mingw/bin");
    fs::create_directory_symlink(LINUX_BUILD_DIR, builds / "linux");
    write_file(builds / "windows-mingw/bin/corvanti-installer.exe", "MZ stand-in for the Windows program\n");
    write_file(builds / "windows-mingw/bin/corvanti-cli.exe", "MZ stand-in for the Windows terminal program\n");

    fs::create_directories(www);
    fs::create_directories(certs);
    const std::string ca = (certs / "ca").string(), server_base = (certs / "server").string();
    tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=Corvanti Release Test CA", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    write_file(server_base + ".ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    tool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     server_base + ".key", "-out", server_base + ".csr", "-subj", "/CN=server"});
    tool("openssl", {"x509", "-req", "-in", server_base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                     "-CAcreateserial", "-out", server_base + ".pem", "-days", "2", "-extfile", server_base + ".ext"});
    // The server also listens with a certificate for another host; this
    // suite does not use that port.
    fs::copy_file(server_base + ".key", certs / "wrong.key");
    fs::copy_file(server_base + ".pem", certs / "wrong.pem");
    server.start(www, certs);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server.port); }
};

World* world = nullptr;

class Release : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    world = new World();
  }
  static void TearDownTestSuite() { delete world, world = nullptr; }

  // A git repository holding the script and app.json (changed by `edit`),
  // committed, so that its working tree is clean.
  fs::path repository(const std::function<void(nlohmann::json&)>& edit = {}) {
    const fs::path repo = dir_ / "repo";
    fs::create_directories(repo / "scripts");
    fs::create_directories(repo / "installer");
    fs::copy_file(RELEASE_SCRIPT, repo / "scripts/release");
    auto app = nlohmann::json::parse(read_file(APP_JSON));
    if (edit) edit(app);
    write_file(repo / "installer/app.json", app.dump(2) + "\n");
    const std::string r = repo.string();
    tool("git", {"-C", r, "-c", "init.defaultBranch=main", "init", "-q"});
    tool("git", {"-C", r, "add", "scripts/release", "installer/app.json"});
    tool("git", {"-C", r, "-c", "user.name=Release Test", "-c", "user.email=release-test@corvanti.invalid", "-c",
                 "commit.gpgsign=false", "commit", "-q", "-m", "Release fixture"});
    return repo;
  }

  // scripts/release with the test's key pair, its own temporary folder and
  // this build; `args` come after those.
  Ran release(const fs::path& repo, const std::string& version, const std::vector<std::string>& args) {
    std::vector<std::string> all{(repo / "scripts/release").string(),
                                 version,
                                 "--key",
                                 world->sec.string(),
                                 "--pub",
                                 world->pub.string(),
                                 "--build-dir",
                                 world->builds.string()};
    all.insert(all.end(), args.begin(), args.end());
    fs::create_directories(tmp_);
    const test::ScopedEnv tmpdir("TMPDIR", tmp_.string());
    return run(*platform::find_program("bash"), all);
  }

  // Where the secret key could show: the key file's text, its Base64 line and
  // the secret half of the Ed25519 key itself.
  static std::vector<std::string> secret_forms() {
    const std::string text = read_file(world->sec);
    const std::string line = split_lines(text).at(1);
    // sig, kdf and checksum algorithms, salt, ops and mem limits, key id, then the key.
    const std::string seed = unb64(line).substr(2 + 2 + 2 + 32 + 8 + 8 + 8, 32);
    EXPECT_EQ(seed.size(), 32u);
    return {text, line, seed};
  }

  static std::string trusted_comment(const fs::path& file) {
    return tool("minisign", {"-V", "-H", "-p", world->pub.string(), "-m", file.string(), "-Q"});
  }

  test::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
};

TEST_F(Release, WritesEverySignedFileAndTheDescriptionsAndLeavesNoSecret) {
  const fs::path repo = repository();
  const fs::path out = dir_ / "dist";
  // Older releases and a folder that is not one do not stand in its way.
  for (const char* old : {"1.1.4-rc.2", "1.1.3", "0.9.10", "drafts"}) fs::create_directories(out / old);
  const std::string notes = "Faster checks.\n\"Quoted\", tab\there, ünïcode.";
  const std::time_t before = std::time(nullptr);
  const Ran r =
      release(repo, kVersion, {"--out", out.string(), "--base-url", world->origin() + "/download/", "--notes", notes});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path folder = out / kVersion;

  std::set<std::string> expected = {"linux-x86_64.json", "windows-x86_64.json"};
  for (const auto& f : kFiles) expected.insert({f, f + ".sha256", f + ".minisig"});
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"0.9.10", "1.1.3", "1.1.4-rc.2", "drafts", kVersion}));
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the temporary folder is left behind";

  EXPECT_EQ(read_file(folder / kLinuxProgram), read_file(fs::path(LINUX_BUILD_DIR) / "bin/corvanti-installer"));
  EXPECT_EQ(read_file(folder / "corvanti-cli-linux-x86_64"), read_file(fs::path(LINUX_BUILD_DIR) / "bin/corvanti-cli"));
  EXPECT_EQ(read_file(folder / kWindowsProgram), read_file(world->builds / "windows-mingw/bin/corvanti-installer.exe"));
  const std::string deb = (folder / kFiles[2]).string();
  EXPECT_EQ(tool("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture"}),
            "Package: corvanti-installer\nVersion: " + kVersion + "\nArchitecture: amd64\n");
  EXPECT_NE(tool("dpkg-deb", {"-c", deb}).find("./usr/bin/corvanti-installer"), std::string::npos);

  // Each file's sum and signature; one timestamp for the whole release.
  std::set<std::string> stamps;
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f);
    EXPECT_EQ(read_file(folder / (f + ".sha256")), sha256_hex(read_file(folder / f)) + "  " + f + "\n");
    const std::string comment = trusted_comment(folder / f);
    std::smatch m;
    const std::regex form("timestamp:([0-9]+)\tfile:([^\t]+)\tversion:([^\t]+)\n");
    ASSERT_TRUE(std::regex_match(comment, m, form)) << comment;
    EXPECT_EQ(m[2], f);
    EXPECT_EQ(m[3], kVersion);
    stamps.insert(m[1]);
  }
  ASSERT_EQ(stamps.size(), 1u);
  const std::time_t stamp = std::stoll(*stamps.begin());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, std::time(nullptr));

  // The descriptions the endpoint answers.
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&stamp));
  for (const auto& [file, program] :
       {std::pair{"linux-x86_64.json", kLinuxProgram}, std::pair{"windows-x86_64.json", kWindowsProgram}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(nlohmann::json::parse(read_file(folder / file)),
              (nlohmann::json{{"version", kVersion},
                              {"notes", notes},
                              {"pub_date", date},
                              {"url", world->origin() + "/download/" + kVersion + "/" + program},
                              {"signature", read_file(folder / (program + ".minisig"))}}));
  }

  // The secret key is nowhere: not in what the script printed, not in any file.
  for (const auto& secret : secret_forms()) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) {
        EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
      }
    }
  }

  // An older installation takes exactly these files as its update: the
  // description at the endpoint's path, the program at the description's url.
  fs::create_directories(world->www / "updater/linux-x86_64");
  fs::create_symlink(folder / "linux-x86_64.json", world->www / "updater/linux-x86_64/1.1.3");
  fs::create_directory_symlink(out, world->www / "download");
  const Updater updater({.endpoint = world->origin() + "/updater/{{target}}-{{arch}}/{{current_version}}",
                         .public_key = b64(read_file(world->pub)),
                         .extra_ca_file = (world->certs / "ca.pem").string(),
                         .current_version = "1.1.3",
                         .target = "linux",
                         .arch = "x86_64"});
  const auto found = updater.check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->version, kVersion);
  EXPECT_EQ((*found)->notes, notes);
  EXPECT_EQ((*found)->date, date);
  const auto package = updater.download(**found, {});
  ASSERT_TRUE(package) << package.error();
  const fs::path installed = dir_ / "app/corvanti-installer";
  fs::create_directories(installed.parent_path());
  write_file(installed, "Corvanti Installer 1.1.3\n");
  fs::permissions(installed, fs::perms(0750));
  const auto done = updater.install(*package, installed);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(installed), read_file(folder / kLinuxProgram));

  // The Windows description and program pass the same checks on their platform.
  fs::create_directories(world->www / "updater/windows-x86_64");
  fs::create_symlink(folder / "windows-x86_64.json", world->www / "updater/windows-x86_64/1.1.3");
  Settings windows = updater.settings();
  windows.target = "windows";
  const Updater windows_updater(windows);
  const auto windows_found = windows_updater.check();
  ASSERT_TRUE(windows_found && *windows_found) << (windows_found ? "no update" : windows_found.error());
  const auto windows_package = windows_updater.download(**windows_found, {});
  ASSERT_TRUE(windows_package) << windows_package.error();
  EXPECT_EQ(*windows_package, read_file(folder / kWindowsProgram));

  EXPECT_EQ(
      split_lines(read_file(world->www / "requests.log")),
      (std::vector<std::string>{"/updater/linux-x86_64/1.1.3", "/download/" + kVersion + "/" + kLinuxProgram,
                                "/updater/windows-x86_64/1.1.3", "/download/" + kVersion + "/" + kWindowsProgram}));
}

// Every refusal: a clear text, exit status 1, nothing in the output folder
// beside what was there, no temporary folder left.
TEST_F(Release, RefusesAndLeavesNothing) {
  struct Case {
    std::string name;
    std::string version = kVersion;
    std::vector<std::string> args = {};
    std::vector<std::string> present = {};             // release folders already in the output folder
    std::function<void(nlohmann::json&)> app = {};     // a change to app.json, committed
    std::function<void(const fs::path&)> before = {};  // a change to the repository, not committed
    bool package_signature_fails = false;              // minisign refuses the .deb's signature
    std::string error;                                 // found in standard error
  };
  // minisign as found, except that it refuses every signature of the package,
  // once the whole release is written.
  const fs::path fake_bin = dir_ / "fake-bin";
  fs::create_directories(fake_bin);
  write_file(fake_bin / "minisign",
             "#!/bin/sh\ncase \" $* \" in *' -V '*.deb' '*) echo 'Signature verification failed' >&2; exit 1;; esac\n"
             "exec " +
                 platform::find_program("minisign")->string() + " \"$@\"\n");
  fs::permissions(fake_bin / "minisign", fs::perms(0755));

  const Case cases[] = {
      {.name = "another version than app.json's",
       .version = "1.2.0",
       .error = "the version to release, 1.2.0, is not installer/app.json's version, 1.1.4"},
      {.name = "not a version", .version = "1.1", .error = "'1.1' is not a version"},
      {.name = "the same version", .present = {"1.1.4"}, .error = "1.1.4 is not newer than 1.1.4, the newest release"},
      {.name = "older than a release (by number, not by text)",
       .present = {"1.1.3", "1.1.10"},
       .error = "1.1.4 is not newer than 1.1.10, the newest release"},
      {.name = "older than a pre-release", .present = {"1.1.5-alpha.1"}, .error = "not newer than 1.1.5-alpha.1"},
      {.name = "a change not committed",
       .before = [](const fs::path& repo) { write_file(repo / "notes.txt", "draft\n"); },
       .error = "the working tree has changes that are not committed"},
      {.name = "a key that is not the public key's",
       .args = {"--pub", world->other_pub.string()},
       .error = "the secret key does not sign for the public key"},
      {.name = "a base URL the updater would not fetch",
       .args = {"--base-url", "http://releases.corvanti.com/download"},
       .error = "the base URL must start with https://"},
      {.name = "a build of another version",
       .version = "1.1.5",
       .app = [](nlohmann::json& app) { app["version"] = "1.1.5"; },
       .error = "bin/corvanti-cli reports 'Corvanti Installer 1.1.4', not 'Corvanti Installer 1.1.5'"},
      {.name = "a build with other update settings",
       .app = [](nlohmann::json& app) { app["updater"]["publicKey"] = b64(read_file(world->pub)); },
       .error = "was not built with installer/app.json's update endpoint and public key"},
      {.name = "a signature that does not verify, found last",
       .package_signature_fails = true,
       .error = "corvanti-installer_1.1.4_amd64.deb: its signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path repo = repository(c.app);
    if (c.before) c.before(repo);
    const fs::path out = dir_ / "dist";
    for (const auto& p : c.present) fs::create_directories(out / p);
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::optional<test::ScopedEnv> path;
    if (c.package_signature_fails) path.emplace("PATH", fake_bin.string() + ":" + std::getenv("PATH"));
    const Ran r = release(repo, c.version, args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    std::set<std::string> left = fs::exists(out) ? names_in(out) : std::set<std::string>{};
    EXPECT_EQ(left, std::set<std::string>(c.present.begin(), c.present.end()));
    EXPECT_TRUE(!fs::exists(tmp_) || fs::is_empty(tmp_)) << "the temporary folder is left behind";
    fs::remove_all(repo);
    fs::remove_all(out);
  }
}

}  // namespace
}  // namespace corvanti::update
