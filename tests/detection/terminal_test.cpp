#include "tavrolin/detection/terminal.h"

#include <gtest/gtest.h>

#include "detection/support.h"

namespace tavrolin::detection {
namespace {

using test::proc;
using test::snapshot_of;
using V = std::vector<std::string>;

TEST(Terminal, WindowsWalk) {
  // Parent pid 4 is in no snapshot here, so a walk that reaches it ends. In the loop case 100 and
  // 50 are each other's parent, and the walk has to stop by itself.
  const struct {
    const char* what;
    std::vector<ProcessInfo> chain;  // the tool first, pid 100
    std::string want;
  } cases[] = {
      {"cmd parent",
       {proc(100, 50, "claude.exe", {}, "C:\\t\\claude.exe"), proc(50, 4, "cmd.exe", {}, "C:\\Windows\\System32\\cmd.exe")},
       "Command Prompt"},
      {"upper-case path",
       {proc(100, 50, "claude.exe"), proc(50, 4, "CMD.EXE", {}, "C:\\WINDOWS\\SYSTEM32\\CMD.EXE")},
       "Command Prompt"},
      {"vscode.exe is not code.exe",
       {proc(100, 50, "claude.exe"), proc(50, 4, "vscode.exe", {}, "C:\\x\\vscode.exe")},
       "unknown"},
      {"nearest wins: shell inside Windows Terminal",
       {proc(100, 50, "claude.exe"), proc(50, 40, "pwsh.exe", {}, "C:\\p\\pwsh.exe"),
        proc(40, 4, "WindowsTerminal.exe", {}, "C:\\w\\WindowsTerminal.exe")},
       "PowerShell"},
      {"argv0 when exe unknown",
       {proc(100, 50, "claude.exe"), proc(50, 4, "code.exe", V{"C:\\VS\\Code.exe", "--x"})},
       "VS Code"},
      {"neither exe nor argv: passed over",
       {proc(100, 50, "claude.exe"), proc(50, 40, "x.exe"), proc(40, 4, "c", {}, "C:\\Cursor\\Cursor.exe")},
       "Cursor"},
      {"the tool itself first: Claude Desktop package",
       {proc(100, 50, "claude.exe", {}, "C:\\Program Files\\WindowsApps\\Claude_1.0_x64\\app\\claude.exe"),
        proc(50, 4, "cmd.exe", {}, "C:\\Windows\\cmd.exe")},
       "Claude Desktop"},
      {"chain leaves the snapshot", {proc(100, 50, "claude.exe")}, "unknown"},
      {"loop", {proc(100, 50, "claude.exe"), proc(50, 100, "x.exe", {}, "C:\\x.exe")}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_terminal(100, snapshot_of(c.chain), true), c.want) << c.what;
}

TEST(Terminal, DepthLimitAndTop) {
  std::vector<ProcessInfo> chain;
  // Each process is the child of the next pid, so 129 leads to the shell at 130. From 100 the
  // shell is the 31st process, beyond the limit.
  for (Pid p = 100; p < 130; ++p) chain.push_back(proc(p, p + 1, "x.exe", {}, "C:\\x.exe"));
  chain.push_back(proc(130, 4, "cmd.exe", {}, "C:\\cmd.exe"));
  EXPECT_EQ(detect_terminal(100, snapshot_of(chain), true), "unknown");
  // 24 plain ancestors and the shell as the 25th process examined.
  EXPECT_EQ(detect_terminal(106, snapshot_of(chain), true), "Command Prompt");
  // One step further down, the shell is the 26th process and no longer reached.
  EXPECT_EQ(detect_terminal(105, snapshot_of(chain), true), "unknown");
  // pid 1 ends the walk, even when it would match.
  EXPECT_EQ(detect_terminal(100, snapshot_of({proc(100, 1, "t"), proc(1, 0, "cmd", {}, "C:\\cmd.exe")}), true),
            "unknown");
}

TEST(Terminal, MacTableCaseSensitiveAndLinuxUnknown) {
  // Unlike a shell on Windows, zsh does not end the walk: it is passed over and the terminal
  // application above it gives the label.
  auto snap = snapshot_of({proc(100, 50, "claude", {}, "/usr/local/bin/claude"),
                           proc(50, 40, "zsh", {}, "/bin/zsh"),
                           proc(40, 2, "iTerm2", {}, "/Applications/iTerm.app/Contents/MacOS/iTerm2")});
  EXPECT_EQ(detect_terminal(100, snap, false), "iTerm2");
  auto lower = snapshot_of({proc(100, 40, "claude"), proc(40, 2, "t", {}, "/applications/iterm.app/x")});
  EXPECT_EQ(detect_terminal(100, lower, false), "unknown");
  // The same false flag covers macOS and Linux, so a Linux chain is walked too, but its terminal
  // matches nothing.
  auto linux_chain = snapshot_of({proc(100, 50, "claude", {}, "/usr/bin/claude"),
                                  proc(50, 40, "bash", {}, "/usr/bin/bash"),
                                  proc(40, 2, "gnome-terminal-server", {}, "/usr/libexec/gnome-terminal-server")});
  EXPECT_EQ(detect_terminal(100, linux_chain, false), "unknown");
}

TEST(Terminal, IsDesktop) {
  EXPECT_TRUE(is_desktop("Claude Desktop"));
  EXPECT_TRUE(is_desktop(std::optional<std::string>("Claude Desktop")));
  EXPECT_FALSE(is_desktop("VS Code"));
  EXPECT_FALSE(is_desktop("unknown"));
  // A missing terminal counts as not being a desktop application.
  EXPECT_FALSE(is_desktop(std::nullopt));
  EXPECT_FALSE(is_desktop(std::optional<std::string>()));
}

}  // namespace
}  // namespace tavrolin::detection
