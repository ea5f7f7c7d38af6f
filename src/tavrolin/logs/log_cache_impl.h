// Internals shared by the readers and the log cache: what is extracted from
// one file, and the one routine that brings an extract up to date, used both
// with a cache and for a fresh read, so that both give the same answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <utility>

#include "platform/log_file.h"
#include "tavrolin/logs/jsonl_scan.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::logs::detail {

// What a reader keeps of one file. Line-based extracts take the file's
// complete lines one by one (commit_line) and its unfinished last piece
// separately (tail_line), so that the piece can be dropped and read again once
// the writer completes it.
//
// An extract that outgrows MAX_EXTRACT_BYTES while it reads is given up: it
// drops what it held, reads no further and gives nothing (the usage tool's own
// figures stand, never a partial sum), and the file is not read again while it
// only grows. So a log, however many lines it holds, costs a bounded extract.
class Extract {
 public:
  virtual ~Extract() = default;
  // Reads [from, to) of the file; `committed` ends up after the last complete line.
  virtual void read(platform::LogFile& file, std::uint64_t from, std::uint64_t to,
                    std::uint64_t& committed, std::uint64_t& bytes_read) {
    if (given_up_) return;
    clear_tail();
    scan::stream_lines(file, from, to, committed, bytes_read,
                       [this](std::string_view line, bool complete) {
                         if (complete) commit_line(line);
                         else tail_line(line);
                         if (memory() <= MAX_EXTRACT_BYTES) return true;
                         give_up();
                         return false;
                       });
  }
  // Whether the part already read stays valid when the file grows.
  virtual bool appendable() const { return true; }
  // Estimated bytes held; cheap, since it is asked after every line.
  virtual std::size_t memory() const = 0;
  bool given_up() const { return given_up_; }

 protected:
  virtual void commit_line(std::string_view line) { (void)line; }
  virtual void tail_line(std::string_view line) { (void)line; }
  virtual void clear_tail() {}
  // Frees everything the extract holds; memory() is small afterwards.
  virtual void clear_all() {}
  void give_up() {
    clear_all();
    given_up_ = true;
  }

 private:
  bool given_up_ = false;
};

enum class FileKind { Claude, Codex, Gemini, Copilot };

struct CacheEntry {
  std::mutex mutex;
  bool valid = false;
  platform::FileStamp stamp;
  std::uint64_t committed = 0;
  std::string guard;  // digest of the first and last bytes before `committed`: tells an append from a rewrite
  bool racy = true;   // modified too close to the read to trust the metadata alone
  std::unique_ptr<Extract> extract;
};

// A folder's entries, sorted by name; with their paths and path texts when asked for.
struct DirListing {
  std::vector<std::string> names;
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> keys;
};

struct LogCacheImpl {
  explicit LogCacheImpl(std::size_t max) : max_bytes(max) {}

  struct Slot {
    std::shared_ptr<CacheEntry> entry;
    std::size_t memory = 0;
    std::list<std::pair<FileKind, std::string>>::iterator lru;
  };

  std::size_t max_bytes;
  std::mutex mutex;  // guards slots, lru and total
  std::map<std::pair<FileKind, std::string>, Slot> slots;
  std::list<std::pair<FileKind, std::string>> lru;  // most recently used first
  std::size_t total = 0;

  std::atomic<std::uint64_t> bytes_read{0}, full_reads{0}, append_reads{0}, hits{0};

  // Folder listings, checked against the folder's modification time (which
  // moves when an entry is added, removed or renamed), so that finding a
  // conversation's files in a home with hundreds of projects costs one stat
  // per folder instead of several look-ups.
  struct Listing {
    std::filesystem::file_time_type mtime;
    bool racy = true;
    bool with_paths = false;
    std::shared_ptr<const DirListing> listing;
  };
  std::mutex dirs_mutex;
  std::unordered_map<std::string, Listing> dirs;
  std::shared_ptr<const DirListing> list_dir(const std::filesystem::path& dir, const std::string& key,
                                             bool with_paths);

  std::shared_ptr<CacheEntry> acquire(FileKind kind, const std::string& key);
  void account(FileKind kind, const std::string& key, const std::shared_ptr<CacheEntry>& entry,
               std::size_t memory);
  void drop(FileKind kind, const std::string& key, const std::shared_ptr<CacheEntry>& entry);
};

