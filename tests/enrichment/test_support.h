// Small helpers shared by the enrichment tests: settings rooted in a
// temporary folder (support/temp_dir.h), files written as the
// tools write them, a time zone for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "support/processes.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void append_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

// Settings whose log roots lie under `home` (codex/sessions, claude/projects,
// gemini/tmp, copilot/session-state) and whose database is home/tavrolin.db.
// Without a home the roots are unset.
inline records::Settings temp_settings(const std::optional<fs::path>& home = std::nullopt) {
  records::Settings s;
  s.is_windows = platform::is_windows();
  if (home) {
    auto u = [](const fs::path& p) { return util::path_to_utf8(p); };
    s.home = u(*home);
    s.db_path = u(*home / "tavrolin.db");
    s.codex_sessions_dir = u(*home / "codex" / "sessions");
    s.claude_projects_dir = u(*home / "claude" / "projects");
    s.gemini_tmp_dir = u(*home / "gemini" / "tmp");
    s.copilot_session_state_dir = u(*home / "copilot" / "session-state");
  }
  return s;
}

}  // namespace tavrolin::test
