// The Windows rules that need no Windows call, on every platform. The Wine
// suite checks the same command lines against the system's own decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "platform/windows_rules.hpp"

namespace corvanti::platform::windows {
namespace {

// The rows fix when quoting happens: the program name is quoted in every row, an argument only
// when it is empty or holds a space or tab, so a lone line break stays bare. Backslashes are
// doubled only in front of a quote. In the row x \\" the two become four, a fifth escapes the
// quote, and the closing quote follows.
TEST(WindowsCommandLine, QuotesAndEscapesAsTheRuntimeDecodes) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, R"("C:\Windows\system32\cmd.exe")"},
      {{"/C", "ver"}, R"("C:\Windows\system32\cmd.exe" /C ver)"},
      {{""}, R"("C:\Windows\system32\cmd.exe" "")"},
      {{"a b", "tab\there"}, "\"C:\\Windows\\system32\\cmd.exe\" \"a b\" \"tab\there\""},
      {{"/C", "wmic logicaldisk where \"DeviceID='C:'\" get FreeSpace /value"},
       R"("C:\Windows\system32\cmd.exe" /C "wmic logicaldisk where \"DeviceID='C:'\" get FreeSpace /value")"},
      {{R"(a"b)"}, R"("C:\Windows\system32\cmd.exe" a\"b)"},
      {{R"(a\"b)"}, R"("C:\Windows\system32\cmd.exe" a\\\"b)"},
      {{R"(C:\dir\)"}, R"("C:\Windows\system32\cmd.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\Windows\system32\cmd.exe" "C:\my dir\\")"},
      {{R"(\\server\share)"}, R"("C:\Windows\system32\cmd.exe" \\server\share)"},
      {{R"(x \\")"}, R"("C:\Windows\system32\cmd.exe" "x \\\\\"")"},
      {{"line\nbreak", "é ü"}, "\"C:\\Windows\\system32\\cmd.exe\" line\nbreak \"é ü\""},
  };
  // The comparison is on the exact text, so a line that decodes the same but carries extra quotes
  // still fails here.
  for (const auto& c : cases) EXPECT_EQ(command_line(R"(C:\Windows\system32\cmd.exe)", c.args), c.line);
}

// The classic decoder of the C runtime, for arguments after the program name.
std::vector<std::string> decode_arguments(std::string_view line) {
  // The search starts at index 1 to pass the opening quote, so the line must begin with a quoted
  // program name. That name is cut off without any backslash decoding, because the rules below
  // apply to arguments only.
  const auto program_end = line.find('"', 1);
  line.remove_prefix(program_end + 1);
  std::vector<std::string> out;
  std::size_t i = 0;
  // Each pass yields one argument. Blanks are skipped before the end is tested, so trailing blanks
  // add no empty argument, while a pair of quotes with nothing between them still enters the loop
  // below and pushes an empty string.
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes. The loop's own increment steps past the quote
    // or plain character just handled; backslashes are already consumed inside the body.
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, two backslashes stand for one. Five backslashes and a quote give two
        // backslashes and a literal quote; four give two backslashes, and the quote then opens or
        // closes a quoted stretch.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else {
          // The quote itself is not stored, and the argument goes on after it, so quoted and bare
          // stretches can join into one argument.
          quoted = !quoted;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i == line.size() || (!quoted && (line[i] == ' ' || line[i] == '\t'))) break;
        arg.push_back(line[i]);
      }
    }
    out.push_back(std::move(arg));
  }
}

// Encoding and then decoding must give back the same list, which covers mixtures that the fixed
// table above does not spell out.
TEST(WindowsCommandLine, RandomArgumentListsDecodeBackExactly) {
  // The fixed seed makes each run produce the same lists, so a failure can be repeated.
  std::mt19937 random(20261216);
  // Most pieces are blanks, quotes or backslashes, and they combine when joined: a double
  // backslash followed by a quote builds the very runs that the halving rule depends on.
  const std::vector<std::string> pieces{" ", "\t", "\"", "\\", "\\\\", "\\\"", "a", "é", "日本", "x y", "'"};
  for (int round = 0; round < 2000; ++round) {
    // A list has zero to five arguments of zero to six pieces each, so empty lists and empty
    // arguments occur as well.
    std::vector<std::string> args(random() % 6);
    for (auto& arg : args) {
      for (unsigned n = random() % 7; n > 0; --n) arg += pieces[random() % pieces.size()];
    }
    EXPECT_EQ(decode_arguments(command_line("C:\\p.exe", args)), args);
  }
}

