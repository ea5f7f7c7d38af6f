/*
 * Fingerprints a file from its size and its two ends, and remembers the result while size and
 * modification time stay the same. A lookup that misses reads the file through edge_digest and
 * stores the new digest under the caller's key. One mutex guards the kept digests and the read
 * counter, but is not held during file access.
 */
#include "tavrolin/usage_tools/content_stamp.h"

#include <algorithm>
#include <string_view>

#include "platform/log_file.h"

namespace tavrolin::usage_tools {

namespace {

constexpr std::uint64_t kEdgeBytes = 4096;

// FNV-1a: passing an earlier result as `h` continues that hash over more bytes.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Reads [at, at + n) whole; false on a read error or a file shorter than that.
bool read_span(platform::LogFile& file, std::uint64_t at, std::size_t n, std::string& out) {
  out.assign(n, '\0');
  std::size_t have = 0;
  // A read may give fewer bytes than asked, so it goes on from where the last one ended.
  while (have < n) {
    const auto got = file.read_at(at + have, out.data() + have, n - have);
    if (!got || *got == 0) return false;
    have += *got;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> edge_digest(const std::filesystem::path& path, std::uint64_t size) {
  auto file = platform::open_log_file(path);
  if (!file) return std::nullopt;
  // The size is hashed first, so an empty file still has a digest.
  std::uint64_t h = fnv(14695981039346656037ull, std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
  std::string span;
  const std::size_t head = static_cast<std::size_t>(std::min(size, kEdgeBytes));
  if (!read_span(*file, 0, head, span)) return std::nullopt;
  h = fnv(h, span);
  // The two spans never overlap: at size 5000 the head is 4096 bytes and the tail the last 904; at
  // 10000 the tail starts at 5904.
  if (size > head) {
    const std::size_t tail = static_cast<std::size_t>(std::min(size - head, kEdgeBytes));
    if (!read_span(*file, size - tail, tail, span)) return std::nullopt;
    h = fnv(h, span);
  }
  return h;
}

std::optional<std::uint64_t> ContentStamps::digest(const std::string& key, const std::filesystem::path& path,
                                                   std::uint64_t size, std::int64_t modified) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = kept_.find(key); it != kept_.end() && it->second.size == size && it->second.modified == modified)
      return it->second.digest;
  }
  // Read without the lock, so a slow disk does not hold up other callers. Two threads may read the
  // same file at once; the later store wins.
  const auto d = edge_digest(path, size);
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!d) {
    // A stale digest must not outlast a failed read.
    kept_.erase(key);
    return std::nullopt;
  }
  // Replacing a key already kept does not grow the map, so it never triggers the clearing.
  if (kept_.size() >= max_files_ && !kept_.count(key)) kept_.clear();
  kept_[key] = {size, modified, *d};
  return d;
}

std::uint64_t ContentStamps::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

ContentStamps& content_stamps() {
  static ContentStamps stamps;
  return stamps;
}

}  // namespace tavrolin::usage_tools
