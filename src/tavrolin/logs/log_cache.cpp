#include "tavrolin/logs/log_cache.h"

#include <chrono>
#include <vector>

#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/util/time.h"

namespace tavrolin::logs {

namespace detail {
namespace {

// A file modified this close to its read may change again within the
// clock's granularity without its metadata showing it.
constexpr std::int64_t RACY_NS = 2'000'000'000;
constexpr std::size_t GUARD_BYTES = 4096;

std::string read_span(platform::LogFile& file, std::uint64_t at, std::size_t n) {
  std::string g(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    auto got = file.read_at(at + have, g.data() + have, n - have);
    if (!got) throw LogReadError("log file read failed");
    if (*got == 0) break;
    have += *got;
  }
  g.resize(have);
  return g;
}

// The first and the last bytes of the part already read: when they are still
// in place, the file was appended to rather than rewritten. Small files are
// thus compared whole.
std::string read_guard(platform::LogFile& file, std::uint64_t end) {
  std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(end, GUARD_BYTES));
  std::string g = read_span(file, 0, head);
  if (end > head) {
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(end - head, GUARD_BYTES));
    g += read_span(file, end - tail, tail);
  }
  // Kept as a 64-bit FNV-1a digest: entries stay small.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : g) h = (h ^ c) * 1099511628211ull;
  h ^= g.size();
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

void bump(std::atomic<std::uint64_t>* c, std::uint64_t by = 1) {
  if (c) c->fetch_add(by, std::memory_order_relaxed);
}

}  // namespace

void refresh(CacheEntry& entry, platform::LogFile& file, const platform::FileStamp& stamp,
             const std::function<std::unique_ptr<Extract>()>& make,
             std::atomic<std::uint64_t>* bytes_read, std::atomic<std::uint64_t>* full_reads,
             std::atomic<std::uint64_t>* append_reads, std::atomic<std::uint64_t>* hits) {
  const bool same_file = entry.valid && entry.extract && entry.stamp.device == stamp.device &&
                         entry.stamp.file_id == stamp.file_id;
  if (same_file && entry.stamp == stamp && !entry.racy) {
    bump(hits);
    return;
  }
  if (same_file && entry.extract->given_up() && stamp.size >= entry.stamp.size) {
    // Outgrew the extract's bound: it stays given up while the file only
    // grows, unread (a rewrite to a larger size is the one thing missed).
    bump(hits);
    entry.stamp = stamp;
    entry.racy = false;
    return;
  }
  if (stamp.size > MAX_LOG_SCAN_BYTES) {
    // Given up on unread; the stamp keeps it so until the file changes.
    entry.extract = make();
    entry.committed = 0;
    entry.guard.clear();
    entry.stamp = stamp;
    entry.racy = false;  // nothing was read that could be stale
    entry.valid = true;
    return;
  }
  const std::int64_t read_start_ns = util::now_micros() * 1000;
  // Grown, touched (the same size, its modification time moved: a restored
  // backup, a synced folder), or unchanged by its metadata but modified too
  // recently to trust that: when the bytes already read are still in place,
  // only what follows them (the appended part, or an unfinished last line) is
  // read again, and a touched file read to its end is not read at all.
  bool append = same_file && entry.extract->appendable() && stamp.size >= entry.committed &&
                stamp.size >= entry.stamp.size;
  if (append && read_guard(file, entry.committed) != entry.guard) append = false;
  if (append && stamp.size == entry.stamp.size && entry.committed == stamp.size) {
    bump(hits);
    entry.stamp = stamp;
    entry.racy = stamp.mtime_ns > read_start_ns - RACY_NS;
    return;
  }
  entry.valid = false;  // until this read completes
  std::uint64_t read = 0;
  try {
    if (append) {
      std::uint64_t committed = entry.committed;
      entry.extract->read(file, entry.committed, stamp.size, committed, read);
      entry.committed = committed;
      bump(append_reads);
    } else {
      entry.extract = make();
      std::uint64_t committed = 0;
      entry.extract->read(file, 0, stamp.size, committed, read);
      entry.committed = committed;
      bump(full_reads);
    }
    entry.guard = read_guard(file, entry.committed);
  } catch (...) {
    // Whatever the read met: counted, the entry emptied, the failure passed on.
    bump(bytes_read, read);
    entry.extract.reset();
    throw;
  }
  bump(bytes_read, read);
  entry.stamp = stamp;
  entry.racy = stamp.mtime_ns > read_start_ns - RACY_NS;
  entry.valid = true;
}

std::shared_ptr<CacheEntry> LogCacheImpl::acquire(FileKind kind, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex);
  auto k = std::make_pair(kind, key);
  auto it = slots.find(k);
  if (it != slots.end()) {
    lru.splice(lru.begin(), lru, it->second.lru);
    return it->second.entry;
  }
  lru.push_front(k);
  Slot slot;
  slot.entry = std::make_shared<CacheEntry>();
  slot.lru = lru.begin();
  auto entry = slot.entry;
  slots.emplace(std::move(k), std::move(slot));
  return entry;
}