TEST(WindowsProgramLookup, SystemFoldersThenAbsolutePathEntriesOnly) {
  // These folders come before PATH, so in the first row the cmd.exe in C:\fake loses to the one in
  // system32.
  const std::vector<std::string> roots{R"(C:\Windows\system32)", R"(C:\Windows)"};
  // Here files plays the disk and is matched by exact text. The expected result therefore also
  // fixes how a candidate is spelled: quotes around an entry are dropped, and a trailing backslash
  // is not doubled. A name that already has an extension, such as tool.cmd, is looked up as it
  // stands.
  struct Case {
    std::string name;
    std::string path;
    std::set<std::string> files;
    std::optional<std::string> found;
  } cases[] = {
      {"cmd", R"(C:\fake)", {R"(C:\Windows\system32\cmd.exe)", R"(C:\fake\cmd.exe)"}, R"(C:\Windows\system32\cmd.exe)"},
      {"notepad", "", {R"(C:\Windows\notepad.exe)"}, R"(C:\Windows\notepad.exe)"},
      {"docker",
       R"(C:\a;C:\Program Files\Docker\)",
       {R"(C:\Program Files\Docker\docker.exe)"},
       R"(C:\Program Files\Docker\docker.exe)"},
      {"docker",
       R"("C:\Program Files\Docker")",
       {R"(C:\Program Files\Docker\docker.exe)"},
       R"(C:\Program Files\Docker\docker.exe)"},
      {"tool.cmd", R"(D:\bin)", {R"(D:\bin\tool.cmd)", R"(D:\bin\tool.cmd.exe)"}, R"(D:\bin\tool.cmd)"},
      {"claude", R"(;;\\srv\share\bin)", {R"(\\srv\share\bin\claude.exe)"}, R"(\\srv\share\bin\claude.exe)"},
      // Relative entries, which would mean the current folder: skipped.
      {"docker",
       R"(.;bin;\bin;C:bin;.\x)",
       {R"(.\docker.exe)", R"(bin\docker.exe)", R"(\bin\docker.exe)", R"(C:bin\docker.exe)", R"(.\x\docker.exe)"},
       std::nullopt},
      {"winget", R"(C:\a)", {}, std::nullopt},
      // npm's command shims: NAME.cmd only when no folder holds NAME.exe.
      {"claude", R"(C:\npm)", {R"(C:\npm\claude.cmd)"}, R"(C:\npm\claude.cmd)"},
      {"claude", R"(C:\npm;C:\tools)", {R"(C:\npm\claude.cmd)", R"(C:\tools\claude.exe)"}, R"(C:\tools\claude.exe)"},
      {"claude", R"(.;C:\npm)", {R"(.\claude.cmd)", R"(C:\npm\claude.cmd)"}, R"(C:\npm\claude.cmd)"},
      {"claude.cmd", R"(C:\npm)", {R"(C:\npm\claude.cmd.exe)"}, std::nullopt},
      // Only bare names are looked up.
      {R"(..\docker)", R"(C:\a)", {R"(C:\a\..\docker.exe)"}, std::nullopt},
      {"C:docker", R"(C:\a)", {R"(C:\a\C:docker.exe)"}, std::nullopt},
      {"", R"(C:\a)", {R"(C:\a\.exe)"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path);
    std::vector<std::string> asked;
    const auto found = find_program(c.name, roots, c.path, [&](const std::string& candidate) {
      asked.push_back(candidate);
      return c.files.contains(candidate);
    });
    EXPECT_EQ(found, c.found);
  }
  // Answering no to each candidate forces the search to its end and exposes the full order: the
  // four folders with .exe, then the same four with .cmd. The empty entry between the two
  // semicolons adds no candidate.
  std::vector<std::string> asked;
  (void)find_program("docker", roots, R"(C:\one;;C:\two\)", [&](const std::string& candidate) {
    asked.push_back(candidate);
    return false;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{R"(C:\Windows\system32\docker.exe)", R"(C:\Windows\docker.exe)",
                                             R"(C:\one\docker.exe)", R"(C:\two\docker.exe)",
                                             R"(C:\Windows\system32\docker.cmd)", R"(C:\Windows\docker.cmd)",
                                             R"(C:\one\docker.cmd)", R"(C:\two\docker.cmd)"}));
}

TEST(WindowsProgramLookup, ThePathOfTheProcessThenOfTheMachineAndTheUserEachFolderOnce) {
  struct Case {
    std::string process, machine, user, merged;
  } cases[] = {
      // Docker Desktop's installer added its folder to the machine's PATH.
      {R"(C:\fakes)", R"(C:\Windows\system32;C:\Program Files\Docker\Docker\resources\bin)", "",
       R"(C:\fakes;C:\Windows\system32;C:\Program Files\Docker\Docker\resources\bin)"},
      {"", R"(C:\Windows)", R"(C:\Users\zoë\AppData\Roaming\npm)", R"(C:\Windows;C:\Users\zoë\AppData\Roaming\npm)"},
      // One folder in other spellings stays where it came first.
      {R"(C:\Windows\System32\;c:/tools)", R"(c:\windows\system32;C:\TOOLS\;C:\new)", R"(C:\Windows\System32)",
       R"(C:\Windows\System32\;c:/tools;C:\new)"},
      {R"(C:\)", R"(c:\;C:\x)", "", R"(C:\;C:\x)"},
      // Quoted entries stay quoted and compare unquoted.
      {R"("C:\Program Files\Docker")", R"(C:\Program Files\Docker)", "", R"("C:\Program Files\Docker")"},
      // Empty and relative entries (the current folder) are left out everywhere.
      {R"(.;;bin;C:\a;\rooted)", R"(C:relative;.\x;"")", R"(;..;\\server)", R"(C:\a)"},
      {R"(\\server\share\bin)", "", R"(\\SERVER\share\bin\)", R"(\\server\share\bin)"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process + " | " + c.machine + " | " + c.user);
    EXPECT_EQ(merged_path(c.process, c.machine, c.user), c.merged);
  }
}

// An environment block from its entries.
std::u16string block_of(std::initializer_list<std::u16string_view> entries) {
  // The views made from literals do not include the terminator, so each entry gets its own here.
  std::u16string block;
  for (const auto entry : entries) {
    block.append(entry);
    block.push_back(u'\0');
  }
  // One more null ends the block. An empty list therefore gives a single null, which the test
  // below treats separately from a string with no characters at all; both must lead to a block
  // holding just PATH.
  block.push_back(u'\0');
  return block;
}

// An existing variable is found whatever its letter case and keeps its place and its spelling, so
// Path=C:\old becomes Path=C:\new;D:\é. The name must match up to the equals sign: PATHS and
// PATHEXT are other variables. Entries that begin with an equals sign stay in front untouched.
TEST(WindowsEnvironment, TheChildsBlockHasTheVariableReplacedOrAddedInOrder) {
  struct Case {
    std::u16string block, expected;
  } cases[] = {
      {block_of({u"=C:=C:\\x", u"ALLUSERSPROFILE=C:\\P", u"Path=C:\\old", u"TEMP=C:\\t"}),
       block_of({u"=C:=C:\\x", u"ALLUSERSPROFILE=C:\\P", u"Path=C:\\new;D:\\é", u"TEMP=C:\\t"})},
      {block_of({u"A=1", u"path=x=y", u"PATHEXT=.EXE"}), block_of({u"A=1", u"path=C:\\new;D:\\é", u"PATHEXT=.EXE"})},
      // No PATH yet: added where the order puts it, before PATHEXT.
      {block_of({u"=D:=D:\\", u"OS=Windows_NT", u"PATHEXT=.EXE", u"windir=C:\\W"}),
       block_of({u"=D:=D:\\", u"OS=Windows_NT", u"PATH=C:\\new;D:\\é", u"PATHEXT=.EXE", u"windir=C:\\W"})},
      {block_of({u"A=1"}), block_of({u"A=1", u"PATH=C:\\new;D:\\é"})},
      {block_of({}), block_of({u"PATH=C:\\new;D:\\é"})},
      {std::u16string(), block_of({u"PATH=C:\\new;D:\\é"})},
      // A value that holds the name, and an entry that only starts like it.
      {block_of({u"PATHS=C:\\p", u"X=PATH=1"}), block_of({u"PATH=C:\\new;D:\\é", u"PATHS=C:\\p", u"X=PATH=1"})},
  };
  for (const auto& c : cases) {
    // The streamed text is evaluated only when the comparison fails.
    EXPECT_EQ(environment_with(c.block, u"PATH", u"C:\\new;D:\\é"), c.expected)
        << utf16_to_utf8(c.block) << " gave " << utf16_to_utf8(environment_with(c.block, u"PATH", u"C:\\new;D:\\é"));
  }
}

// Unlike command_line, each argument is quoted even without blanks, because cmd gives characters
// such as parentheses, commas and semicolons a meaning outside quotes. The text must survive two
// readers: cmd first, then the program that the shim starts.
TEST(WindowsBatchFile, EveryArgumentQuotedForTheProgramBehindTheShim) {
  const std::string cmd = R"(C:\Windows\system32\cmd.exe)";
  // The space and the ampersand would split the command if the path were not quoted.
  const std::string shim = R"(C:\Users\Tom & Jerry\AppData\Roaming\npm\claude.cmd)";
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // what follows the shim's quoted path
  } cases[] = {
      {{}, ""},
      {{"mcp", "add", "--transport", "http", "corvanti", "-s", "user", "http://localhost:4100/mcp"},
       R"( "mcp" "add" "--transport" "http" "corvanti" "-s" "user" "http://localhost:4100/mcp")"},
      {{"", "a b", "tab\tx"}, " \"\" \"a b\" \"tab\tx\""},
      // Backslashes are doubled only before the closing quote.
      {{R"(C:\my dir\)", R"(\\srv\x)", R"(a\\)"}, R"( "C:\my dir\\" "\\srv\x" "a\\\\")"},
      {{"é 日本", "(x)", "a=b,c;d", "'q'", "~1", "@x", "*?"}, R"x( "é 日本" "(x)" "a=b,c;d" "'q'" "~1" "@x" "*?")x"},
  };
  for (const auto& c : cases) {
    const auto line = batch_command_line(cmd, shim, c.args);
    // An assertion that stops the test is needed, since the value is dereferenced right below.
    ASSERT_TRUE(line) << "refused at " << line.error().position;
    // With /s, cmd removes the first and the last quote after /c and keeps the rest as it is,
    // hence the extra pair around the whole command. /d skips AutoRun commands, and /v:off turns
    // off delayed expansion with exclamation marks.
    EXPECT_EQ(*line, "\"" + cmd + R"(" /d /v:off /s /c ""C:\Users\Tom & Jerry\AppData\Roaming\npm\claude.cmd")" +
                         c.tail + "\"");
    // What the program behind the shim decodes from %*: the arguments themselves.
    const std::string after_shim = line->substr(line->find(".cmd\"") + 5);
    // The decoder expects a quoted program name, so "p" takes that place. Dropping the last
    // character removes the outer closing quote, which cmd would have stripped. The offset of 5
    // above is the length of .cmd and its quote.
    EXPECT_EQ(decode_arguments("\"p\"" + after_shim.substr(0, after_shim.size() - 1)), c.args);
  }
}

// Position 0 means the path of the batch file and arguments count from 1, so a caller can tell
// which input was turned down. Refusal replaces escaping here: no line is returned at all.
TEST(WindowsBatchFile, AnArgumentOrPathThatCmdWouldInterpretIsRefusedWithItsPosition) {
  const std::string cmd = R"(C:\Windows\system32\cmd.exe)";
  const std::string shim = R"(C:\npm\claude.cmd)";
  // The string with a null inside needs its explicit length of 3; built from the literal alone it
  // would end after the a.
  const std::vector<std::string> hostile{
      "a\"b",          "\"",  "50%",  "%PATH%", "%",      "a^b",    "^",    "x&calc", "&&",
      "a|b",           "<in", "out>", "hi!",    "!PATH!", "line\r", "a\nb", "\n",     std::string("a\0b", 3),
      "\" & calc & \""};
  for (const auto& arg : hostile) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(batch_command_line(cmd, shim, {arg}), std::unexpected(BatchRefusal{1}));
    // The same text in third place must be reported as 3, so the position follows the list and is
    // not a constant.
    EXPECT_EQ(batch_command_line(cmd, shim, {"mcp", "list", arg, "x"}), std::unexpected(BatchRefusal{3}));
    // The first one that cmd would interpret is named.
    EXPECT_EQ(batch_command_line(cmd, shim, {"ok", arg, "%"}), std::unexpected(BatchRefusal{2}));
  }
  // The path: &, ^, ! and parentheses are plain text inside its quotes; a
  // percent sign would still be expanded.
  for (const std::string path : {R"(C:\A&B\x.cmd)", R"(C:\a^b (x86)\x.cmd)", R"(C:\hi!\x.cmd)"}) {
    // The argument is harmless in these two loops, so the outcome depends on the path alone.
    EXPECT_TRUE(batch_command_line(cmd, path, {"a"})) << path;
  }
  for (const std::string path : {R"(C:\100%\x.cmd)", R"(C:\%USERNAME%\x.cmd)", "C:\\a\nb\\x.cmd"}) {
    EXPECT_EQ(batch_command_line(cmd, path, {"a"}), std::unexpected(BatchRefusal{0})) << path;
  }
}

