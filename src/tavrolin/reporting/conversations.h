// Per-conversation rows for tools whose one program hosts many chats (Codex:
// the desktop app runs every conversation inside itself). Built from the usage
// tool's conversations of the day, they replace that tool's process rows.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrolin/reporting/reporting.h"

namespace tavrolin::reporting {

// The ccusage slugs whose tools are shown one row per conversation.
inline constexpr std::string_view CHAT_PER_ROW_SLUGS[] = {"codex"};

// Conversation rows of `day` ("YYYY-MM-DD") and the detector tool names they
// replace. `open_sessions` are all open rows of the Store (null: judge from
// `sessions` alone). An invalid day gives nothing; a failed fetch leaves that
// slug's tools unreplaced.
std::pair<std::vector<ReportRow>, std::set<std::string>> conversation_rows(
    const ReportContext& ctx, const std::vector<records::SessionRow>& sessions, const std::string& day,
    const std::vector<records::SessionRow>* open_sessions);

// Exposed for tests.
namespace detail {

// Can the conversation still grow? Not unless its tool is ongoing; a desktop
// chat while recently active; a terminal chat while an open row of its tool
// started no later than its last activity.
bool conversation_is_live(const ReportContext& ctx, const std::string& tool,
                          const std::optional<std::string>& last_activity, const std::set<std::string>& ongoing_tools,
                          const std::vector<records::SessionRow>& open_rows);

// One conversation row from a day conversation record.
ReportRow conversation_row(const ReportContext& ctx, const DayConversation& conversation, const std::string& tool,
                           const records::SessionRow* template_row, bool live, const detection::detectors::BaseDetector* detector);

}  // namespace detail

}  // namespace tavrolin::reporting
