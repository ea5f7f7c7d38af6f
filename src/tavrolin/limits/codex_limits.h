// limits/: official plan limits (the 5-hour and weekly windows): where the
// readings come from, their pace, and how they are shown.
//
// Codex writes its account's rate limits into every token_count event of a
// rollout: rate_limits.primary and .secondary, each used_percent,
// window_minutes and resets_at (Unix seconds). A window is known by its
// length, not by its key (a free plan's weekly window comes as primary);
// older versions write null throughout.
//
// The newest reading is in the tail of the rollout written last, so only
// that tail is read, and only when the file changed since the last call.
// Readers of outside files: nothing here throws or fails outward.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tavrolin/records/limits.h"
#include "tavrolin/util/json.h"

namespace tavrolin::limits {

// How much of a rollout's end is read for its newest reading.
inline constexpr std::uintmax_t CODEX_TAIL_BYTES = 256 * 1024;

// The readings of one rollout line: empty unless it is a token_count event
// with rate limits of the "codex" limit (or of no named limit), a timestamp
// and, per window, a number used_percent and a positive integer window_minutes.
std::vector<records::LimitReading> codex_line_limits(const util::Json& line);

// The newest readings in the last `tail_bytes` of one rollout (the last line
// that carries any); empty when there is none or the file cannot be read.
std::vector<records::LimitReading> codex_file_limits(const std::filesystem::path& file,
                                            std::uintmax_t tail_bytes = CODEX_TAIL_BYTES);

// The rollouts of the two newest day folders of the dated tree under `root`
// (root/YYYY/MM/DD/*.jsonl), newest-modified first.
std::vector<std::filesystem::path> recent_rollouts(const std::filesystem::path& root);

// The newest readings under a rollout tree, remembering the file it read
// them from so that an unchanged newest file is not read again. Thread-safe.
class CodexLimitsReader {
 public:
  explicit CodexLimitsReader(std::string sessions_root) : root_(std::move(sessions_root)) {}
  std::vector<records::LimitReading> newest();

 private:
  std::string root_;
  std::mutex mutex_;
  std::filesystem::path file_;
  std::uintmax_t size_ = 0;
  std::filesystem::file_time_type mtime_{};
  std::vector<records::LimitReading> readings_;
};

}  // namespace tavrolin::limits