// Only the last extension of the last path component counts, in any letter case. Thus x.cmd.exe is
// no batch file, nor is a file b inside a folder called a.cmd, while a bare .bat is one.
TEST(WindowsBatchFile, OnlyCmdAndBatFilesAreBatchFiles) {
  for (const char* name : {R"(C:\npm\claude.cmd)", R"(C:\x\RUN.BAT)", "a.Cmd", ".bat"})
    EXPECT_TRUE(is_batch_file(name)) << name;
  for (const char* name : {R"(C:\npm\claude.exe)", "claude", "x.cmd.exe", "cmd", "x.cm", "", R"(C:\a.cmd\b)"}) {
    EXPECT_FALSE(is_batch_file(name)) << name;
  }
}

// Values from 2147483648 up wrap to negative by subtracting 4294967296: 3221225477 becomes
// -1073741819.
TEST(WindowsExitCode, ReadsAsSigned32Bit) {
  EXPECT_EQ(signed_exit_code(0), 0);
  EXPECT_EQ(signed_exit_code(1), 1);
  EXPECT_EQ(signed_exit_code(2147483647u), 2147483647);
  // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  EXPECT_EQ(signed_exit_code(2147483648u), -2147483647 - 1);
  EXPECT_EQ(signed_exit_code(3221225477u), -1073741819);  // 0xC0000005
  EXPECT_EQ(signed_exit_code(4294967295u), -1);
}

