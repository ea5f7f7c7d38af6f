/*
 * Turns the usage of one day into report rows for the slugs whose tools are shown per chat, and
 * names the detector tools whose process rows these rows replace. conversation_rows first collects
 * the tools that have an open program, then fetches each slug's conversations and gives every one
 * a tool name, a stored session as template and a verdict on whether it is live. The template
 * lends what the usage record lacks, such as terminal, command and tier. A slug's tools count as
 * replaced only once its fetch has succeeded, so after a failure the caller still has their
 * process rows to show.
 */
#include "tavrolin/reporting/conversations.h"

#include <algorithm>
#include <cmath>

#include "platform/local_time.h"
#include "tavrolin/figures/surface.h"
#include "tavrolin/records/store_columns.h"

namespace tavrolin::reporting {

using records::SessionRow;
using util::Json;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first match in list order wins, whatever its start time, and a row without a tool matches
// nothing. The result points into `rows`, so it holds only while that vector is left unchanged.
const SessionRow* first_with_tool(const std::vector<SessionRow>& rows, const std::string& tool) {
  for (const SessionRow& r : rows)
    if (r.tool == tool) return &r;
  return nullptr;
}

// "Codex Desktop" for a non-command-line originator, else "Codex CLI".
std::string codex_tool_name(const std::optional<std::string>& originator) {
  if (originator && figures::codex_non_cli_originators().count(*originator)) return "Codex Desktop";
  return "Codex CLI";
}

// Whether now - last_activity <= conversation_live_window_seconds; an
// unreadable time is not recent.
bool recently_active(const ReportContext& ctx, const std::optional<std::string>& last_activity) {
  auto when = as_utc(last_activity);
  if (!when) return false;
  return util::seconds_between(*when, ctx.now) <= ctx.settings.conversation_live_window_seconds;
}

// The stored tier of the template row, else the detector's current tier.
std::optional<std::string> conversation_tier(const SessionRow* template_row, const detection::detectors::BaseDetector* detector) {
  std::optional<std::string> tier = template_row ? template_row->tier : std::nullopt;
  if (!tier && detector) tier = detector->account_tier();
  return tier;
}

}  // namespace

namespace detail {

bool conversation_is_live(const ReportContext& ctx, const std::string& tool,
                          const std::optional<std::string>& last_activity, const std::set<std::string>& ongoing_tools,
                          const std::vector<SessionRow>& open_rows) {
  // Given open rows, conversation_rows leaves this set empty for a day other than today, so
  // conversations of past days stop here even when a program of the tool runs now.
  if (!ongoing_tools.count(tool)) return false;
  // A desktop chat outlives its program (it sits in a tab), so recency stands in.
  if (ends_with(tool, "Desktop")) return recently_active(ctx, last_activity);
  // A terminal chat ends with its program: live only while a program started
  // before its last message still runs.
  auto when = as_utc(last_activity);
  if (!when) return false;
  for (const SessionRow& r : open_rows) {
    if (r.tool != tool || !r.is_open()) continue;
    auto started = as_utc(r.started_at);
    // A program started at 10:00 keeps a chat last active at 10:05 live; one started at 10:10 does
    // not, since it was not yet there for that message. Equal times count as live.
    if (started && *started <= *when) return true;
  }
  return false;
}

ReportRow conversation_row(const ReportContext& ctx, const DayConversation& c, const std::string& tool,
                           const SessionRow* template_row, bool live, const detection::detectors::BaseDetector* detector) {
  // Stands in for a missing template, so that the fields below can be read without a null check at
  // each one.
  static const SessionRow no_row;
  const SessionRow& tpl = template_row ? *template_row : no_row;
  const bool desktop = ends_with(tool, "Desktop");
  ReportRow r;
  const auto& conv = c.usage.conversation_id;
  r.id = "conv:" + conv.value_or("");
  r.tool = tool;
  const auto& repo = c.usage.repo;
  // An empty repo text counts as unknown and gives way to the template's.
  r.repo = repo && !repo->empty() ? repo : tpl.repo;
  r.terminal = desktop ? std::optional<std::string>("desktop") : tpl.terminal;
  r.origin = desktop ? "desktop" : "cli";
  r.command = tpl.command;
  r.started_at = c.first_activity;
  // A missing end is how day_rows and merge_rows recognise an open row, so a live conversation
  // must not carry its last activity as an end.
  r.ended_at = live ? std::nullopt : c.last_activity;
  r.duration_seconds = r.started_at ? span_seconds(r.started_at, r.ended_at, ctx.now) : std::nullopt;
  r.model = c.usage.models;
  r.tokens = records::map_figures<std::optional<std::int64_t>>(c.usage.tokens, records::count_value);
  r.cost_usd = records::real_value(c.usage.cost_usd);
  r.api_equivalent_usd = std::nullopt;
  r.premium_requests = c.usage.premium_requests;
  r.is_live = live;
  r.status = live ? "live" : "matched";
  r.display_status = display_status(r.status);
  r.tier = conversation_tier(template_row, detector);
  r.conversation_id = conv;
  r.sessions = 1;
  return r;
}

}  // namespace detail

