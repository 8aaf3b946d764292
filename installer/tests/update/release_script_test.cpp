// scripts/release against this build: the Linux programs and the Debian
// package come from this build folder, the Windows programs are stand-ins (the
// Linux tests run before any Windows build exists): small MinGW programs with
// debug information that tell a version and update settings as
// corvanti-cli.exe does, run by the script under Wine in a prefix of the
// suite's own. The script runs in a small git repository of the test's own
// holding it and installer/app.json, with a minisign key pair and code-signing
// certificates made for the test. An older installation then updates from
// exactly the files the release wrote, served by the loopback server.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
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
// Each shipped program and the program in the build it is made from.
const std::vector<std::pair<std::string, std::string>> kPrograms = {
    {kLinuxProgram, "linux/bin/corvanti-installer"},
    {"corvanti-cli-linux-x86_64", "linux/bin/corvanti-cli"},
    {kWindowsProgram, "windows-mingw/bin/corvanti-installer.exe"},
    {"corvanti-cli-windows-x86_64.exe", "windows-mingw/bin/corvanti-cli.exe"}};
const std::vector<std::string> kWindowsFiles = {kWindowsProgram, "corvanti-cli-windows-x86_64.exe"};
const std::string kNotAuthenticodeSigned = "the Windows programs are not Authenticode-signed";

using test::b64;
using test::Ran;
using test::run;
using test::tool;
using test::unb64;

bool is_windows_program(const fs::path& file) { return read_file(file).starts_with("MZ"); }

// The names of a program's sections, by the binutils of its platform.
std::set<std::string> sections(const fs::path& file) {
  std::set<std::string> names;
  const bool pe = is_windows_program(file);
  const std::string listing =
      pe ? tool("x86_64-w64-mingw32-objdump", {"-h", file.string()}) : tool("readelf", {"-S", "-W", file.string()});
  const std::regex row(pe ? R"(^\s*[0-9]+\s+(\S+))" : R"(^\s*\[\s*[0-9]+\]\s+(\S+))");
  for (const auto& line : split_lines(listing)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) names.insert(m[1]);
  }
  return names;
}

bool has_debug_information(const fs::path& file) {
  for (const auto& name : sections(file)) {
    if (name.starts_with(".debug_") || name.starts_with(".zdebug_") || name == ".symtab") return true;
  }
  return false;
}

std::string build_id(const fs::path& file) {
  std::smatch m;
  const std::string notes = tool("readelf", {"-n", file.string()});
  return std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)")) ? m[1].str() : "";
}

// A program's debug link: the debug file's name and its CRC-32.
std::pair<std::string, std::uint32_t> debug_link(const fs::path& file, const fs::path& scratch) {
  const std::string objcopy = is_windows_program(file) ? "x86_64-w64-mingw32-objcopy" : "objcopy";
  const fs::path copy = scratch / "linked", section = scratch / "debuglink";
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  tool(objcopy, {"--dump-section", ".gnu_debuglink=" + section.string(), copy.string()});
  const std::string bytes = read_file(section);
  fs::remove(copy);
  fs::remove(section);
  const std::string name = bytes.c_str();
  if (bytes.size() < 4 || bytes.size() % 4 != 0) return {name, 0};
  std::uint32_t crc = 0;
  for (int i = 0; i < 4; ++i) crc |= std::uint32_t(static_cast<unsigned char>(bytes[bytes.size() - 4 + i])) << (8 * i);
  return {name, crc};
}

// CRC-32 as the debug link holds it (zlib's).
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Every file below a folder with its bytes (and every folder, empty text).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> all;
  if (!fs::exists(folder)) return all;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    all[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? read_file(e.path()) : "";
  }
  return all;
}

// A Windows stand-in: answers `--version` and `update settings` as
// corvanti-cli.exe does, and stores a public key as text (8-bit, and UTF-16
// when `wide_key` is given), as the programs do.
struct StandIn {
  std::string version = kVersion;
  std::string endpoint, key;
  std::string ca_file;
  std::string wide_key;
  bool tells_settings = true;
};