// Brings `entry` up to date with the open file (reading all of it, only its
// appended part, or nothing). Throws LogReadError; the entry is then invalid.
void refresh(CacheEntry& entry, platform::LogFile& file, const platform::FileStamp& stamp,
             const std::function<std::unique_ptr<Extract>()>& make,
             std::atomic<std::uint64_t>* bytes_read, std::atomic<std::uint64_t>* full_reads,
             std::atomic<std::uint64_t>* append_reads, std::atomic<std::uint64_t>* hits);

// Calls use(const Ex&) with the up-to-date extract of `path`: through the
// cache when one is given, else from a fresh read. False when the file cannot
// be opened (use is not called). Throws LogReadError on a read failure.
template <class Ex, class Use>
bool with_extract(LogCache* cache, FileKind kind, const std::filesystem::path& path, Use&& use) {
  auto file = platform::open_log_file(path);
  if (!file) return false;
  auto stamp = file->stamp();
  if (!stamp) throw LogReadError("log file metadata unreadable");
  auto make = [] { return std::unique_ptr<Extract>(new Ex()); };
  if (!cache) {
    CacheEntry entry;
    refresh(entry, *file, *stamp, make, nullptr, nullptr, nullptr, nullptr);
    use(static_cast<const Ex&>(*entry.extract));
    return true;
  }
  LogCacheImpl& impl = cache->impl();
  std::string key = util::path_to_utf8(path);
  auto entry = impl.acquire(kind, key);
  std::size_t memory = 0;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    try {
      refresh(*entry, *file, *stamp, make, &impl.bytes_read, &impl.full_reads, &impl.append_reads,
              &impl.hits);
    } catch (...) {
      // Whatever the read met: the half-made entry goes, the failure is passed on.
      impl.drop(kind, key, entry);
      throw;
    }
    use(static_cast<const Ex&>(*entry->extract));
    memory = entry->extract->memory() + entry->guard.capacity() + key.size() + sizeof(CacheEntry);
  }
  impl.account(kind, key, entry, memory);
  return true;
}

// An up-to-date extract held for the length of one reader call: a cache
// entry stays locked (so no other thread changes it meanwhile), a fresh read
// is owned. Several files of one conversation are held at once, always in the
// same order, so two calls cannot deadlock.
template <class Ex>
struct Held {
  std::shared_ptr<CacheEntry> entry;
  std::unique_lock<std::mutex> lock;
  std::unique_ptr<Extract> own;
  const Ex* ex = nullptr;
};

// Nothing when the file cannot be opened. Throws LogReadError.
template <class Ex>
std::optional<Held<Ex>> hold_extract(LogCache* cache, FileKind kind, const std::filesystem::path& path) {
  auto file = platform::open_log_file(path);
  if (!file) return std::nullopt;
  auto stamp = file->stamp();
  if (!stamp) throw LogReadError("log file metadata unreadable");
  auto make = [] { return std::unique_ptr<Extract>(new Ex()); };
  Held<Ex> held;
  if (!cache) {
    CacheEntry entry;
    refresh(entry, *file, *stamp, make, nullptr, nullptr, nullptr, nullptr);
    held.own = std::move(entry.extract);
    held.ex = static_cast<const Ex*>(held.own.get());
    return held;
  }
  LogCacheImpl& impl = cache->impl();
  std::string key = util::path_to_utf8(path);
  held.entry = impl.acquire(kind, key);
  held.lock = std::unique_lock<std::mutex>(held.entry->mutex);
  try {
    refresh(*held.entry, *file, *stamp, make, &impl.bytes_read, &impl.full_reads, &impl.append_reads,
            &impl.hits);
  } catch (...) {
    // Whatever the read met: the half-made entry goes, the failure is passed on.
    impl.drop(kind, key, held.entry);
    throw;
  }
  held.ex = static_cast<const Ex*>(held.entry->extract.get());
  impl.account(kind, key, held.entry,
               held.ex->memory() + held.entry->guard.capacity() + key.size() + sizeof(CacheEntry));
  return held;
}

// The entries of a folder (none when it cannot be listed), through the
// cache's listings when there is a cache. `key`: the folder's path text, when
// the caller has it.
std::shared_ptr<const DirListing> list_dir(LogCache* cache, const std::filesystem::path& dir,
                                           const std::string* key = nullptr, bool with_paths = false);

// Forgets a path that no longer opens, so that nothing stale is kept for it.
void forget(LogCache* cache, FileKind kind, const std::filesystem::path& path);

}  // namespace tavrolin::logs::detail
