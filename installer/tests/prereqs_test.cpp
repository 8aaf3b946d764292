#include <gtest/gtest.h>

#include "commands/prereqs.hpp"
#include "commands/prereqs_texts.hpp"
#include "platform/platform.hpp"
#include "support.hpp"

namespace corvanti::prereqs {
namespace {

using nlohmann::json;
using test::env_folders;
using test::FakeTools;
using test::RecordingLog;
using Status = ProfileLookup::Status;

// A stand-in for the system's free-space call: answers `answer` and notes
// each path it was asked about, as text.
struct FreeSpaceStandIn {
  std::expected<std::uint64_t, std::string> answer;
  std::vector<std::string> asked;
  FreeBytes call() {
    return [this](const std::filesystem::path& path) {
      asked.push_back(platform::path_text(path));
      return answer;
    };
  }
};

TEST(DiskSpaceWindows, AsksForTheProfilesDriveRootAndRoundsTheFigure) {
  struct Case {
    std::string profile;
    std::uint64_t free;
    std::string root;
    bool passed;
    std::string message;
  } cases[] = {
      {"C:\\Users\\Ana Lía", 5368709120, "C:\\", true, "5.0 GB available (5 GB required)"},
      {"C:\\Users\\ana", 5368709119, "C:\\", false,
       "Only 5.0 GB available, 5 GB required. Free up disk space and try again."},
      {"D:\\Profiles\\Jörg", 4563402752, "D:\\", false,
       "Only 4.2 GB available, 5 GB required. Free up disk space and try again."},
      {"e:\\ana", 10737418240, "e:\\", true, "10.0 GB available (5 GB required)"},
      // A drive letter alone, as a profile at a drive's root reads.
      {"C:", 0, "C:\\", false, "Only 0.0 GB available, 5 GB required. Free up disk space and try again."},
      {"C:\\", 18446744073709551615ULL, "C:\\", true, "17179869184.0 GB available (5 GB required)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    FreeSpaceStandIn system{c.free, {}};
    FakeTools fake;  // no program is run for it, wmic or any other
    auto check = check_disk_space_windows({Status::Found, c.profile}, system.call());
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(system.asked, std::vector<std::string>{c.root});
    EXPECT_EQ(check->name, "Disk Space");
    EXPECT_EQ(check->passed, c.passed);
    EXPECT_EQ(check->message, c.message);
    EXPECT_EQ(check->details,
              "Path: " + c.profile + ", Available: " + std::to_string(c.free) + " bytes, Required: 5368709120 bytes");
    EXPECT_TRUE(fake.calls().empty());
  }
}

TEST(DiskSpaceWindows, EachFailureHasItsText) {
  struct Case {
    ProfileLookup profile;
    std::string error;
    bool asked;  // whether the system was asked at all
  } cases[] = {
      {{Status::NotFound, ""}, "Could not determine home directory", false},
      {{Status::InvalidEncoding, ""}, "Invalid path encoding", false},
      {{Status::Found, "\\\\server\\share\\ana"},
       "Cannot determine drive letter from path '\\\\server\\share\\ana'. Expected a path like 'C:\\...'.",
       false},
      {{Status::Found, "C"}, "Cannot determine drive letter from path 'C'. Expected a path like 'C:\\...'.", false},
      {{Status::Found, "\\Users\\ana"},
       "Cannot determine drive letter from path '\\Users\\ana'. Expected a path like 'C:\\...'.",
       false},
      {{Status::Found, "C:\\Users\\ana"},
       "Could not determine free space for drive C: (The device is not ready.). Try running the installer as "
       "administrator.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FreeSpaceStandIn system{std::unexpected("The device is not ready."), {}};
    auto check = check_disk_space_windows(c.profile, system.call());
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), c.error);
    EXPECT_EQ(system.asked.size(), c.asked ? 1u : 0u);
  }
}

TEST(OsCheck, WindowsFormReportsTheVersionOrUnknownAndAlwaysPasses) {
  struct Case {
    json rules;
    bool remove_cmd;
    std::string message;
  } cases[] = {
      {json::array({test::answer("cmd", {"/C", "ver"}, "\r\nMicrosoft Windows [Version 10.0.22631.4460]\r\n")}), false,
       "windows Microsoft Windows [Version 10.0.22631.4460] (x86_64)"},
      {json::array({test::answer("cmd", {"/C", "ver"}, "Microsoft Windows", "", 1)}), false,
       "windows unknown (x86_64)"},
      {json::array(), true, "windows unknown (x86_64)"},
  };
  for (const auto& c : cases) {
    FakeTools fake;
    fake.rules(c.rules);
    if (c.remove_cmd) fake.remove("cmd");
    const PrereqCheck check = check_os_windows();
    EXPECT_EQ(check.name, "Operating System");
    EXPECT_TRUE(check.passed);
    EXPECT_EQ(check.message, c.message);
  }
  EXPECT_EQ(os_record("windows", "unknown").details, "OS: windows, Version: unknown, Architecture: x86_64");
}

TEST(OsCheck, PosixFormReportsTheKernelRelease) {
#if defined(_WIN32)
  GTEST_SKIP() << "the POSIX form names its own OS family; Windows builds answer with cmd's version (Win32System)";
#endif
  const PrereqCheck check = check_os_posix();
  EXPECT_TRUE(check.passed);
  EXPECT_TRUE(check.message.starts_with("linux ")) << check.message;
  EXPECT_TRUE(check.message.ends_with(" (x86_64)")) << check.message;
  EXPECT_NE(check.message.find(*platform::os_version()), std::string::npos);
}

TEST(DiskSpacePosix, MeasuresTheProfileFolder) {
  test::TempDir home;
  auto check = check_disk_space_posix({Status::Found, home.path().string()});
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->name, "Disk Space");
  EXPECT_TRUE(check->details->starts_with("Path: " + home.path().string() + ", Available: "));
  EXPECT_TRUE(check->details->ends_with(" bytes, Required: 5368709120 bytes"));

