// Folding the rows of one conversation into one row. A desktop app restarts its
// program while a conversation goes on, and Claude Code continues a
// conversation under a new id after a compaction, so one stretch of work can
// arrive as several rows. Grouping never re-derives a figure: it picks, per
// conversation id, the most complete figure already computed, and adds the
// figures of the ids that make up one continued conversation.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrolin/reporting/report_row.h"

namespace tavrolin::reporting {

// Detector tool name -> its ccusage slug (tools without a slug are absent).
using SlugMap = std::map<std::string, std::string>;

// For one slug and a sorted list of conversation ids: each id mapped to the
// earliest id of the continued conversation it belongs to. Ids it leaves out
// map to themselves.
using ChainGroupsFn =
    std::function<std::map<std::string, std::string>(const std::string& slug, const std::vector<std::string>& ids)>;

// "live" 5, "matched" 4, "approximate_daily" 3, "no_data" 2, "error" 1,
// "pending" and every other status 0.
int status_rank(std::string_view status);

// (tokens_total with null as 0, 1 when live): the larger is the more complete
// running total of a conversation.
std::pair<std::int64_t, int> freshness(const ReportRow& row);

// One row for a group of rows of one conversation (unchanged when alone).
ReportRow merge_rows(const std::vector<ReportRow>& members, util::Micros now);

// Groups by (tool, chain key of the conversation id); rows without a
// conversation id stay one per row. Groups in the order of their first row.
// `chains` may be empty: every id is then its own chain.
std::vector<ReportRow> group_by_conversation(const std::vector<ReportRow>& rows, const SlugMap& slugs,
                                             const ChainGroupsFn& chains, util::Micros now);

}  // namespace tavrolin::reporting
