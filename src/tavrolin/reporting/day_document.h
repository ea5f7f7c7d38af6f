// The day document: the dashboard's JSON for one calendar day. Every figure
// comes from the reporting operations, called in one fixed order, so that the
// dashboard, the tray and the upload agree.
#pragma once

#include <string>

#include "tavrolin/records/config.h"
#include "tavrolin/reporting/reporting.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"

namespace tavrolin::reporting {

// The serving entry point: opens a Store on settings.db_path for this call
// alone, builds the document (the local current date when `date_or_empty` is
// empty) and returns it as UTF-8 JSON text with every non-ASCII character
// \u-escaped. The Store is closed on every path; failures propagate.
// `log_cache` may be a long-lived cache of the caller's; without one, a cache
// for this call alone lets its steps share what they read from the logs.
std::string day_document_json(const Settings& settings, usage_tools::UsageFetcher& fetcher,
                              const detectors::DetectorsByTool& detectors, const std::string& date_or_empty,
                              logs::LogCache* log_cache = nullptr);

// Exposed for tests.
namespace detail {

// The document for `target_date` (echoed as given; a text that is no date
// selects nothing and yields zero totals), keys in order: date, totals,
// per_tool, sessions, hidden_noise_count. Store failures propagate.
util::OrderedJson build_payload(const ReportContext& ctx, Store& store, const std::string& target_date);

}  // namespace detail

}  // namespace tavrolin::reporting
