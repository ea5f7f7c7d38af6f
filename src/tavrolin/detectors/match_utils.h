// The matching rule most command-line tool detectors share, and its helpers.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tavrolin/process_snapshot.h"

namespace tavrolin::detectors {

// Exact argument tokens that mark a server or protocol endpoint, never a session.
inline constexpr std::string_view _DAEMON_ARGV_TOKENS[] = {
    "mcp", "serve", "gateway", "--acp", "--mcp", "--server", "app-server", "mcp-server",
    "--experimental-acp"};
inline constexpr std::string_view _JS_RUNTIME_NAMES[] = {"bun", "deno", "node"};

// A trailing ".exe" (any case) removed on every platform; lower-cased on Windows only.
std::string _norm_name(std::string_view name, bool is_windows);
// The text after the last "/" or "\".
std::string_view _basename(std::string_view path);

// True when `proc` is an interactive session of the tool with process names
// `names` (bare, lower case) and argument markers `argv_markers` (substrings
// of one argument token of a JavaScript runtime process).
bool matches_tool(const ProcessInfo& proc, std::span<const std::string_view> names,
                  std::span<const std::string_view> argv_markers, bool is_windows);

// Facts the rule derives from a process; ProcessInfo caches them.
ProcessMatchFacts compute_match_facts(const ProcessInfo& proc, bool is_windows);

}  // namespace tavrolin::detectors