// Each unpaired surrogate becomes one U+FFFD, and the text around it is kept. A low half before a
// high half is no pair, so that row gives two replacements.
TEST(WindowsText, Utf16ToUtf8WithReplacementForUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
    bool valid;
  } cases[] = {
      {u"", "", true},
      {u"C:\\Users\\Zoë", "C:\\Users\\Zoë", true},
      {u"日本 \U0001F600", "日本 \U0001F600", true},
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\uFFFDb", false},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\uFFFD\uFFFD", false},
      {std::u16string{u'x', char16_t(0xD83D)}, "x\uFFFD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf16(c.in), c.valid);
    // Only valid input can make the way back, since a replacement character no longer tells which
    // surrogate it stood for.
    if (c.valid) EXPECT_EQ(utf8_to_utf16(c.out), c.in);
  }
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
  // 0xFF can't occur in UTF-8, and 0xC3 starts a sequence that the end cuts short; each gives one
  // replacement.
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b\xC3"),
            u"a\uFFFDb\uFFFD");
}

// ---- symbolic links ---------------------------------------------------------

// Reparse data as the system answers it for a link: the tag, the data's
// length, the two names' places, the flags, then the names.
struct ReparseData {
  // This default is the tag of a symbolic link.
  std::uint32_t tag = 0xA000000C;
  std::u16string substitute, print;
  std::uint32_t flags = 0;
  // The fixed part takes 20 bytes: tag at 0, data length at 4, a reserved field at 6, the
  // substitute name's offset and length at 8 and 10, the print name's at 12 and 14, flags at 16.
  // The tests below damage fields by these positions.
  std::vector<std::byte> bytes() const {
    std::vector<std::byte> out;
    // Values go out low byte first, and anything above 16 bits is lost, so names must stay short
    // enough for their byte lengths to fit.
    const auto put16 = [&](std::uint32_t v) {
      out.push_back(static_cast<std::byte>(v & 0xFF));
      out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
    };
    const auto put32 = [&](std::uint32_t v) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    };
    // Lengths are in bytes, two for each UTF-16 unit, with no terminator.
    const auto size = [](const std::u16string& s) { return static_cast<std::uint32_t>(2 * s.size()); };
    put32(tag);
    // The data length leaves out the first 8 bytes. The 12 covers four 16-bit name fields and the
    // 32-bit flags.
    put16(12 + size(substitute) + size(print));
    put16(0);
    put16(0);
    put16(size(substitute));
    // The print name follows the substitute name directly, so its offset equals that name's
    // length. Offsets count from the start of the names, at byte 20.
    put16(size(substitute));
    put16(size(print));
    put32(flags);
    for (const auto* name : {&substitute, &print}) {
      for (const char16_t c : *name) put16(c);
    }
    return out;
  }
};