std::pair<std::vector<ReportRow>, std::set<std::string>> conversation_rows(
    const ReportContext& ctx, const std::vector<SessionRow>& sessions, const std::string& day,
    const std::vector<SessionRow>* open_sessions) {
  std::vector<ReportRow> rows;
  std::set<std::string> replaced;
  const std::optional<util::CivilDay> civil = util::parse_date(day);
  if (!civil) return {rows, replaced};
  const util::DayWindow window = util::DayWindow::of_day(*civil);

  static const std::vector<SessionRow> none;
  const std::vector<SessionRow>& open_rows = open_sessions ? *open_sessions : none;
  std::set<std::string> ongoing;
  // Without open rows, `open_rows` is empty and conversation_is_live finds no program for a
  // terminal chat, so only desktop chats can come out live. With them, a tool can be ongoing only
  // when `day` is the local current date.
  if (!open_sessions) {
    for (const SessionRow& r : sessions)
      if (r.is_open() && r.tool) ongoing.insert(*r.tool);
  } else if (day == platform::local_date(ctx.now)) {
    for (const SessionRow& r : open_rows)
      if (r.is_open() && r.tool) ongoing.insert(*r.tool);
  }

  std::vector<std::string_view> slugs(std::begin(CHAT_PER_ROW_SLUGS), std::end(CHAT_PER_ROW_SLUGS));
  std::sort(slugs.begin(), slugs.end());
  for (std::string_view slug : slugs) {
    std::vector<std::string> tools;
    for (const auto& [name, d] : ctx.detectors)
      if (d && d->ccusage_slug == slug) tools.push_back(name);
    // A slug that no present detector uses is passed over before any fetch is made for it.
    if (tools.empty()) continue;

    std::vector<DayConversation> conversations;
    try {
      conversations = conversations_for_day(ctx.settings, ctx.fetcher, std::string(slug), window, ctx.log_cache);
    } catch (const std::exception&) {
      continue;  // the tool's run or its logs failed: the tool's process rows stay
    }
    // This also holds when the fetch gave no conversations: day_rows then drops the tool's ended
    // process rows and lists its open ones as running.
    replaced.insert(tools.begin(), tools.end());

    for (const DayConversation& c : conversations) {
      // The name comes from the conversation's originator, not from the detector names in `tools`,
      // so one slug can yield both desktop and command-line rows.
      const std::string tool = codex_tool_name(c.originator);
      const SessionRow* tpl = first_with_tool(sessions, tool);
      // The open rows are the second choice, for a program that is not among the day's sessions.
      if (!tpl) tpl = first_with_tool(open_rows, tool);
      const bool live = detail::conversation_is_live(ctx, tool, c.last_activity, ongoing, open_rows);
      const detection::detectors::BaseDetector* detector = nullptr;
      // A name without a detector leaves the pointer null, and the tier can then come from the
      // template alone.
      if (auto it = ctx.detectors.find(tool); it != ctx.detectors.end()) detector = it->second.get();
      rows.push_back(detail::conversation_row(ctx, c, tool, tpl, live, detector));
    }
  }
  return {rows, replaced};
}

}  // namespace tavrolin::reporting
