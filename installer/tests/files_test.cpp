// The items the installer reads and rewrites, beyond plain files: named pipes,
// devices and sockets are never waited on or read, and are left as they are;
// huge files are refused unread; a rewrite never splits a hard-linked file,
// keeps extended attributes and ACLs, leaves a new file to the folder's
// defaults, and works for any name the folder takes. A running program's
// file is replaced by a rename over it (POSIX).
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

extern char** environ;
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>

#include "commands/clients.hpp"
#include "commands/document.hpp"
#include "commands/machine.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

std::string read_failed(const fs::path& p, const std::string& error) {
  return "Failed to read '" + test::shown(p) + "': " + error + ". Check file permissions.";
}

#if !defined(_WIN32)
// Runs `body`, which must not wait on the named pipe `fifo` (if there is one).
// A body that does is released after a few seconds by a writer that opens and
// closes the pipe, so the fault fails the test instead of hanging it.
template <class Body>
auto without_waiting_on(const fs::path& fifo, Body body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(5s) == std::future_status::timeout) {
    ADD_FAILURE() << "waited on the named pipe " << fifo;
    while (done.wait_for(10ms) == std::future_status::timeout) {
      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
  }
  return done.get();
}

mode_t kind_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & S_IFMT;
}

// The items that are not regular files, each made at a path, with what the
// installer says about it.
struct Special {
  std::string what;
  std::function<void(const fs::path&)> make;
  std::string description;
};

void make_socket(const fs::path& p) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(p.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, p.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

const std::vector<Special> kSpecials{
    {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     "it is not a regular file (a named pipe)"},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "it is not a regular file (a character device)"},
    {"socket", make_socket, "it is not a regular file (a socket)"},
};

TEST(SpecialFiles, ClientsNeitherWaitNorReadAndLeaveThemAlone) {
  for (const auto& special : kSpecials) {
    SCOPED_TRACE(special.what);
    TempDir home;
    const platform::Folders folders{home.path(), home / ".config"};
    const fs::path path = clients::find_client("cursor")->config_path(folders).value();
    fs::create_directories(path.parent_path());
    special.make(path);
    const mode_t kind = kind_of(path);

    const auto found = without_waiting_on(path, [&] { return clients::detect_mcp_clients(folders); });
    EXPECT_TRUE(found.at(2).installed);
    EXPECT_FALSE(found.at(2).already_configured);

    const auto result = without_waiting_on(path, [&] { return clients::configure_client("cursor", folders); });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, read_failed(path, special.description));
    EXPECT_EQ(kind_of(path), kind);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(SpecialFiles, MachineIdentityNeitherWaitsNorReadsAndLeavesThemAlone) {
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"args_prefix", json::array()}, {"exit", 1}}}));
  for (const auto& special : kSpecials) {
    for (const std::string name : {".machine_id", "wrapper.json"}) {
      SCOPED_TRACE(special.what + " as " + name);
      TempDir home;
      const platform::Folders folders{home.path(), std::nullopt};
      const fs::path folder = home / ".corvanti", path = folder / name;
      fs::create_directories(folder);
      special.make(path);
      const mode_t kind = kind_of(path);

      auto identity = without_waiting_on(path, [&] { return machine::generate_machine_id(folders, stderr_log()); });
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error(), read_failed(path, special.description));
      EXPECT_EQ(kind_of(path), kind);
      // Nothing else was written, and nothing was moved aside.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

      if (name == "wrapper.json") {
        auto config = without_waiting_on(path, [&] { return machine::corvanti_config(folders); });
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), read_failed(path, special.description));
      }
    }
  }
}

#endif

TEST(SpecialFiles, AFolderAtWrapperJsonIsReportedNotMovedAside) {
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"args_prefix", json::array()}, {"exit", 1}}}));
  TempDir home;
  const fs::path wrapper = home / ".corvanti" / "wrapper.json";
  fs::create_directories(wrapper / "inside");
  auto identity = machine::generate_machine_id({home.path(), std::nullopt}, stderr_log());
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), read_failed(wrapper, "Is a directory"));
  EXPECT_TRUE(fs::is_directory(wrapper / "inside"));
  EXPECT_FALSE(fs::exists(home / ".corvanti" / ".machine_id"));
}

TEST(LargeFiles, AFileBeyond64MiBIsRefusedUnread) {
  TempDir home;
  const platform::Folders folders{home.path(), home / ".config"};
  const fs::path path = clients::find_client("cursor")->config_path(folders).value();
  fs::create_directories(path.parent_path());
  write_file(path, "{}");
  fs::resize_file(path, platform::kMaxFileBytes + 1);  // sparse: no disk is used

  const std::string error = "it is larger than 64 MiB, far more than a configuration file holds";
  const auto read = document::read_document(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), read_failed(path, error));
  EXPECT_FALSE(clients::detect_mcp_clients(folders).at(2).already_configured);
  const auto result = clients::configure_client("cursor", folders).value();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, read_failed(path, error));
  EXPECT_EQ(fs::file_size(path), platform::kMaxFileBytes + 1);
}

class Rewrites : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "settings.json";
};

TEST_F(Rewrites, AHardLinkedFileIsRefusedAndBothNamesKeepTheirContent) {
  const std::string before = "{\"theme\": \"dark\"}";
  write_file(file, before);
  fs::create_hard_link(file, dir / "backup.json");
  for (const fs::path& name : {file, dir / "backup.json"}) {
    const auto written = clients::write_object_container(name, "mcpServers", clients::url_entry());
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(),
              "Failed to write '" + test::shown(name) +
                  "': it has 2 names (hard links), and replacing it would leave the old content under the other "
                  "names. Check file permissions and disk space.");
  }
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(read_file(dir / "backup.json"), before);
#if !defined(_WIN32)  // the C runtime there counts one name for every file
  EXPECT_EQ(fs::hard_link_count(file), 2u);
