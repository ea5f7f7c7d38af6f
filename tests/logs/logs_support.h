// Temporary log roots and small writers for the log reader tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "tavrolin/records/config.h"

namespace tavrolin::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

inline void append_file(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::app);
  f << data;
}

// Moves a file's modification time into the past, as for a log nobody writes now.
inline void age_file(const fs::path& p, int seconds = 3600) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// A home with the four log roots.
struct LogHome {
  TempDir dir;
  records::Settings settings;
  LogHome() {
    settings.claude_projects_dir = (dir.path() / ".claude" / "projects").string();
    settings.codex_sessions_dir = (dir.path() / ".codex" / "sessions").string();
    settings.gemini_tmp_dir = (dir.path() / ".gemini" / "tmp").string();
    settings.copilot_session_state_dir = (dir.path() / ".copilot" / "session-state").string();
    settings.home = dir.path().string();
  }
  fs::path claude() const { return settings.claude_projects_dir; }
  fs::path codex() const { return settings.codex_sessions_dir; }
  fs::path gemini() const { return settings.gemini_tmp_dir; }
  fs::path copilot() const { return settings.copilot_session_state_dir; }
};

// One Claude assistant line as the tool writes it (compact JSON).
inline std::string claude_line(const std::string& ts, const std::string& msg_id, const std::string& req_id,
                               const std::string& model, int in, int out, int cache_read = 0,
                               const std::string& creation = "\"cache_creation_input_tokens\":0") {
  return "{\"parentUuid\":\"p\",\"type\":\"assistant\",\"timestamp\":\"" + ts + "\",\"requestId\":\"" + req_id +
         "\",\"message\":{\"id\":\"" + msg_id + "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"" +
         model + "\",\"content\":[{\"type\":\"text\",\"text\":\"hello \\\"usage\\\" world\"}],\"usage\":{"
         "\"input_tokens\":" + std::to_string(in) + ",\"output_tokens\":" + std::to_string(out) +
         ",\"cache_read_input_tokens\":" + std::to_string(cache_read) + "," + creation + "}}}\n";
}

}  // namespace tavrolin::test
