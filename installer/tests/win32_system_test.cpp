// The Win32 system calls under Wine: the system's own cmd, the disk check
// without wmic, random bytes and free space.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include <array>

#include "commands/prereqs.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeTools;

// Runs the shipped corvanti-cli.exe, which knows no stand-ins.
platform::RawOutput cli(const std::vector<std::string>& args) {
  auto run = platform::run_captured(fs::path(CORVANTI_CLI_PATH), args, platform::Stdin::Empty);
  EXPECT_TRUE(run);
  return run ? *run : platform::RawOutput{};
}

TEST(Win32System, CheckOsAnswersFromTheSystemsOwnCmd) {
  const auto run = cli({"call", "check_os"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json check = json::parse(run.out);
  EXPECT_EQ(check["passed"], true);
  const std::string message = check["message"];
  EXPECT_TRUE(message.starts_with("windows Microsoft Windows ")) << message;
  EXPECT_TRUE(message.ends_with(" (x86_64)")) << message;
}

// The bytes the details of a disk record name as available.
std::uint64_t available_in(const std::string& details) {
  const std::string_view marker = ", Available: ";
  const auto at = details.find(marker);
  return at == std::string::npos ? 0 : std::stoull(details.substr(at + marker.size()));
}

// Windows 11 no longer comes with wmic: the disk check asks the system itself.
// The stand-ins' folder takes the system folder's place and holds no wmic.
TEST(Win32System, DiskCheckReadsTheProfilesDriveWithoutWmic) {
  FakeTools fake;
  ASSERT_FALSE(platform::find_system_program("wmic"));
  const platform::Folders folders = platform::current_folders();
  ASSERT_TRUE(folders.profile);
  const std::string profile = platform::path_text(*folders.profile);
  const fs::path root = platform::path_from_utf8(profile.substr(0, 2) + "\\");

  // Other programs write to the same disk meanwhile: the figure lies within
  // what the test reads itself just before and just after, give or take.
  const auto before = platform::free_bytes(root);
  const auto check = prereqs::check_disk_space(folders);
  const auto after = platform::free_bytes(root);
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(check) << check.error();
  const std::uint64_t free = available_in(check->details.value_or(""));
  constexpr std::uint64_t kSlack = std::uint64_t{256} << 20;
  EXPECT_GE(free + kSlack, std::min(*before, *after)) << *check->details;
  EXPECT_LE(free, std::max(*before, *after) + kSlack) << *check->details;
  const PrereqCheck expected = prereqs::disk_space_record(profile, free);
  EXPECT_EQ(check->passed, expected.passed);
  EXPECT_EQ(check->message, expected.message);
  EXPECT_EQ(check->details, expected.details);
  EXPECT_TRUE(fake.calls().empty());  // no program ran for it

  // A drive that is not there: the system's words for it, and the drive named.
  const DWORD drives = ::GetLogicalDrives();
  char letter = 'Z';
  while (letter > 'D' && (drives & (1u << (letter - 'A')))) --letter;
  ASSERT_FALSE(drives & (1u << (letter - 'A')));
  const std::string drive = std::string(1, letter) + ":";
  const auto missing =
      prereqs::check_disk_space(platform::Folders{platform::path_from_utf8(drive + "\\Users\\ana"), {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not determine free space for drive " + drive + " ("))
      << missing.error();
  EXPECT_TRUE(missing.error().ends_with("). Try running the installer as administrator.")) << missing.error();
}

// The shipped program, with the prefix's own system folder, answers the disk
// row from the system too, and the Check screen's four rows pass it.
TEST(Win32System, TheShippedProgramsDiskCheckPasses) {
  const auto disk = cli({"call", "check_disk_space"});
  ASSERT_EQ(disk.exit_code, 0) << disk.out << disk.err;
  const json record = json::parse(disk.out);
  EXPECT_EQ(record["name"], "Disk Space");
  EXPECT_GT(available_in(record["details"]), 0u) << record;
  const auto all = cli({"call", "check_all_prereqs"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const json checks = json::parse(all.out);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[1]["name"], "Disk Space");
  EXPECT_EQ(checks[1]["message"].get<std::string>().find("Check failed"), std::string::npos) << checks[1];
  EXPECT_EQ(checks[1]["passed"], record["passed"]);
}

TEST(Win32System, RandomBytesAndFreeSpace) {
  std::array<std::byte, 64> a{}, b{};
  platform::random_bytes(a);
  platform::random_bytes(b);
  EXPECT_NE(a, b);
  auto free = platform::free_bytes(*platform::profile_dir());
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  EXPECT_TRUE(platform::os_version());
}

}  // namespace
}  // namespace corvanti
#endif