#endif
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

#if !defined(_WIN32)
// A POSIX ACL in the kernel's extended-attribute form: version 2, then
// (tag, permissions, id) entries in tag order.
std::string acl(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string bytes;
  auto put = [&](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& [tag, perms, id] : entries) put(tag, 2), put(perms, 2), put(id, 4);
  return bytes;
}
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::optional<std::string> attribute(const fs::path& p, const char* name) {
  char value[512];
  const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

bool set_attribute(const fs::path& p, const char* name, const std::string& value) {
  return ::setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST_F(Rewrites, ExtendedAttributesAndTheAclAreKept) {
  write_file(file, "{}");
  // Read and write for the owner, read for user 4242 and the group, nothing
  // for others.
  const std::string access =
      acl({{kUserObj, 6, kNoId}, {kUser, 4, 4242}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
  if (!set_attribute(file, "user.origin", "typed by hand") || !set_attribute(file, "system.posix_acl_access", access)) {
    GTEST_SKIP() << "this file system takes no extended attributes or ACLs: " << std::strerror(errno);
  }
  ASSERT_EQ(fs::status(file).permissions(), fs::perms(0640));

  ASSERT_TRUE(clients::write_vscode(file));
  EXPECT_TRUE(json::parse(read_file(file))["mcp"]["servers"].contains("corvanti"));
  EXPECT_EQ(attribute(file, "user.origin"), "typed by hand");
  EXPECT_EQ(attribute(file, "system.posix_acl_access"), access);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}

TEST_F(Rewrites, ANewFileGetsTheFolderDefaultsAndAnOldOneKeepsItsOwn) {
  // The folder's default ACL lets user 4242 and the group write.
  const std::string defaults =
      acl({{kUserObj, 6, kNoId}, {kUser, 6, 4242}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 4, kNoId}});
  if (!set_attribute(dir.path(), "system.posix_acl_default", defaults)) {
    GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
  }
  const mode_t umask_before = ::umask(077);
  // A new file follows the folder's ACL, which takes the umask's place.
  ASSERT_TRUE(document::write_document(file, json::object()));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0664));
  EXPECT_TRUE(attribute(file, "system.posix_acl_access"));

  // A file the user keeps private stays so: the ACL a new file would inherit
  // from the folder is not given to its replacement.
  const fs::path own = dir / "own.json";
  write_file(own, "{}");
  ASSERT_EQ(::removexattr(own.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
  ASSERT_TRUE(document::write_document(own, json{{"k", 1}}));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms(0600));
  EXPECT_FALSE(attribute(own, "system.posix_acl_access"));
  ::umask(umask_before);
}

TEST_F(Rewrites, TheLongestNamesAFolderTakesCanBeRewritten) {
  // 255 bytes is the most a name may have here; the temporary and lock files
  // beside it must still fit.
  const std::string names[] = {std::string(250, 'a') + ".json", std::string(125, 'x') + [] {
                                 std::string e;
                                 for (int i = 0; i < 62; ++i) e += "\xC3\xA9";  // é
                                 return e;
                               }() + ".json"};
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), 255u);
    const fs::path path = dir / name;
    write_file(path, "{\"keep\": 1}");
    ASSERT_TRUE(clients::write_object_container(path, "mcpServers", clients::url_entry())) << name;
    EXPECT_EQ(json::parse(read_file(path)), (json{{"keep", 1}, {"mcpServers", {{"corvanti", clients::url_entry()}}}}));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

#endif

// A name that arrives as UTF-8 text (a command line's argument, the page's
// value) names the file it spells: the folder's listing shows that name and
// the file is found by it again.
TEST(FilesNamedByText, AFileMadeUnderANameFromTextIsListedUnderThatName) {
  TempDir dir;
  for (const std::string name : {"Jörg", "Zoë Ñandú", "日本 \xF0\x9F\x93\x81", "plain"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir / platform::path_from_utf8(name);
    ASSERT_TRUE(platform::create_folders(folder));
    ASSERT_TRUE(platform::replace_file(folder / platform::path_from_utf8(name + ".json"), name));
    EXPECT_EQ(test::names_in(folder), std::set<std::string>{name + ".json"});
    EXPECT_EQ(*platform::read_file(
                  platform::path_from_utf8(platform::path_text(dir.path()) + "/" + name + "/" + name + ".json")),
              name);
  }
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"Jörg", "Zoë Ñandú", "日本 \xF0\x9F\x93\x81", "plain"}));
#if !defined(_WIN32)
  // POSIX names are bytes: text that is not UTF-8 still names its own file.
  EXPECT_EQ(platform::path_from_utf8("a\xFF"
                                     "b")
                .native(),
            "a\xFF"
            "b");
#endif
}

#if !defined(_WIN32)
TEST(ProgramUpdate, TheRunningProgramIsReplacedByRenameAndRunsOn) {
  // Writing into a running program's file fails here (ETXTBSY); a rename over
  // it does not, and the program runs on from its old file.
  test::TempDir dir;
  const std::filesystem::path program = dir / "prog";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms(0750));
  char arg0[] = "prog", arg1[] = "600";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  const auto replaced = platform::replace_program(program, "#!/bin/sh\n");
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still running
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(test::read_file(program), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  platform::remove_stale_program_files(program);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}
#endif

}  // namespace
}  // namespace corvanti