void LogCacheImpl::account(FileKind kind, const std::string& key,
                           const std::shared_ptr<CacheEntry>& entry, std::size_t memory) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = slots.find(std::make_pair(kind, key));
  if (it == slots.end() || it->second.entry != entry) return;  // evicted meanwhile
  total = total - it->second.memory + memory;
  it->second.memory = memory;
  // Evict from the least recently used end, never the entry just used.
  while (total > max_bytes && lru.size() > 1) {
    auto victim = slots.find(lru.back());
    if (victim == slots.end() || victim->second.entry == entry) break;
    total -= victim->second.memory;
    lru.pop_back();
    slots.erase(victim);
  }
}

void LogCacheImpl::drop(FileKind kind, const std::string& key,
                        const std::shared_ptr<CacheEntry>& entry) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = slots.find(std::make_pair(kind, key));
  if (it == slots.end() || (entry && it->second.entry != entry)) return;
  total -= it->second.memory;
  lru.erase(it->second.lru);
  slots.erase(it);
}

namespace {
std::shared_ptr<const DirListing> make_listing(const std::filesystem::path& dir, bool with_paths) {
  auto l = std::make_shared<DirListing>();
  l->names = util::list_dir(dir);
  if (with_paths) {
    l->paths.reserve(l->names.size());
    l->keys.reserve(l->names.size());
    for (const auto& n : l->names) {
      l->paths.push_back(dir / util::path_from_utf8(n));
      l->keys.push_back(util::path_to_utf8(l->paths.back()));
    }
  }
  return l;
}
}  // namespace

std::shared_ptr<const DirListing> LogCacheImpl::list_dir(const std::filesystem::path& dir, const std::string& key,
                                                         bool with_paths) {
  constexpr std::size_t MAX_LISTINGS = 20000;
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(dir, ec);
  if (ec) return std::make_shared<const DirListing>();
  {
    std::lock_guard<std::mutex> lock(dirs_mutex);
    auto it = dirs.find(key);
    if (it != dirs.end() && it->second.mtime == mtime && !it->second.racy &&
        (it->second.with_paths || !with_paths))
      return it->second.listing;
  }
  // A folder changed within the clock's granularity of its listing may
  // change again without its time moving: list it again next time.
  const auto listed_at = std::filesystem::file_time_type::clock::now();
  auto listing = make_listing(dir, with_paths);
  std::lock_guard<std::mutex> lock(dirs_mutex);
  if (dirs.size() >= MAX_LISTINGS) dirs.clear();
  dirs[key] = Listing{mtime, mtime > listed_at - std::chrono::seconds(2), with_paths, listing};
  return listing;
}

std::shared_ptr<const DirListing> list_dir(LogCache* cache, const std::filesystem::path& dir, const std::string* key,
                                           bool with_paths) {
  if (!cache) return make_listing(dir, with_paths);
  if (key) return cache->impl().list_dir(dir, *key, with_paths);
  return cache->impl().list_dir(dir, util::path_to_utf8(dir), with_paths);
}

void forget(LogCache* cache, FileKind kind, const std::filesystem::path& path) {
  if (cache) cache->impl().drop(kind, util::path_to_utf8(path), nullptr);
}

}  // namespace detail

LogCache::LogCache(std::size_t max_bytes) : impl_(std::make_unique<detail::LogCacheImpl>(max_bytes)) {}
LogCache::~LogCache() = default;

LogCache::Stats LogCache::stats() const {
  Stats s;
  s.bytes_read = impl_->bytes_read.load();
  s.full_reads = impl_->full_reads.load();
  s.append_reads = impl_->append_reads.load();
  s.hits = impl_->hits.load();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  s.entries = impl_->slots.size();
  s.memory = impl_->total;
  return s;
}

void LogCache::clear() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->slots.clear();
  impl_->lru.clear();
  impl_->total = 0;
  std::lock_guard<std::mutex> dirs_lock(impl_->dirs_mutex);
  impl_->dirs.clear();
}

}  // namespace tavrolin::logs
