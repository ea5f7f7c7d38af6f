// What a log holds, told without reading it whole: a digest of its size and
// of its first and last 4 KiB. The tools only ever append to their logs, so a
// file whose modification time moved while these stayed put was touched (a
// restored backup, a synced folder, a copied home), not written: what is
// kept of it, and the usage tool's answer over it, stand.
//
// A rewrite in place to the same size that keeps those bytes goes unseen;
// the logs are never written so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrolin::usage_tools {

// The digest of the first `size` bytes of `path` (its size, its first and
// last 4 KiB of them); nothing when it cannot be read.
std::optional<std::uint64_t> edge_digest(const std::filesystem::path& path, std::uint64_t size);

// Edge digests kept per file while its size and modification time stay the
// same: a file is read (8 KiB) when first seen and when either moves, never
// otherwise. At most `max_files` are kept (all go past that; they are read
// again as asked). Thread-safe.
class ContentStamps {
 public:
  explicit ContentStamps(std::size_t max_files = 200000) : max_files_(max_files) {}
  // `key`: the file's path text; `modified`: its modification time in any
  // fixed unit. Nothing when the file cannot be read.
  std::optional<std::uint64_t> digest(const std::string& key, const std::filesystem::path& path,
                                      std::uint64_t size, std::int64_t modified);
  std::uint64_t reads() const;

 private:
  struct Kept {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint64_t digest = 0;
  };
  std::size_t max_files_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
  std::uint64_t reads_ = 0;
};

// The process's own, shared by the views and the fingerprints of the log trees.
ContentStamps& content_stamps();

}  // namespace tavrolin::usage_tools
