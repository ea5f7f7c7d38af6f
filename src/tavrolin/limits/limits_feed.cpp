#include "tavrolin/limits/limits_feed.h"

#include "tavrolin/limits/limit_files.h"

namespace tavrolin::limits {

LimitsFeed::LimitsFeed(const records::Settings& settings)
    : data_dir_(records::data_dir(settings)), codex_(settings.codex_sessions_dir) {}

int LimitsFeed::ingest(records::Store& store) {
  int stored = 0;
  for (const records::LimitReading& r : codex_.newest()) stored += store.record_limit_reading(r) ? 1 : 0;
  for (const records::LimitReading& r : read_claude_limits(data_dir_)) stored += store.record_limit_reading(r) ? 1 : 0;
  return stored;
}

}  // namespace tavrolin::limits
