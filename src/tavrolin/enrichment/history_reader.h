// Reading the tools' whole history into the conversation ledger: every
// conversation a usage source reports, cut into its local days by the same
// normalization and day slicing enrichment uses, so that a ledger record and
// a session row of the same conversation and day hold the same figures.
//
// A read writes in batches and only the conversations whose figures moved
// since they were last written (the ledger's stored totals against the
// source's), unless the days must be cut again (another time zone).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::enrichment {

// One source of conversations: the usage entries of `slug` active in
// [since, until), sliced with the reader of `slice_slug`. `tool` is the
// detector's tool name; for "codex" it is decided per conversation by the
// rollout's originator, for "claude" the surface by the logs' entry point.
struct HistorySource {
  std::string slug;
  std::string slice_slug;
  std::string tool;
  std::string surface = "cli";
  std::function<records::UsageEntries(const std::string& since, const std::string& until)> fetch;
  // The usage tool's daily report of the slug (its JSON), for pricing what
  // its session report leaves out (Claude's echoed subagent replies); empty:
  // such replies are not counted.
  std::function<util::Json()> daily;
};

// What `daily` runs: `ccusage <slug> daily --json --offline`.
using DailyReport = std::function<util::Json(const std::string& slug)>;

// The sources of the tools in `detectors` that have a usage source the
// history can read: ccusage for "claude", "codex" and "gemini" (through
// `fetcher`, which must outlive the sources), the local session reader for
// the tools that have one (Copilot).
std::vector<HistorySource> history_sources(const detection::detectors::DetectorsByTool& detectors, usage_tools::UsageFetcher& fetcher,
                                           const DailyReport& daily = {});

// The cost of `tokens` of `model` on `day` at the price the daily report gave
// that model that day (its cost over its weight); nothing when the report
// has no figures for them.
std::optional<double> priced_by_daily(const util::Json& daily, const std::string& day, const std::string& model,
                                      const records::TokenCounts& tokens);

// The conversation's records, one per local day with tokens. Days come from
// the reader's records; a conversation whose logs give none is filed whole
// under the local day of its last activity (none without one).
std::vector<records::LedgerRecord> conversation_day_records(const records::Settings& settings, const HistorySource& source,
                                                   const records::UsageEntry& entry, logs::LogCache* cache = nullptr);

// A text naming the machine's time zone by its offsets through a year: the
// days of the ledger are cut again when it changes.
std::string zone_signature();

struct HistoryReadOptions {
  std::string since;  // "YYYY-MM-DD"
  std::string until;  // exclusive
  bool recut = false;  // write every conversation, moved or not (a new zone)
  bool show_progress = false;  // keep the ledger's progress figures up to date
  std::size_t batch_size = 50;
  std::function<bool()> stop;  // asked between conversations; true ends the read
  bool live = false;  // the sources give live figures: the records are written as live
};

struct HistoryReadResult {
  std::int64_t conversations = 0;  // seen in the sources
  std::int64_t written = 0;        // whose records were written
  std::int64_t failed_sources = 0;
};

// Reads the sources' conversations of the options' days into `ledger`.
// A source that fails is counted and skipped; nothing is thrown but the
// ledger's own failures.
HistoryReadResult read_history(const records::Settings& settings, const std::vector<HistorySource>& sources,
                               records::ConversationLedger& ledger, const HistoryReadOptions& options,
                               logs::LogCache* cache = nullptr);

}  // namespace tavrolin::enrichment
