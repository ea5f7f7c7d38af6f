// The detector classes of the catalogue. Most tools differ only in data (one
// row of the table in tools.cpp) and share CommandLineToolDetector; the tools
// with rules of their own are subclasses.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "tavrolin/detection/detectors/base.h"

namespace tavrolin::detection::detectors {

// Which detector class recognises a row's tool: the common rule, or a class
// with a rule (or a reader) of its own.
enum class ToolRule { Common, ClaudeCode, CodexCli, GeminiCli, CopilotCli };

// The few names or markers of one row, written in place in the table.
class RowWords {
 public:
  static constexpr std::size_t MOST = 3;
  constexpr RowWords() = default;
  // In the constexpr table a row with more than MOST words fails to compile.
  constexpr RowWords(std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) words_[count_++] = w;
  }
  constexpr const std::string_view* begin() const { return words_.data(); }
  constexpr const std::string_view* end() const { return words_.data() + count_; }
  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }
  constexpr std::string_view front() const { return words_[0]; }
  constexpr std::string_view operator[](std::size_t i) const { return words_[i]; }
  constexpr operator std::span<const std::string_view>() const { return {words_.data(), count_}; }

 private:
  std::array<std::string_view, MOST> words_{};
  std::size_t count_ = 0;
};

// One row of the catalogue table.
struct ToolRow {
  std::string_view class_name;
  std::string_view tool_name;
  std::string_view source;
  RowWords names;    // bare, lower case, no ".exe"
  RowWords markers;  // argument markers
  std::optional<std::string_view> ccusage_slug;
  ToolRule rule = ToolRule::Common;
};

// The catalogue's process detectors, in catalogue order.
std::span<const ToolRow> catalogue_table();

// Whether any rule below can match a process with this OS name, so that the
// walk reads its command line: the names of the catalogue's rows, the
// JavaScript runtimes, Codex Desktop's server ("codex") and the executables
// of Copilot Desktop's bundles (names starting "copilot" or "github copilot",
// in any case). Every other process matches nothing and its command line is
// read only where someone asks for it (the terminal walk, for an ancestor
// whose executable path is unreadable).
bool command_line_needed(std::string_view os_name, bool is_windows);
// command_line_needed as the filter of a walk.
CommandLineFilter command_line_filter(bool is_windows);

// A tool recognised by the common rule (matches_tool) with its row's names and markers.
class CommandLineToolDetector : public ProcessDetector {
 public:
  CommandLineToolDetector(const ToolRow& tool, std::shared_ptr<const DetectorContext> context,
                          unsigned extra_capabilities = 0);
  bool matches(const ProcessInfo& proc) const override;
  const ToolRow& tool() const { return tool_; }

 private:
  const ToolRow& tool_;
};

// On Windows the common rule alone would take any "claude.exe"; the path or
// arguments must also say "claude-code" there.
class ClaudeCodeDetector : public CommandLineToolDetector {
 public:
  explicit ClaudeCodeDetector(std::shared_ptr<const DetectorContext> context);
  bool matches(const ProcessInfo& proc) const override;
  std::optional<std::string> account_tier() const override;
};

class CodexCliDetector : public CommandLineToolDetector {
 public:
  explicit CodexCliDetector(std::shared_ptr<const DetectorContext> context);
  std::optional<std::string> account_tier() const override;
};

class GeminiCliDetector : public CommandLineToolDetector {
 public:
  explicit GeminiCliDetector(std::shared_ptr<const DetectorContext> context);
  std::optional<std::string> account_tier() const override;
};

// Reads its usage from Copilot's own session state.
class CopilotCliDetector : public CommandLineToolDetector {
 public:
  explicit CopilotCliDetector(std::shared_ptr<const DetectorContext> context);
  records::UsageEntries local_usage_sessions(const util::DayWindow& window) const override;
};

// The desktop app's Codex server process: an "app-server" token, argument 0
// inside the app's folder, base name codex.
class CodexDesktopDetector : public ProcessDetector {
 public:
  explicit CodexDesktopDetector(std::shared_ptr<const DetectorContext> context);
  bool matches(const ProcessInfo& proc) const override;
  std::optional<std::string> account_tier() const override;
};

// macOS application-bundle paths only; never matches on Windows.
class CopilotDesktopDetector : public ProcessDetector {
 public:
  explicit CopilotDesktopDetector(std::shared_ptr<const DetectorContext> context);
  bool matches(const ProcessInfo& proc) const override;
  records::UsageEntries local_usage_sessions(const util::DayWindow& window) const override;
};

}  // namespace tavrolin::detection::detectors
