// The Linux form of install_docker_runtime, against stand-ins for pkexec,
// apt-get, systemctl and usermod: the stand-in pkexec runs what it is given,
// as the real one does once the password is given, so the fixed sequence
// really runs (in /bin/sh) and calls the other stand-ins.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include "commands/docker_setup.hpp"
#include "support.hpp"

namespace corvanti::docker_setup {
namespace {

using nlohmann::json;
using test::FakeTools;
using Calls = std::vector<std::vector<std::string>>;

const std::string kStart =
    "[linux] Installing Docker Engine (the distribution's docker.io package) with apt-get\xE2\x80\xA6";
const std::string kDoneAlice =
    "[linux] Docker Engine is installed, its service is enabled and running, and the account 'alice' is in the "
    "'docker' group.";
const std::string kDoneRoot =
    "[linux] Docker Engine is installed and its service is enabled and running. The installer runs as root, so no "
    "account was added to the 'docker' group (to let one use Docker: sudo usermod -aG docker NAME, then that user "
    "logs out and back in).";
const std::string kNextRetry = "[linux] Next: click 'Retry'.";
const std::string kNextLogIn =
    "[linux] Next: log out and back in (or restart the computer) so that the 'docker' group applies to your "
    "session, then start the installer again. To use Docker at once from a terminal, run 'newgrp docker' there "
    "first, or prefix the commands with sudo ('sudo docker ps').";
const std::string kCommands =
    "sudo apt-get install -y docker.io && sudo systemctl enable --now docker && sudo usermod -aG docker alice";

const std::vector<std::string> kInstall{"install",  "-y",
                                        "-o",       "DPkg::Lock::Timeout=120",
                                        "-o",       "Dpkg::Options::=--force-confdef",
                                        "-o",       "Dpkg::Options::=--force-confold",
                                        "docker.io"};
const std::vector<std::string> kUpdate{"update", "-o", "DPkg::Lock::Timeout=120"};
const std::vector<std::string> kService{"enable", "--now", "docker"};
const std::vector<std::string> kGroup{"-aG", "docker", "--", "alice"};

std::vector<std::string> call(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

// A Debian machine with the stand-ins as its only programs, run by alice
// (user id 1000) whose session does not have the docker group yet.
class DockerEngine : public ::testing::Test {
 protected:
  DockerEngine() {
    test::write_file(files_ / "os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    system_.os_release = {files_ / "os-release"};
    system_.program_folders = {fake_.dir() / "bin"};
    system_.uid = 1000;
    system_.user = "alice";
    system_.session_in_docker_group = [this] { return in_group_; };
  }
  std::string bin(const std::string& name) const { return (fake_.dir() / "bin" / name).string(); }
  // The pkexec call with the sequence's text left out (its effect is what
  // the calls after it show).
  Calls calls_with_script_elided() const {
    Calls calls = fake_.calls();
    if (!calls.empty() && calls[0].size() > 3 && calls[0][0] == "pkexec") calls[0][3] = "SCRIPT";
    return calls;
  }
  std::vector<std::string> pkexec_call(const std::string& user = "alice") const {
    return {"pkexec", "/bin/sh", "-c", "SCRIPT", "sh", bin("apt-get"), bin("systemctl"), bin("usermod"), user};
  }

  test::TempDir files_;
  FakeTools fake_{{"pkexec", "apt-get", "systemctl", "usermod"}};
  LinuxSystem system_;
  bool in_group_ = false;
};

TEST_F(DockerEngine, TheSequenceRunsThroughOnePkexecAndEachFailureHasItsText) {
  const json pkexec = {{"program", "pkexec"}, {"exec", true}};
  const json installed = test::answer("apt-get", kInstall, "docker.io is already the newest version.\n");
  const json enabled = test::answer("systemctl", kService, "", "Created symlink docker.service.\n");
  const json joined = test::answer("usermod", kGroup, "");
  const json not_found = [] {
    json r = test::answer("apt-get", kInstall, "", "E: Unable to locate package docker.io\n", 100);
    r["call"] = 1;
    return r;
  }();
  const json updated = test::answer("apt-get", kUpdate, "Get:1 bookworm InRelease\n");
  const std::vector<std::string> pk = pkexec_call();
  struct Case {
    std::string name;
    json rules;
    bool in_group;
    Calls calls;
    std::expected<std::vector<std::string>, std::string> result;
  } cases[] = {
      {"all steps succeed",
       {pkexec, installed, enabled, joined},
       false,
       {pk, call("apt-get", kInstall), call("systemctl", kService), call("usermod", kGroup)},
       std::vector<std::string>{kStart, "docker.io is already the newest version.\n",
                                "Created symlink docker.service.\n", kDoneAlice, kNextLogIn}},
      {"the session already has the group",
       {pkexec, installed, enabled, joined},
       true,
       {pk, call("apt-get", kInstall), call("systemctl", kService), call("usermod", kGroup)},
       std::vector<std::string>{kStart, "docker.io is already the newest version.\n",
                                "Created symlink docker.service.\n", kDoneAlice, kNextRetry}},
      {"old package lists: update, then a second try",
       {pkexec, not_found, updated, installed, enabled, joined},
       false,
       {pk, call("apt-get", kInstall), call("apt-get", kUpdate), call("apt-get", kInstall), call("systemctl", kService),
        call("usermod", kGroup)},
       std::vector<std::string>{kStart, "Get:1 bookworm InRelease\ndocker.io is already the newest version.\n",
                                "E: Unable to locate package docker.io\nCreated symlink docker.service.\n", kDoneAlice,
                                kNextLogIn}},
      {"apt-get fails twice",
       {pkexec, test::answer("apt-get", kInstall, "", "E: Unable to locate package docker.io\n", 100),
        test::answer("apt-get", kUpdate, "", "E: network down\n", 100)},
       false,
       {pk, call("apt-get", kInstall), call("apt-get", kUpdate), call("apt-get", kInstall)},
       std::unexpected("apt-get could not install docker.io. Log:\n" + kStart +
                       "\n\nE: Unable to locate package docker.io\nE: network down\nE: Unable to locate package "
                       "docker.io\n")},
      {"the service does not start",
       {pkexec, installed,
        test::answer("systemctl", kService, "", "System has not been booted with systemd as init system (PID 1).\n",
                     1)},
       false,
       {pk, call("apt-get", kInstall), call("systemctl", kService)},
       std::unexpected("docker.io is installed, but its service could not be enabled and started (systemctl enable "
                       "--now docker failed). Log:\n" +
                       kStart +
                       "\ndocker.io is already the newest version.\n\nSystem has not been booted with systemd as "
                       "init system (PID 1).\n")},
      {"the group cannot be joined",
       {pkexec, installed, enabled, test::answer("usermod", kGroup, "", "usermod: group 'docker' does not exist\n", 6)},
       false,
       {pk, call("apt-get", kInstall), call("systemctl", kService), call("usermod", kGroup)},
       std::unexpected("Docker Engine is installed and running, but the account 'alice' could not be added to the "
                       "'docker' group (usermod -aG docker alice failed). Log:\n" +
                       kStart +
                       "\ndocker.io is already the newest version.\n\nCreated symlink docker.service.\nusermod: "
                       "group 'docker' does not exist\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.rules(c.rules);
    std::filesystem::remove(fake_.dir() / "calls.log");
    in_group_ = c.in_group;
    EXPECT_EQ(install_with_apt(system_), c.result);
    EXPECT_EQ(calls_with_script_elided(), c.calls);
  }
}

TEST_F(DockerEngine, PkexecsOwnRefusalsStopBeforeAnything) {
  struct Case {
    json extra;
    std::string error;
  } cases[] = {
      {{{"exit", 126}, {"stderr", "Error executing command as another user: Request dismissed\n"}},
       "The password dialog was closed, so nothing was installed. Try again to be asked once more, or install Docker "
       "Engine in a terminal: " +
           kCommands + "; then log out and back in and start the installer again."},
      {{{"exit", 127}, {"stderr", "Error executing command as another user: Not authorized\n"}},
       "pkexec could not get an administrator's rights (exit 127: not authorized, or no password dialog could be "
       "shown), so nothing was installed. Install Docker Engine in a terminal instead: " +
           kCommands + "; then log out and back in and start the installer again. Log:\n" + kStart +
           "\n\nError executing command as another user: Not authorized\n"},
      {{{"signal", 15}}, "Installing Docker Engine failed (exit -15). Log:\n" + kStart + "\n"},
  };
  for (const auto& c : cases) {
    json rule = {{"program", "pkexec"}};
    rule.update(c.extra);
    fake_.rules(json::array({rule}));
    std::filesystem::remove(fake_.dir() / "calls.log");
    const auto result = install_with_apt(system_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(calls_with_script_elided(), Calls{pkexec_call()});
  }
}

TEST_F(DockerEngine, AsRootNoPkexecAndNoGroup) {
  // Neither is needed, so neither needs to be there.
  fake_.remove("pkexec");
  fake_.remove("usermod");
  system_.root = true;
  system_.uid = 0;
  system_.user = "root";
  fake_.rules(json::array({test::answer("apt-get", kInstall, "docker.io is already the newest version.\n"),
                           test::answer("systemctl", kService, "")}));
  const auto result = install_with_apt(system_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result,
            (std::vector<std::string>{kStart, "docker.io is already the newest version.\n", kDoneRoot, kNextRetry}));
  EXPECT_EQ(fake_.calls(), (Calls{call("apt-get", kInstall), call("systemctl", kService)}));
}

TEST_F(DockerEngine, NothingRunsWithoutTheToolsOrAUsableAccount) {
  // BIN: each case's own folder of stand-ins.
  const auto missing = [](const std::string& program) {
    return program + " was not found in BIN" +
           ", so Docker Engine cannot be installed automatically here. Install it from your distribution's packages "
           "(see https://docs.docker.com/engine/install/), then click 'Retry'.";
  };
  const auto no_user = [](const std::string& reason) {
    return "The name of your account (user id 1000) could not be used (" + reason +
           "), so it cannot be added to the 'docker' group. Nothing was installed.";
  };
  struct Case {
    std::string removed;
    std::optional<std::string> user;
    std::string error;
  } cases[] = {
      {"pkexec", "alice",
       "pkexec is not available (not found in BIN), so the installer cannot ask for an administrator's password. "
       "Nothing was installed. Install Docker "
       "Engine in a terminal instead: " +
           kCommands + "; then log out and back in and start the installer again."},
      {"apt-get", "alice", missing("apt-get")},
      {"systemctl", "alice", missing("systemctl")},
      {"usermod", "alice", missing("usermod")},
      {"", std::nullopt, no_user("no account has this user id")},
      {"", "-G", no_user("'-G' is not a plain account name")},
      {"", "a b", no_user("'a b' is not a plain account name")},
      {"", "x\n", no_user("'x\\x0a' is not a plain account name")},
      {"", "$", no_user("'$' is not a plain account name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeTools fake{{"pkexec", "apt-get", "systemctl", "usermod"}};
    if (!c.removed.empty()) fake.remove(c.removed);
    LinuxSystem system = system_;
    system.program_folders = {fake.dir() / "bin"};
    system.user = c.user;
    std::string error = c.error;
    if (const auto at = error.find("BIN"); at != std::string::npos) error.replace(at, 3, (fake.dir() / "bin").string());
    auto result = install_with_apt(system);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_TRUE(fake.calls().empty());
  }
  // Names as useradd makes them get through.
  for (const std::string name : {"alice", "a.b-c_d", "host$", "j.doe@corp.example"}) {
    system_.user = name;
    fake_.rules(json::array({{{"program", "pkexec"}, {"exit", 126}}}));
    std::filesystem::remove(fake_.dir() / "calls.log");
    EXPECT_TRUE(install_with_apt(system_).error().starts_with("The password dialog was closed")) << name;
    EXPECT_EQ(calls_with_script_elided(), Calls{pkexec_call(name)});
  }
}

TEST_F(DockerEngine, DebianUbuntuAndTheirDerivativesOnly) {
  const auto refusal = [](const std::string& system) {
    return "Automatic installation of Docker is offered on Windows, Debian and Ubuntu only, and this system (" +
           system +
           ") is neither Debian nor Ubuntu nor based on them. Install Docker Engine from your distribution's packages "
           "(see https://docs.docker.com/engine/install/), start it (sudo systemctl enable --now docker), make sure "
           "your user may use it (sudo usermod -aG docker $USER, then log out and back in), then click 'Retry'.";
  };
  struct Case {
    std::optional<std::string> etc, usr_lib;  // the two os-release files; nullopt: absent
    std::optional<std::string> refused_as;    // nullopt: the installation goes ahead
  } cases[] = {
      {"ID=debian\n", std::nullopt, std::nullopt},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", std::nullopt, std::nullopt},
      {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", std::nullopt, std::nullopt},
      {"ID='pop'\nID_LIKE='ubuntu debian'\n", std::nullopt, std::nullopt},
      {std::nullopt, "ID=ubuntu\n", std::nullopt},
      {"PRETTY_NAME=\"Fedora Linux 40 (Workstation Edition)\"\nNAME=\"Fedora Linux\"\nID=fedora\n", "ID=debian\n",
       "Fedora Linux 40 (Workstation Edition)"},
      {"NAME=Other\nID=debianish\nID_LIKE=\"notdebian ubuntu-like\"\n", std::nullopt, "Other"},
      {"# ID=debian\nID=arch\n", std::nullopt, "arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\\tthere\"\nID=x\n", std::nullopt, "Say \"hi\"\\tthere"},
      {std::nullopt, std::nullopt, "this system"},
  };
  fake_.rules(json::array({{{"program", "pkexec"}, {"exit", 126}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etc.value_or("(none)") + " / " + c.usr_lib.value_or("(none)"));
    test::TempDir dir;
    if (c.etc) test::write_file(dir / "etc-os-release", *c.etc);
    if (c.usr_lib) test::write_file(dir / "lib-os-release", *c.usr_lib);
    system_.os_release = {dir / "etc-os-release", dir / "lib-os-release"};
    std::filesystem::remove(fake_.dir() / "calls.log");
    const auto result = install_with_apt(system_);
    ASSERT_FALSE(result);
    if (c.refused_as) {
      EXPECT_EQ(result.error(), refusal(*c.refused_as));
      EXPECT_TRUE(fake_.calls().empty());
    } else {
      EXPECT_TRUE(result.error().starts_with("The password dialog was closed")) << result.error();
      EXPECT_EQ(fake_.calls().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace corvanti::docker_setup

#endif  // !defined(_WIN32)
