// A cache of what the log readers extract from each file, shared by every
// thread that reads logs (enrichment workers, live usage, the dashboard).
//
// An entry is keyed by path and checked on every use against the open file's
// identity (device and file number), size and modification time, all taken
// from the open handle:
// - unchanged: the stored extract is used without reading;
// - grown, same identity, the last bytes read still in place: only the
//   appended part is read (a partial last line is read again once completed);
// - touched (same identity and size, another modification time) with those
//   bytes in place: nothing is read;
// - anything else (rewritten, truncated, replaced): the file is read afresh.
// A file modified within a few seconds of being read is not trusted by its
// metadata alone, since a same-size rewrite within the clock's granularity
// looks unchanged: its first and last 4 KiB before the last complete line are
// compared again (digests), and the file is read in full when they differ.
// Answers are identical to a fresh read, except for a file rewritten in place
// to the same size that keeps those bytes (the tools only append). Read failures
// are not cached.
// Memory is bounded by `max_bytes` (estimated): least recently used entries go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrolin::logs {

namespace detail {
struct LogCacheImpl;
}

class LogCache {
 public:
  explicit LogCache(std::size_t max_bytes = std::size_t{64} << 20);
  ~LogCache();
  LogCache(const LogCache&) = delete;
  LogCache& operator=(const LogCache&) = delete;

  struct Stats {
    std::uint64_t bytes_read = 0;    // file bytes read since construction
    std::uint64_t full_reads = 0;    // files read from their start
    std::uint64_t append_reads = 0;  // files read from their previous end
    std::uint64_t hits = 0;          // files answered without reading
    std::size_t entries = 0;
    std::size_t memory = 0;  // estimated bytes held
  };
  Stats stats() const;
  void clear();

  detail::LogCacheImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<detail::LogCacheImpl> impl_;
};

}  // namespace tavrolin::logs
