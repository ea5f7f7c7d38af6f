/*
 * Merges rows that belong to one conversation into a single row. group_by_conversation asks the
 * chain function which ids continue one another, gives every row a key made of its tool and chain,
 * and passes each group to merge_rows. There the times and status are drawn from all members,
 * while tokens and costs are added over one representative per conversation id, so that a
 * conversation seen by several programs is not counted twice. Groups come out in the order in
 * which their first rows came in.
 */
#include "tavrolin/reporting/grouping.h"

#include <algorithm>
#include <set>

namespace tavrolin::reporting {

namespace {

std::string strip_suffix(const std::string& s, std::string_view suffix) {
  if (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix)
    return s.substr(0, s.size() - suffix.size());
  return s;
}

// Display names carry a surface suffix; the slug map is keyed by detector name.
std::optional<std::string> slug_for(const std::string& tool, const SlugMap& slugs) {
  // The full name is tried first, then the name without its suffix: "Codex Desktop" is looked up
  // as such and then as "Codex". An entry with an empty slug counts as not found.
  for (const std::string& name : {tool, strip_suffix(tool, " Desktop"), strip_suffix(tool, " CLI")}) {
    auto it = slugs.find(name);
    if (it != slugs.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> sum_of(const std::vector<const ReportRow*>& reps, std::optional<T> ReportRow::*key) {
  // The total stays empty when no representative has the figure, so an unknown sum is not passed
  // off as zero.
  std::optional<T> total;
  for (const ReportRow* r : reps)
    if (r->*key) total = total.value_or(T{}) + *(r->*key);
  return total;
}

std::string id_key(const RowId& id) {
  // The prefix keeps the number 5 ("i5") apart from the text "5" ("s5").
  if (const auto* n = std::get_if<std::int64_t>(&id)) return "i" + std::to_string(*n);
  return "s" + std::get<std::string>(id);
}

// The representatives' splits added up; none when a representative with a
// cost has none (the parts would not make the merged cost).
records::ModelSplit merged_split(const std::vector<const ReportRow*>& reps) {
  records::ModelSplit out;
  for (const ReportRow* r : reps) {
    if (r->model_split.empty()) {
      // With costs of 2.00 with a split and 1.00 without, the parts would explain only 2.00 of the
      // merged 3.00, so no split is given. A row with no cost or a zero cost takes nothing away
      // and is skipped.
      if (r->cost_usd && *r->cost_usd != 0.0) return {};
      continue;
    }
    records::add_split(out, r->model_split);
  }
  return out;
}

}  // namespace

int status_rank(std::string_view status) {
  static constexpr std::pair<std::string_view, int> table[] = {
      {"live", 5}, {"matched", 4}, {"approximate_daily", 3}, {"no_data", 2}, {"error", 1}, {"pending", 0},
  };
  for (const auto& [name, rank] : table)
    if (name == status) return rank;
  // A status outside the table, such as "running", ranks with "pending".
  return 0;
}

std::pair<std::int64_t, int> freshness(const ReportRow& row) {
  // Pairs compare by their first part, so tokens decide and being live only breaks a tie.
  return {row.tokens.total().value_or(0), row.is_live ? 1 : 0};
}

ReportRow merge_rows(const std::vector<ReportRow>& members, util::Micros now) {
  // `members` must not be empty. A lone row is returned untouched, with its own status, session
  // count and duration.
  if (members.size() == 1) return members.front();

  // The member with the most tokens, the earliest on a tie, supplies every field that is not set
  // anew below, such as id, repo and model.
  const ReportRow* lead = &members.front();
  for (const ReportRow& m : members)
    if (m.tokens.total().value_or(0) > lead->tokens.total().value_or(0)) lead = &m;

  // Earliest start and latest end, compared as instants; texts that do not
  // parse take no part.
  std::optional<std::string> started;
  std::optional<util::Micros> started_at;
  bool ongoing = false;
  std::optional<std::string> ended;
  std::optional<util::Micros> ended_at;
  bool any_live = false;
  for (const ReportRow& m : members) {
    if (auto t = as_utc(m.started_at); t && (!started_at || *t < *started_at)) {
      started_at = t;
      started = m.started_at;
    }
    // Only a missing end means ongoing; an end text that does not parse takes no part in the
    // latest end but does not make the row open.
    if (!m.ended_at) ongoing = true;
    if (auto t = as_utc(m.ended_at); t && (!ended_at || *t > *ended_at)) {
      ended_at = t;
      ended = m.ended_at;
    }
    any_live = any_live || m.is_live;
  }
  if (!started) started = lead->started_at;
  // One open member keeps the merged row open, so the latest end found among the others must be
  // discarded.
  if (ongoing) ended.reset();

  // One representative per conversation id: the freshest; a later member wins
  // only when strictly fresher. A member without an id stands for itself.
  std::vector<std::pair<std::optional<std::string>, const ReportRow*>> reps;
  for (const ReportRow& m : members) {
    // Two empty ids would compare equal, so members without an id skip the search; otherwise they
    // would all fall under one representative and their figures would be lost.
    auto it = m.conversation_id ? std::find_if(reps.begin(), reps.end(),
                                               [&](const auto& e) { return e.first == m.conversation_id; })
                                : reps.end();
    if (it == reps.end())
      reps.emplace_back(m.conversation_id, &m);
    else if (freshness(m) > freshness(*it->second))
      it->second = &m;
  }
  // Two rows of conversation A with 100 and 150 tokens and one of B with 40 leave the 150 and the
  // 40, so the merged total is 190, not 290.
  std::vector<const ReportRow*> rep_rows;
  for (const auto& e : reps) rep_rows.push_back(e.second);

  const ReportRow* by_status = &members.front();
  for (const ReportRow& m : members)
    if (status_rank(m.status) > status_rank(by_status->status)) by_status = &m;

  ReportRow out = *lead;
  out.started_at = started;
  out.ended_at = ended;
  out.duration_seconds = span_seconds(started, ended, now);
  for (const records::TokenFigureNames& n : records::TOKEN_FIGURES) {
    std::optional<std::int64_t> total;
    for (const ReportRow* r : rep_rows)
      if (const auto& v = r->tokens[n.figure]) total = total.value_or(0) + *v;
    out.tokens[n.figure] = total;
  }
  out.cost_usd = sum_of(rep_rows, &ReportRow::cost_usd);
  out.api_equivalent_usd = sum_of(rep_rows, &ReportRow::api_equivalent_usd);
  out.premium_requests = sum_of(rep_rows, &ReportRow::premium_requests);
  // The open member and the live one need not be the same, but without an open member the merged
  // row has an end and is not live.
  out.is_live = ongoing && any_live;
  out.status = by_status->status;
  out.display_status = display_status(out.status);
  // Every member counts here, also those that were passed over as representatives: the three rows
  // of A and B above make three sessions.
  out.sessions = static_cast<std::int64_t>(members.size());
  out.logs_only = std::all_of(members.begin(), members.end(), [](const ReportRow& m) { return m.logs_only; });
  out.unpriced = std::any_of(members.begin(), members.end(), [](const ReportRow& m) { return m.unpriced; });
  out.model_split = merged_split(rep_rows);
  return out;
}

std::vector<ReportRow> group_by_conversation(const std::vector<ReportRow>& rows, const SlugMap& slugs,
                                             const ChainGroupsFn& chains, util::Micros now) {
  // Chain keys per tool: ids of one continued conversation share the earliest id.
  std::map<std::string, std::map<std::string, std::string>> chain_of;  // tool -> id -> key
  std::vector<std::string> tools;
  for (const ReportRow& r : rows)
    if (std::find(tools.begin(), tools.end(), r.tool) == tools.end()) tools.push_back(r.tool);
  for (const std::string& tool : tools) {
    std::set<std::string> ids;
    for (const ReportRow& r : rows)
      if (r.tool == tool && r.conversation_id && !r.conversation_id->empty()) ids.insert(*r.conversation_id);
    // A tool left out of `chain_of`, for want of ids, a chain function or a slug, still has its
    // rows grouped by their own ids.
    if (ids.empty() || !chains) continue;
    auto slug = slug_for(tool, slugs);
    if (!slug) continue;
    chain_of[tool] = chains(*slug, std::vector<std::string>(ids.begin(), ids.end()));
  }

  // The map sorts by key, so the order of first appearance is kept apart.
  std::vector<std::string> order;
  std::map<std::string, std::vector<ReportRow>> groups;
  for (const ReportRow& r : rows) {
    std::string key;
    if (r.conversation_id && !r.conversation_id->empty()) {
      // An id that the chains do not mention is its own key. Tool "Codex CLI" with chain "abc"
      // gives "c9:Codex CLIabc", so the same id under another tool forms a separate group.
      std::string chain = *r.conversation_id;
      if (auto t = chain_of.find(r.tool); t != chain_of.end())
        if (auto c = t->second.find(chain); c != t->second.end()) chain = c->second;
      // Length-prefixed so that no tool name and id can collide with another pair.
      key = "c" + std::to_string(r.tool.size()) + ":" + r.tool + chain;
    } else {
      // Without a conversation id only rows with the same row id meet; the leading "r" keeps these
      // keys apart from the conversation keys, which begin with "c".
      key = "r" + id_key(r.id);
    }
    auto [it, inserted] = groups.try_emplace(key);
    if (inserted) order.push_back(key);
    it->second.push_back(r);
  }

  std::vector<ReportRow> out;
  out.reserve(order.size());
  for (const std::string& key : order) out.push_back(merge_rows(groups[key], now));
  return out;
}

}  // namespace tavrolin::reporting
