// Names the terminal or host application that launched a process by walking its
// parent chain in a snapshot and matching executable paths against a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/detection/process_snapshot.h"

namespace tavrolin::detection {

inline constexpr std::string_view UNKNOWN_TERMINAL = "unknown";
inline constexpr int MAX_WALK_DEPTH = 25;

struct AppMarker {
  std::string_view marker;
  std::string_view label;
};

// Lower case; compared with the lower-cased path.
inline constexpr AppMarker WIN_MARKERS[] = {
    {"\\windowsterminal.exe", "Windows Terminal"},
    {"\\powershell.exe", "PowerShell"},
    {"\\pwsh.exe", "PowerShell"},
    {"\\cmd.exe", "Command Prompt"},
    {"\\code - insiders.exe", "VS Code Insiders"},
    {"\\code.exe", "VS Code"},
    {"\\cursor.exe", "Cursor"},
    {"\\warp.exe", "Warp"},
    {"\\wezterm-gui.exe", "WezTerm"},
    {"\\alacritty.exe", "Alacritty"},
    {"\\hyper.exe", "Hyper"},
    {"\\windowsapps\\claude_", "Claude Desktop"},
};

// Compared case-sensitively; in force on every platform but Windows.
inline constexpr AppMarker MAC_MARKERS[] = {
    {"/Applications/Utilities/Terminal.app", "Terminal.app"},
    {"/System/Applications/Utilities/Terminal.app", "Terminal.app"},
    {"/Applications/iTerm.app", "iTerm2"},
    {"/Applications/Visual Studio Code.app", "VS Code"},
    {"/Applications/Visual Studio Code - Insiders.app", "VS Code Insiders"},
    {"/Applications/Cursor.app", "Cursor"},
    {"/Applications/Warp.app", "Warp"},
    {"/Applications/WezTerm.app", "WezTerm"},
    {"/Applications/Alacritty.app", "Alacritty"},
    {"/Applications/Hyper.app", "Hyper"},
    {"/Applications/kitty.app", "kitty"},
    {"/Applications/Claude.app", "Claude Desktop"},
};

inline constexpr std::string_view DESKTOP_APP_LABELS[] = {"Claude Desktop"};

// The label of the nearest known application on the parent chain of `pid`
// (the process itself first), or "unknown".
std::string detect_terminal(Pid pid, const Snapshot& snapshot, bool is_windows);

// True exactly for a label of DESKTOP_APP_LABELS; nothing gives false.
// Takes text of any kind, or an optional text.
bool is_desktop(std::optional<std::string_view> terminal);

}  // namespace tavrolin::detection
