#include "tavrolin/limits/limits_feed.h"

#include "tavrolin/limits/limit_files.h"
#include "tavrolin/records/folder_list.h"

namespace tavrolin::limits {

namespace {

// The plan's limits are the account's: the rollouts of the first Codex folder tell them.
std::string first_folder(const std::string& setting) {
  auto folders = records::folder_list(setting);
  return folders.empty() ? std::string() : folders.front();
}

}  // namespace

LimitsFeed::LimitsFeed(const records::Settings& settings)
    : data_dir_(records::data_dir(settings)), codex_(first_folder(settings.codex_sessions_dir)) {}

int LimitsFeed::ingest(records::Store& store) {
  int stored = 0;
  for (const records::LimitReading& r : codex_.newest()) stored += store.record_limit_reading(r) ? 1 : 0;
  for (const records::LimitReading& r : read_claude_limits(data_dir_)) stored += store.record_limit_reading(r) ? 1 : 0;
  return stored;
}

}  // namespace tavrolin::limits