std::string c_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void build_stand_in(const StandIn& s, const fs::path& exe) {
  const nlohmann::json settings = {{"endpoint", s.endpoint}, {"publicKey", s.key},  {"caFile", s.ca_file},
                                   {"version", s.version},   {"target", "windows"}, {"arch", "x86_64"}};
  const fs::path source = exe.string() + ".c";
  write_file(
      source,
      "#include <fcntl.h>\n#include <io.h>\n#include <stdio.h>\n#include <string.h>\n#include <wchar.h>\n"
      "static const char version[] = " +
          c_literal("Corvanti Installer " + s.version + "\n") +
          ";\n"
          "static const char settings[] = " +
          c_literal(settings.dump() + "\n") +
          ";\n"
          "static const char key[] = " +
          c_literal(s.key) +
          ";\n"
          "static const wchar_t wide_key[] = L" +
          c_literal(s.wide_key) +
          ";\n"
          "int main(int argc, char** argv) {\n"
          "  _setmode(_fileno(stdout), _O_BINARY);\n"
          "  if (argc == 2 && !strcmp(argv[1], \"--version\")) return fputs(version, stdout) < 0;\n" +
          (s.tells_settings ? "  if (argc == 3 && !strcmp(argv[1], \"update\") && !strcmp(argv[2], \"settings\"))"
                              " return fputs(settings, stdout) < 0;\n"
                            : "") +
          "  if (argc == 2 && !strcmp(argv[1], \"--key\")) return fputs(key, stdout) < 0 || fputws(wide_key, stdout) < "
          "0;\n"
          "  return 2;\n}\n");
  tool("x86_64-w64-mingw32-gcc", {"-g", "-O1", "-o", exe.string(), source.string()});
  fs::remove(source);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// Everything the suite shares: key pairs, code-signing certificates, the
// stand-in Windows build, a Wine prefix, the loopback server.
struct World {
  test::TempDir dir;
  fs::path builds = dir / "builds", www = dir / "www", certs = dir / "certs", signing = dir / "signing";
  fs::path pub = dir / "release.pub", sec = dir / "release.sec", other_pub = dir / "other.pub";
  std::string app_key, app_endpoint;
  // The script runs the Windows stand-ins under Wine in this prefix, made by
  // the first run.
  test::ScopedEnv wine_prefix{"WINEPREFIX", (dir / "wine").string()};
  test::LoopbackServer server;

  World() {
    for (const auto& [p, s] : {std::pair{pub, sec}, std::pair{other_pub, dir / "other.sec"}}) {
      tool("minisign", {"-G", "-W", "-p", p.string(), "-s", s.string()});
    }
    const auto app = nlohmann::json::parse(read_file(APP_JSON));
    app_key = app["updater"]["publicKey"];
    app_endpoint = app["updater"]["endpoints"][0];
    // The Linux build is this one; the Windows programs are stand-ins built
    // with app.json's settings.
    fs::create_directories(builds / "windows-mingw/bin");
    fs::create_directory_symlink(LINUX_BUILD_DIR, builds / "linux");
    windows_build(builds, {});

    fs::create_directories(www);
    fs::create_directories(certs);
    const std::string ca = (certs / "ca").string(), server_base = (certs / "server").string();
    authority(ca, "Corvanti Release Test CA");
    write_file(server_base + ".ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    issue(ca, server_base, "server");
    // The server also listens with a certificate for another host; this
    // suite does not use that port.
    fs::copy_file(server_base + ".key", certs / "wrong.key");
    fs::copy_file(server_base + ".pem", certs / "wrong.pem");
    server.start(www, certs);

    // Code signing: a CA and its signer, whose key has a password; another
    // CA and its signer; a certificate of the first CA for servers only.
    fs::create_directories(signing);
    const std::string code_ca = (signing / "ca").string(), other_ca = (signing / "other-ca").string();
    authority(code_ca, "Corvanti Code Signing Test CA");
    authority(other_ca, "Another Code Signing Test CA");
    write_file(signing / "signer.ext", "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n");
    write_file(signing / "tls.ext", "extendedKeyUsage=serverAuth\n");
    issue(code_ca, (signing / "signer").string(), "Corvanti Release Test Signer", signing / "signer.ext");
    issue(other_ca, (signing / "stranger").string(), "Corvanti Release Test Signer", signing / "signer.ext");
    issue(code_ca, (signing / "tls").string(), "Corvanti Release Test Server", signing / "tls.ext");
    write_file(signing / "password", "release test password\n");
    write_file(signing / "wrong-password", "not the password\n");
    tool("openssl", {"pkey", "-in", (signing / "signer.key").string(), "-aes256", "-passout",
                     "file:" + (signing / "password").string(), "-out", (signing / "signer-locked.key").string()});
  }

  ~World() {
    // The prefix's server, which Wine keeps for a few seconds after the last program.
    if (fs::exists(dir / "wine")) run("/usr/lib/wine/wineserver", {"-k"});
  }

  static void authority(const std::string& base, const std::string& name) {
    tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + name, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  }
  // BASE.key and BASE.pem, issued by CA (BASE.ext, or `ext`, holds its extensions).
  static void issue(const std::string& ca, const std::string& base, const std::string& name, fs::path ext = {}) {
    if (ext.empty()) ext = base + ".ext";
    tool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    tool("openssl", {"x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                     "-out", base + ".pem", "-days", "2", "-extfile", ext.string()});
  }

  // BUILDS/windows-mingw/bin: both programs built as `s` says; the endpoint
  // and key default to app.json's.
  void windows_build(const fs::path& builds_dir, StandIn s) const {
    if (s.endpoint.empty()) s.endpoint = app_endpoint;
    if (s.key.empty()) s.key = app_key;
    const fs::path bin = builds_dir / "windows-mingw/bin";
    fs::create_directories(bin);
    build_stand_in(s, bin / "corvanti-cli.exe");
    fs::copy_file(bin / "corvanti-cli.exe", bin / "corvanti-installer.exe", fs::copy_options::overwrite_existing);
  }

  std::vector<std::string> authenticode(const std::string& cert = "signer", const std::string& key = "signer-locked",
                                        const std::string& ca = "ca") const {
    std::vector<std::string> args = {"--authenticode-cert", (signing / (cert + ".pem")).string(),
                                     "--authenticode-key",  (signing / (key + ".key")).string(),
                                     "--authenticode-ca",   (signing / (ca + ".pem")).string()};
    if (key == "signer-locked") args.insert(args.end(), {"--authenticode-pass", (signing / "password").string()});
    return args;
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
  Ran release(const fs::path& repo, const std::string& version, const std::vector<std::string>& args,
              const fs::path& builds = world->builds) {
    std::vector<std::string> all{(repo / "scripts/release").string(),
                                 version,
                                 "--key",
                                 world->sec.string(),
                                 "--pub",
                                 world->pub.string(),
                                 "--build-dir",
                                 builds.string()};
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

  // What a run left in its TMPDIR, but for the folder where Wine keeps the
  // server of the suite's prefix (the caller's, whose TMPDIR Wine keeps).
  std::set<std::string> left_in_tmp() const {
    std::set<std::string> left;
    if (!fs::exists(tmp_)) return left;
    for (const auto& name : names_in(tmp_)) {
      if (name.rfind("wine-", 0) != 0) left.insert(name);
    }
    return left;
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

  std::set<std::string> expected = {"linux-x86_64.json", "windows-x86_64.json", "debug"};
  for (const auto& f : kFiles) expected.insert({f, f + ".sha256", f + ".minisig"});
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"0.9.10", "1.1.3", "1.1.4-rc.2", "drafts", kVersion}));
  EXPECT_EQ(left_in_tmp(), std::set<std::string>{}) << "the temporary folder is left behind";
  // Without a code-signing certificate the last line says so.
  EXPECT_NE(split_lines(r.out).back().find(kNotAuthenticodeSigned), std::string::npos) << r.out;
  for (const auto& f : kWindowsFiles) {
    EXPECT_NE(run(*platform::find_program("osslsigncode"), {"verify", "-in", (folder / f).string()}).exit_code, 0) << f;
  }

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

// The programs ship stripped; their debug information stays in debug/,
// linked from each program (and, on Linux, the same build id), and the
// .deb's programs are stripped builds of the same programs.
TEST_F(Release, ShipsStrippedProgramsAndKeepsTheirDebugInformationApart) {
  const fs::path repo = repository();
  const fs::path out = dir_ / "dist";
  const Ran r = release(repo, kVersion, {"--out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path folder = out / kVersion;
  std::set<std::string> debug_files;
  for (const auto& [name, built] : kPrograms) {
    SCOPED_TRACE(name);
    const fs::path shipped = folder / name, debug = folder / "debug" / (name + ".debug");
    debug_files.insert(name + ".debug");
    ASSERT_TRUE(fs::exists(debug));
    EXPECT_TRUE(has_debug_information(world->builds / built)) << "the build has no debug information to keep";
    EXPECT_FALSE(has_debug_information(shipped));
    EXPECT_LT(fs::file_size(shipped), fs::file_size(world->builds / built));
    EXPECT_TRUE(sections(debug).contains(".debug_info"));
    EXPECT_EQ(debug_link(shipped, dir_.path()), std::pair(name + ".debug", crc32(read_file(debug))));
    if (!is_windows_program(shipped)) {
      EXPECT_FALSE(build_id(shipped).empty());
      EXPECT_EQ(build_id(shipped), build_id(world->builds / built));
      EXPECT_EQ(build_id(debug), build_id(shipped));
    }
  }
  EXPECT_EQ(names_in(folder / "debug"), debug_files);
  // Nothing users download names the debug information.
  for (const char* description : {"linux-x86_64.json", "windows-x86_64.json"}) {
    EXPECT_EQ(read_file(folder / description).find("debug"), std::string::npos) << description;
  }

  // A stripped program still runs, and a debugger finds its source lines
  // through the debug link when the debug file sits beside it.
  const Ran version = run(folder / "corvanti-cli-linux-x86_64", {"--version"});
  EXPECT_EQ(version.out, "Corvanti Installer " + kVersion + "\n") << version.err;
  if (const auto gdb = platform::find_program("gdb")) {
    const fs::path beside = dir_ / "beside";
    fs::create_directories(beside);
    fs::copy_file(folder / "corvanti-cli-linux-x86_64", beside / "corvanti-cli-linux-x86_64");
    fs::copy_file(folder / "debug/corvanti-cli-linux-x86_64.debug", beside / "corvanti-cli-linux-x86_64.debug");
    const Ran lines =
        run(*gdb, {"-batch", "-nx", "-ex", "info line main", (beside / "corvanti-cli-linux-x86_64").string()});
    EXPECT_NE(lines.out.find("starts at address"), std::string::npos) << lines.out << lines.err;
  }

  // The package's programs: stripped, the same builds.
  const fs::path unpacked = dir_ / "deb";
  tool("dpkg-deb", {"-x", (folder / kFiles[2]).string(), unpacked.string()});
  for (const auto& [packaged, shipped] : {std::pair{"corvanti-installer", kLinuxProgram},
                                          std::pair{"corvanti-cli", std::string("corvanti-cli-linux-x86_64")}}) {
    SCOPED_TRACE(packaged);
    EXPECT_FALSE(has_debug_information(unpacked / "usr/bin" / packaged));
    EXPECT_EQ(build_id(unpacked / "usr/bin" / packaged), build_id(folder / shipped));
  }
}

// With a code-signing certificate, the Windows programs are
// Authenticode-signed after stripping and before their sums and minisign
// signatures, which cover the signed bytes; the key and its password show
// nowhere.
TEST_F(Release, SignsTheWindowsProgramsWithAuthenticodeBeforeMinisign) {
  const fs::path repo = repository();
  const fs::path out = dir_ / "dist";
  const Ran r = release(repo, kVersion, [&] {
    auto args = world->authenticode();
    args.insert(args.end(), {"--out", out.string()});
    return args;
  }());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const fs::path folder = out / kVersion;
  EXPECT_EQ(split_lines(r.out).back().find(kNotAuthenticodeSigned), std::string::npos) << r.out;
  const auto osslsigncode = *platform::find_program("osslsigncode");
  for (const auto& f : kWindowsFiles) {
    SCOPED_TRACE(f);
    const std::string shipped = (folder / f).string();
    const Ran verified = run(osslsigncode, {"verify", "-in", shipped, "-CAfile", (world->signing / "ca.pem").string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Corvanti Release Test Signer"), std::string::npos) << verified.out;
    EXPECT_NE(
        run(osslsigncode, {"verify", "-in", shipped, "-CAfile", (world->signing / "other-ca.pem").string()}).exit_code,
        0);
    // The sum and the minisign signature are of the signed file.
    EXPECT_EQ(read_file(folder / (f + ".sha256")), sha256_hex(read_file(folder / f)) + "  " + f + "\n");
    EXPECT_NE(trusted_comment(folder / f).find("\tfile:" + f + "\t"), std::string::npos);
    // Signed after stripping: the signed file is stripped and keeps its debug link.
    EXPECT_FALSE(has_debug_information(folder / f));
    EXPECT_EQ(debug_link(folder / f, dir_.path()).second, crc32(read_file(folder / "debug" / (f + ".debug"))));
  }
  EXPECT_EQ(nlohmann::json::parse(read_file(folder / "windows-x86_64.json"))["signature"],
            read_file(folder / (kWindowsProgram + ".minisig")));

  for (const auto& secret : {read_file(world->signing / "signer.key"), read_file(world->signing / "signer-locked.key"),
                             std::string("release test password")}) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) {
        EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path();
      }
    }
  }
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
    std::function<void(StandIn&)> windows = {};        // a change to the Windows build
    std::string error;                                 // found in standard error
  };
  const auto signing = [](const std::string& file) { return (world->signing / file).string(); };
  const std::string other_key = b64(read_file(world->other_pub));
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
      {.name = "a Windows build with another key",
       .windows = [&](StandIn& s) { s.key = other_key; },
       .error = "corvanti-cli.exe was not built with installer/app.json's update endpoint and public key"},
      {.name = "a Windows build pointed at another server",
       .windows =
           [](StandIn& s) { s.endpoint = "https://127.0.0.1:8443/updater/{{target}}-{{arch}}/{{current_version}}"; },
       .error = "corvanti-cli.exe was not built with installer/app.json's update endpoint and public key"},
      {.name = "a Windows build trusting another certificate authority",
       .windows = [](StandIn& s) { s.ca_file = "C:\\tests\\ca.pem"; },
       .error = "corvanti-cli.exe was not built with installer/app.json's update endpoint and public key"},
      {.name = "a Windows build of another version",
       .windows = [](StandIn& s) { s.version = "1.1.3"; },
       .error = "corvanti-cli.exe reports 'Corvanti Installer 1.1.3', not 'Corvanti Installer 1.1.4'"},
      {.name = "a Windows program that tells no settings",
       .windows = [](StandIn& s) { s.tells_settings = false; },
       .error = "corvanti-cli.exe was not built with installer/app.json's update endpoint and public key"},
      {.name = "a Windows program holding another key as UTF-16",
       .windows = [&](StandIn& s) { s.wide_key = other_key; },
       .error = "corvanti-installer.exe was not built with installer/app.json's update endpoint and public key"},
      {.name = "a code-signing key that is not the certificate's",
       .args = world->authenticode("signer", "stranger"),
       .error = "osslsigncode could not sign with the code-signing certificate and key"},
      {.name = "a wrong password for the code-signing key",
       .args = {"--authenticode-cert", signing("signer.pem"), "--authenticode-key", signing("signer-locked.key"),
                "--authenticode-pass", signing("wrong-password"), "--authenticode-ca", signing("ca.pem")},
       .error = "osslsigncode could not sign with the code-signing certificate and key"},
      {.name = "a code-signing certificate from another CA",
       .args = world->authenticode("stranger", "stranger"),
       .error = "the code-signing certificate does not verify for code signing against the CA"},
      {.name = "a certificate that is not for code signing",
       .args = world->authenticode("tls", "tls"),
       .error = "the code-signing certificate does not verify for code signing against the CA"},
      {.name = "a timestamp server that does not answer",
       .args =
           [&] {
             auto args = world->authenticode();
             args.insert(args.end(), {"--authenticode-timestamp", "http://127.0.0.1:1"});
             return args;
           }(),
       .error = "osslsigncode could not sign with the code-signing certificate and key"},
      {.name = "a signature that does not verify, found last",
       .package_signature_fails = true,
       .error = "corvanti-installer_1.1.4_amd64.deb: its signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path repo = repository(c.app);
    if (c.before) c.before(repo);
    const fs::path out = dir_ / "dist";
    // Releases already there, each with a program in it.
    for (const auto& p : c.present) {
      fs::create_directories(out / p);
      write_file(out / p / kLinuxProgram, "Corvanti Installer " + p + "\n");
    }
    const auto before = snapshot(out);
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::optional<test::ScopedEnv> path;
    if (c.package_signature_fails) path.emplace("PATH", fake_bin.string() + ":" + std::getenv("PATH"));
    fs::path builds = world->builds;
    if (c.windows) {
      builds = dir_ / "builds";
      fs::create_directories(builds);
      fs::create_directory_symlink(LINUX_BUILD_DIR, builds / "linux");
      StandIn s;
      c.windows(s);
      world->windows_build(builds, s);
    }
    const Ran r = release(repo, c.version, args, builds);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The output folder is as it was, byte for byte, or still not there.
    EXPECT_EQ(fs::exists(out), !c.present.empty());
    EXPECT_EQ(snapshot(out), before);
    EXPECT_EQ(left_in_tmp(), std::set<std::string>{}) << "the temporary folder is left behind";
    fs::remove_all(repo);
    fs::remove_all(out);
    if (c.windows) fs::remove_all(builds);
  }
}

}  // namespace
}  // namespace corvanti::update