  auto missing = check_disk_space_posix({Status::Found, (home / "gone").string()});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read the free space of '" + (home / "gone").string() + "': "));
  EXPECT_EQ(check_disk_space_posix({Status::NotFound, ""}).error(), "Could not determine home directory");
}

TEST(DockerChecks, InstalledAndRunningRecords) {
  struct Case {
    json rule;  // null: docker missing
    bool installed_passed;
    std::string installed_message;
    std::optional<std::string> installed_details;
  } installed[] = {
      {test::answer("docker", {"--version"}, "Docker version 28.2.2, build e6534b4\n"), true,
       "Docker version 28.2.2, build e6534b4", "Docker version 28.2.2, build e6534b4"},
      {test::answer("docker", {"--version"}, "", "", 1), false,
       "Docker is not installed. Please install Docker Desktop first.", ""},
      {test::answer("docker", {"--version"}, "x", " broken \n", 3), false,
       "Docker is not installed. Please install Docker Desktop first.", "broken"},
  };
  for (const auto& c : installed) {
    FakeTools fake;
    fake.rules(json::array({c.rule}));
    const PrereqCheck check = check_docker_installed();
    EXPECT_EQ(check.name, "Docker Installed");
    EXPECT_EQ(check.passed, c.installed_passed);
    EXPECT_EQ(check.message, c.installed_message);
    EXPECT_EQ(check.details, c.installed_details);
  }
  const std::string permission(msg::prereqs::kPermissionDenied);
  const std::string stopped = "Docker daemon is not running. Please start Docker Desktop and try again.";
  struct Running {
    json rule;
    bool passed;
    std::string message;
    std::optional<std::string> details;
  } running[] = {
      {test::answer("docker", {"info"}, "Server: ...\n", "WARNING: no swap\n"), true, "Docker daemon is running",
       std::nullopt},
      {test::answer("docker", {"info"}, "", "Got permission denied while trying to connect\n", 1), false, permission,
       "Got permission denied while trying to connect"},
      {test::answer("docker", {"info"}, "", "Got Permission denied\n", 1), false, stopped, "Got Permission denied"},
      {test::answer("docker", {"info"}, "", "Cannot connect to the Docker daemon\n", 1), false, stopped,
       "Cannot connect to the Docker daemon"},
  };
  for (const auto& c : running) {
    FakeTools fake;
    fake.rules(json::array({c.rule}));
    const PrereqCheck check = check_docker_running();
    EXPECT_EQ(check.name, "Docker Running");
    EXPECT_EQ(check.passed, c.passed);
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.details, c.details);
  }

  FakeTools fake;
  fake.remove("docker");
  const PrereqCheck missing = check_docker_installed();
  EXPECT_FALSE(missing.passed);
  EXPECT_TRUE(missing.details->starts_with("Could not run 'docker --version': program 'docker' was not found"));
  const PrereqCheck no_daemon = check_docker_running();
  EXPECT_EQ(no_daemon.message, "Docker is not installed, so the daemon cannot be checked. Install Docker first.");
  EXPECT_TRUE(no_daemon.details->starts_with("Could not run 'docker info': program 'docker' was not found"));
}

TEST(AllPrereqs, AlwaysFourRecordsInOrderEvenWhenTheDiskCheckFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "the profile comes from HOME here; under Wine, Win32System runs all four checks on the prefix";
#endif
  FakeTools fake;
  fake.rules(json::array({test::answer("docker", {"--version"}, "Docker version 1\n"),
                          test::answer("docker", {"info"}, "", "Cannot connect\n", 1)}));
  test::TempDir home;
  const std::string gone = (home / "no such folder").string();
  test::ScopedEnv env("HOME", gone);
  const auto checks = check_all_prereqs(env_folders());
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].name, "Operating System");
  EXPECT_EQ(checks[1].name, "Disk Space");
  EXPECT_FALSE(checks[1].passed);
  EXPECT_TRUE(checks[1].message.starts_with("Check failed unexpectedly: Could not read the free space of '" + gone))
      << checks[1].message;
  EXPECT_EQ("Check failed unexpectedly: " + *checks[1].details, checks[1].message);
  EXPECT_EQ(checks[2].name, "Docker Installed");
  EXPECT_TRUE(checks[2].passed);
  EXPECT_EQ(checks[3].name, "Docker Running");
  EXPECT_FALSE(checks[3].passed);
  EXPECT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "--version"}, {"docker", "info"}}));
}

}  // namespace
}  // namespace corvanti::prereqs