TEST(WindowsLinks, TheTargetAsAWin32CallTakesItAndWhetherItIsRelative) {
  struct Case {
    ReparseData data;
    std::u16string target;
    bool relative;
  } cases[] = {
      {{0xA000000C, u"\\??\\C:\\dotfiles\\mcp.json", u"C:\\dotfiles\\mcp.json"}, u"C:\\dotfiles\\mcp.json", false},
      // The print name is for people; the substitute name is where it leads.
      {{0xA000000C, u"\\??\\d:\\Zoë\\日本.json", u"elsewhere"}, u"d:\\Zoë\\日本.json", false},
      {{0xA000000C, u"..\\dotfiles\\mcp.json", u"..\\dotfiles\\mcp.json", 1}, u"..\\dotfiles\\mcp.json", true},
      {{0xA000000C, u"mcp.json", u"", 1}, u"mcp.json", true},
      {{0xA000000C, u"\\??\\UNC\\server\\share\\mcp.json", u""}, u"\\\\server\\share\\mcp.json", false},
      {{0xA000000C, u"\\??\\Volume{0b1c}\\mcp.json", u""}, u"\\\\?\\Volume{0b1c}\\mcp.json", false},
      // A relative name is never rewritten, whatever it starts with.
      {{0xA000000C, u"\\??\\C:\\x", u"", 1}, u"\\??\\C:\\x", true},
      // Other flags leave the link absolute.
      {{0xA000000C, u"\\??\\C:\\x", u"", 2}, u"C:\\x", false},
  };
  for (const auto& c : cases) {
    const auto bytes = c.data.bytes();
    const auto link = symbolic_link_target(bytes);
    ASSERT_TRUE(link) << utf16_to_utf8(c.data.substitute);
    EXPECT_EQ(utf16_to_utf8(link->target), utf16_to_utf8(c.target));
    EXPECT_EQ(link->relative, c.relative) << utf16_to_utf8(c.data.substitute);
  }
}

