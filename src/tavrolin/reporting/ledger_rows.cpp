/*
 * Turns ledger records into report rows and asks the ledger single questions. log_only_rows
 * gathers the conversation ids the held rows already carry and sends each remaining record through
 * ledger_row. The functions that take a Store open a ConversationLedger on the store's file for
 * one question and let it go on return; with an empty path they answer with an empty result and
 * open nothing.
 */
#include "tavrolin/reporting/ledger_rows.h"

#include <set>

#include "tavrolin/records/store.h"

namespace tavrolin::reporting {

using records::ConversationLedger;
using records::LedgerRecord;
using records::Store;
using records::TokenFigure;

ReportRow ledger_row(const LedgerRecord& record, util::Micros now) {
  const bool desktop = record.surface == "desktop";
  ReportRow r;
  // The id is text, while a stored session's is an integer, so attach_model_splits passes over
  // this row and the split set below stays.
  r.id = "log:" + record.conversation_id;
  r.tool = surface_tool_name(record.tool, desktop);
  r.repo = record.repo;
  r.terminal = std::nullopt;
  r.origin = desktop ? "desktop" : "cli";
  r.started_at = record.first_activity;
  r.ended_at = record.last_activity;
  r.duration_seconds = span_seconds(r.started_at, r.ended_at, now);
  r.model = record.models;
  r.tokens = records::map_figures<std::optional<std::int64_t>>(record.tokens,
                                                               [](std::int64_t v) { return std::optional(v); });
  // The unpriced flag wins over an amount the record may carry: the cost is then null, and the
  // split is held back too.
  r.cost_usd = record.unpriced ? std::nullopt : record.cost_usd;
  r.unpriced = record.unpriced;
  if (!record.unpriced) r.model_split = record.model_split;
  r.status = LOGS_ONLY_STATUS;
  r.display_status = LOGS_ONLY_DISPLAY;
  r.conversation_id = record.conversation_id;
  r.logs_only = true;
  r.is_live = record.live;
  r.sessions = 1;
  return r;
}

std::vector<ReportRow> log_only_rows(const std::vector<LedgerRecord>& records, const std::vector<ReportRow>& held,
                                     util::Micros now) {
  std::set<std::string> taken;
  // A held row without a conversation id keeps no record out.
  for (const ReportRow& r : held)
    if (r.conversation_id) taken.insert(*r.conversation_id);
  std::vector<ReportRow> out;
  for (const LedgerRecord& rec : records)
    if (!taken.count(rec.conversation_id)) out.push_back(ledger_row(rec, now));
  return out;
}

std::vector<LedgerRecord> ledger_records_for_day(Store& store, const std::string& day) {
  const std::string path = store.file_path();
  if (path.empty()) return {};
  ConversationLedger ledger(path);
  return ledger.records_for_day(day);
}

std::string ledger_version(Store& store) {
  const std::string path = store.file_path();
  if (path.empty()) return {};
  ConversationLedger ledger(path);
  return ledger.version();
}

std::optional<records::HistoryProgress> history_progress(Store& store) {
  const std::string path = store.file_path();
  if (path.empty()) return std::nullopt;
  ConversationLedger ledger(path);
  records::HistoryProgress p = ledger.progress();
  if (!p.running) return std::nullopt;
  return p;
}

}  // namespace tavrolin::reporting
