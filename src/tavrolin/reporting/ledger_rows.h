// The day's conversations seen in the tools' logs only: the ledger's records
// that no row of the day holds (no session row took the conversation, no live
// figure, no per-conversation row), each a row of its own, so that every
// (conversation, day) is counted once whether or not its process was seen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/reporting/report_row.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {
class Store;
}

namespace tavrolin::reporting {

// The status and display status of a row seen in the logs only.
inline constexpr const char* LOGS_ONLY_STATUS = "logs_only";
inline constexpr const char* LOGS_ONLY_DISPLAY = "seen in logs only";

// A log-only row from a ledger record: no process, no terminal; its time is
// the record's activity span.
ReportRow ledger_row(const records::LedgerRecord& record, util::Micros now);

// The rows of `records` whose conversation none of `held` holds.
std::vector<ReportRow> log_only_rows(const std::vector<records::LedgerRecord>& records, const std::vector<ReportRow>& held,
                                     util::Micros now);

// The ledger's records of `day` in the database `store` reads; none when the
// store has no file of its own.
std::vector<records::LedgerRecord> ledger_records_for_day(records::Store& store, const std::string& day);

// The ledger's version (changes with every write) for caches of past days.
std::string ledger_version(records::Store& store);

// The first read's progress as the page shows it; nothing when no read runs.
std::optional<records::HistoryProgress> history_progress(records::Store& store);

}  // namespace tavrolin::reporting