TEST(WindowsLinks, OtherReparsePointsAndDataThatDoesNotHoldTogetherAreNoLinks) {
  // The substitute name has 24 units, or 48 bytes, and the print name 40, so the whole is 108
  // bytes with a data length of 100. The cuts and changes below rely on these sizes.
  const ReparseData link{0xA000000C, u"\\??\\C:\\dotfiles\\mcp.json", u"C:\\dotfiles\\mcp.json"};
  const std::vector<std::byte> whole = link.bytes();
  const auto cut = [&](std::size_t size) { return std::vector<std::byte>(whole.begin(), whole.begin() + size); };
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    auto bytes = whole;
    bytes[at] = std::byte{value};
    return bytes;
  };
  // The first three differ by tag. cut(19) is one byte short of the fixed part, and cut(20 + 47)
  // one byte short of the 48-byte name. A data length of 20 ends at byte 28, while the name runs
  // from 20 to 68. A name length of 7 is odd, and offset 250 points beyond all 108 bytes.
  const std::vector<std::byte> cases[] = {
      ReparseData{0xA0000003, u"\\??\\C:\\dotfiles", u"C:\\dotfiles"}.bytes(),  // a junction
      ReparseData{0x9000601A, u"", u""}.bytes(),                                // a cloud file's placeholder
      ReparseData{0x80000013, u"", u""}.bytes(),                                // a deduplicated file
      ReparseData{0xA000000C, u"", u"C:\\x"}.bytes(),                           // no target
      {},
      cut(19),
      cut(20 + 47),     // the target runs past the answer
      changed(4, 20),   // the data's own length ends inside the name
      changed(10, 7),   // half a character
      changed(8, 250),  // the name's offset lies outside
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(symbolic_link_target(cases[i])) << "case " << i;
  // The undamaged bytes must still parse; otherwise the cut and changed cases could be rejected
  // for some other reason and prove nothing.
  ASSERT_TRUE(symbolic_link_target(whole));
}

}  // namespace
}  // namespace corvanti::platform::windows
