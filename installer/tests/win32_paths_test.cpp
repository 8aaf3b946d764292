// The Win32 paths under Wine: UTF-8 text as file names whatever the code
// page, and the known folders of the prefix's profile.
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <windows.h>

#include "commands/clients.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "support.hpp"

namespace corvanti {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text from a command line or the page names the file it spells, whatever
// the ANSI code page (Wine's is 1252 here, where "ö" is two other letters and
// "日本" none).
TEST(Win32Paths, UTF8TextNamesTheFileItSpells) {
  const std::string name = "Jörg Zoë 日本 \xF0\x9F\x93\x81.json";
  const fs::path path = platform::path_from_utf8(name);
  EXPECT_EQ(path.native(), std::wstring(L"J\u00F6rg Zo\u00EB \u65E5\u672C \U0001F4C1.json"));
  EXPECT_EQ(platform::path_text(path), name);
  // Bytes that are no text become U+FFFD, as everywhere text is decoded.
  EXPECT_EQ(platform::path_from_utf8("a\xFF"
                                     "b")
                .native(),
            std::wstring(L"a\uFFFDb"));
  EXPECT_TRUE(platform::path_from_utf8("").empty());
}

TEST(Win32Folders, KnownFoldersOfTheProfileFindAndConfigureClients) {
  const platform::Folders real = platform::current_folders();
  ASSERT_TRUE(real.profile && real.roaming);
  EXPECT_EQ(platform::path_text(*real.roaming), platform::path_text(*real.profile / "AppData" / "Roaming"));
  const std::string profile_text = platform::path_text(*real.profile);
  EXPECT_TRUE(profile_text.starts_with("C:\\") || profile_text.starts_with("c:\\")) << profile_text;

  // Detection reads the prefix's real profile (a .cursor folder that was
  // there before is the user's own and stays).
  const fs::path cursor_folder = *real.profile / ".cursor";
  const bool made = fs::create_directories(cursor_folder);
  bool cursor_installed = false;
  for (const auto& client : clients::detect_mcp_clients(real)) {
    if (client.id == "cursor") {
      cursor_installed = client.installed;
      EXPECT_EQ(client.config_path, profile_text + "\\.cursor\\mcp.json");
    }
  }
  if (made) fs::remove(cursor_folder);
  EXPECT_TRUE(cursor_installed);

  // A profile whose name has non-ASCII letters reaches the file as wide text.
  test::TempDir root;
  const fs::path profile = root / fs::path(u8"Zoë Ñandú 日本");
  const platform::Folders folders{profile, profile / "AppData" / "Roaming"};
  fs::create_directories(profile / ".cursor");
  fs::create_directories(profile / "AppData" / "Roaming" / "Claude");
  for (const char* id : {"cursor", "claude_desktop"}) {
    auto result = clients::configure_client(id, folders);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success) << result->message;
  }
  const auto cursor = platform::read_file(profile / ".cursor" / "mcp.json");
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_EQ(json::parse(*cursor)["mcpServers"]["corvanti"]["url"], "http://localhost:4100/mcp");
  const auto desktop = platform::read_file(profile / "AppData" / "Roaming" / "Claude" / "claude_desktop_config.json");
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(json::parse(*desktop)["mcpServers"]["corvanti"]["command"], "docker");
}

}  // namespace
}  // namespace corvanti
#endif
