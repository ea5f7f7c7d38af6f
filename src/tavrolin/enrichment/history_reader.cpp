/*
 * Turns the usage of past conversations into one ledger record per conversation and local day.
 * history_sources decides who is asked, and read_history fetches from all of them before it cuts
 * anything. Each conversation whose stored total no longer matches goes through
 * conversation_day_records, which takes the days from the log reader and the figures from the
 * usage entry. Claude conversations may then gain the echoed replies, priced out of a daily report
 * that is fetched at most once per read. The records reach the ledger in batches, one whole
 * conversation at a time, so its days are replaced together.
 */
#include "tavrolin/enrichment/history_reader.h"

#include <algorithm>
#include <set>

#include "platform/local_time.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/figures/surface.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {

using records::LedgerRecord;
using records::Settings;
using records::TokenCounts;
using records::TokenFigure;
using records::UsageEntry;

namespace {

// The ccusage slugs whose conversations the history reads.
constexpr std::string_view kHistorySlugs[] = {"claude", "codex", "gemini"};

// No reader for the slug, no records and a failed read all come back as an empty list.
// conversation_day_records then finds no days and books the whole figure on the day of the last
// activity.
std::vector<logs::Record> reader_records(const Settings& settings, std::string_view slice_slug, std::string_view id,
                                         logs::LogCache* cache) {
  try {
    return usage_tools::read_records(slice_slug, settings, id, cache).value_or(std::vector<logs::Record>{});
  } catch (const std::exception&) {
    // A log folder that changed while it was listed: the usage tool's figures
    // stand whole, as for an unreadable log.
    return {};
  }
}

// Cuts a real number toward zero, so 12.9 gives 12. A value that holds neither kind of number
// gives nullopt, which keeps "not reported" apart from a reported 0.
std::optional<std::int64_t> count(const records::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}

std::optional<double> real(const records::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

// A missing or unreadable timestamp gives nullopt, which compares unequal to any day, so day_span
// then falls back to the day's bounds.
std::optional<std::string> local_day(const std::optional<std::string>& timestamp) {
  if (!timestamp) return std::nullopt;
  auto instant = platform::parse_iso_local(*timestamp);
  if (!instant) return std::nullopt;
  return platform::local_date(*instant);
}

// The activity of `day`: the conversation's own first and last activity where
// they fall on it, else the day's bounds.
std::pair<std::optional<std::string>, std::optional<std::string>> day_span(const UsageEntry& entry,
                                                                           const std::string& day) {
  // For a conversation from Monday 22:00 to Wednesday 03:00, Monday runs from 22:00 to the end of
  // the day, Tuesday takes both bounds, and Wednesday runs from its start to 03:00.
  std::optional<std::string> first, last;
  if (local_day(entry.first_activity) == day) first = entry.first_activity;
  if (local_day(entry.last_activity) == day) last = entry.last_activity;
  const auto start = platform::local_day_start(day);
  // The end comes from the start of the next calendar day, not from adding 24 hours, so days of 23
  // or 25 hours at a clock change keep their true length.
  const auto next = util::add_days(day, 1);
  const auto end = next ? platform::local_day_start(*next) : std::nullopt;
  if (!first && start) first = util::format_utc_iso(*start);
  // The start of the next day already belongs to that day, so the stamp is moved back to stay
  // inside this one.
  if (!last && end) last = util::format_utc_iso(*end - 1'000'000);
  return {first, last};
}

// Adds a Claude conversation's echoed subagent replies (which the usage
// tool's session figure leaves out) to its days, priced by the daily report.
void add_echoed_replies(const Settings& settings, const HistorySource& source, const UsageEntry& entry,
                        std::vector<LedgerRecord>& records, std::optional<util::Json>& daily_report,
                        logs::LogCache* cache);

}  // namespace

// Prices tokens by proportion: the report's cost for the same day and model, times the weight of
// these tokens over the weight of the report's tokens. If the report has 2.00 at weight 400,
// tokens of weight 100 cost 0.50. Without that day, that model or a positive weight the answer is
// nullopt, which the caller must keep apart from a cost of 0.
std::optional<double> priced_by_daily(const util::Json& daily, const std::string& day, const std::string& model,
                                      const TokenCounts& tokens) {
  const util::Json* days = daily.is_object() ? util::get_array(daily, "daily") : nullptr;
  if (!days) return std::nullopt;
  // A field that is missing or not a number counts as 0, so an incomplete item lowers the weight
  // or the cost instead of throwing.
  auto number = [](const util::Json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  for (const util::Json& d : *days) {
    if (!d.is_object() || d.value("date", std::string()) != day) continue;
    const util::Json* items = util::get_array(d, "modelBreakdowns");
    if (!items) return std::nullopt;
    for (const util::Json& item : *items) {
      if (!item.is_object() || item.value("modelName", std::string()) != model) continue;
      // The report does not split cache writes by lifetime: weigh both sides alike.
      TokenCounts theirs;
      theirs.input = static_cast<std::int64_t>(number(item, "inputTokens"));
      theirs.output = static_cast<std::int64_t>(number(item, "outputTokens"));
      theirs.cache_read = static_cast<std::int64_t>(number(item, "cacheReadTokens"));
      theirs.cache_write_5m = static_cast<std::int64_t>(number(item, "cacheCreationTokens"));
      // Works on a copy, since the caller still adds the real token counts to the day. With 300
      // short-lived and 200 long-lived cache writes, all 500 are weighed as short-lived, the side
      // on which the report's writes were put.
      TokenCounts ours = tokens;
      ours.cache_write_5m += ours.cache_write_1h;
      ours.cache_write_1h = 0;
      const double their_weight = figures::weight(theirs, "claude", model);
      if (their_weight <= 0) return std::nullopt;
      return number(item, "cost") * figures::weight(ours, "claude", model) / their_weight;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Builds the list of sources without running anything; the queries happen when read_history calls
// each fetch. A detector that can list its own local sessions is taken that way and its ccusage
// slug is not looked at.
std::vector<HistorySource> history_sources(const detection::detectors::DetectorsByTool& detectors, usage_tools::UsageFetcher& fetcher,
                                           const DailyReport& daily) {
  std::vector<HistorySource> out;
  std::set<std::string> slugs_taken;
  for (const auto& [name, d] : detectors) {
    if (!d) continue;
    if (d->has_capability(detection::detectors::Capability::LocalUsageSessions)) {
      detection::detectors::DetectorPtr detector = d;
      HistorySource s;
      // The fallback slug matters later: conversation_day_records compares against it to mark the
      // records "local" rather than "ccusage".
      s.slug = d->usage_slice_slug.value_or("copilot-local");
      s.slice_slug = s.slug;
      s.tool = name;
      s.surface = d->source == "desktop" ? "desktop" : "cli";
      s.fetch = [detector](const std::string& since, const std::string& until) {
        // Bounds that do not parse give an empty list, not an exception, so the source is not
        // counted as failed.
        const std::optional<util::DayWindow> window = util::parse_day_window(since, until);
        return window ? detector->local_usage_sessions(*window) : records::UsageEntries{};
      };
      out.push_back(std::move(s));
      continue;
    }
    const auto& slug = d->ccusage_slug;
    if (!slug || std::find(std::begin(kHistorySlugs), std::end(kHistorySlugs), *slug) == std::end(kHistorySlugs))
      continue;
    // One source per slug: Codex's two detectors share their conversations.
    if (!slugs_taken.insert(*slug).second) continue;
    HistorySource s;
    s.slug = *slug;
    s.slice_slug = *slug;
    // The name must not depend on which Codex detector the map yields first. It is only a starting
    // value, as conversation_day_records sets CLI or Desktop for each conversation.
    s.tool = *slug == "codex" ? "Codex CLI" : name;
    const std::string query_slug = *slug;
    // The fetcher is held by reference and must outlive the returned sources; the slug is copied
    // because the local variable ends with this loop step.
    s.fetch = [&fetcher, query_slug](const std::string& since, const std::string& until) {
      return fetcher.fetch_ccusage_sessions(query_slug, since, until);
    };
    // Stays empty for other slugs or when no report function was given. read_history tests it
    // before it adds echoed replies.
    if (daily && query_slug == "claude") s.daily = [daily, query_slug] { return daily(query_slug); };
    out.push_back(std::move(s));
  }
  return out;
}

// Returns the conversation's days in ascending order, leaving out days without tokens. An entry
// without an id gives nothing, since the id is part of the ledger's key.
std::vector<LedgerRecord> conversation_day_records(const Settings& settings, const HistorySource& source,
                                                   const UsageEntry& entry, logs::LogCache* cache) {
  std::vector<LedgerRecord> out;
  if (!entry.id) return out;
  const std::string& id = *entry.id;

  LedgerRecord base;
  base.tool = source.tool;
  base.conversation_id = id;
  base.surface = source.surface;
  base.source = source.slug == source.slice_slug && source.slug != "copilot-local" ? "ccusage" : "local";
  if (source.slug == "codex") {
    figures::OriginatorCache originators;
    // A conversation whose originator cannot be read counts as CLI; only an originator on the
    // non-CLI list makes it Desktop.
    const auto originator = figures::detail::read_codex_originator(settings, id, originators);
    const bool desktop = originator && figures::codex_non_cli_originators().count(*originator);
    base.tool = desktop ? "Codex Desktop" : "Codex CLI";
    base.surface = desktop ? "desktop" : "cli";
  } else if (source.slug == "claude") {
    figures::SurfaceCache surfaces;
    if (figures::detail::claude_surface(settings, id, surfaces) == "desktop") base.surface = "desktop";
  }

  // The set removes duplicates and sorts the days. Records whose date does not parse are skipped,
  // so they cannot create a day.
  std::set<std::string> days;
  for (const logs::Record& r : reader_records(settings, source.slice_slug, id, cache))
    if (util::parse_date(r.date)) days.insert(r.date);

  // Needs r.day to be set already, because day_span reads it to place the first and last activity.
  auto fill = [&](LedgerRecord r, const figures::NormalizedUsage& n) {
    r.tokens_input = count(n.tokens[TokenFigure::Input]).value_or(0);
    r.tokens_output = count(n.tokens[TokenFigure::Output]).value_or(0);
    r.tokens_cache_read = count(n.tokens[TokenFigure::CacheRead]).value_or(0);
    r.tokens_cache_creation = count(n.tokens[TokenFigure::CacheCreation]).value_or(0);
    r.tokens_total = count(n.tokens[TokenFigure::Total]).value_or(0);
    r.cost_usd = real(n.cost_usd);
    // Tokens the usage tool gave no price for (a proxy, a local model, one
    // newer than its price list) are unpriced, not free.
    const auto lifetime_cost = real(entry.cost);
    // Judged by the cost of the whole conversation, not of the day: a day that rounds to 0 in a
    // conversation costing 0.30 is still priced. A cost that is missing altogether does not set
    // the flag either.
    r.unpriced = r.tokens_total > 0 && lifetime_cost && *lifetime_cost == 0.0;
    r.models = n.models;
    r.model_split = n.model_split;
    r.repo = n.repo ? n.repo : entry.project_path;
    auto [first, last] = day_span(entry, r.day);
    r.first_activity = first;
    r.last_activity = last;
    return r;
  };

  // With at most one day there is nothing to divide, so the entry's figures are taken whole,
  // without a slice window. If the log gave no day, the last activity supplies it, and without
  // that the conversation is left out.
  if (days.size() <= 1) {
    LedgerRecord r = base;
    if (days.size() == 1) r.day = *days.begin();
    else if (auto d = local_day(entry.last_activity)) r.day = *d;
    else return out;
    r = fill(r, figures::normalize_entry(settings, entry));
    if (r.tokens_total > 0) out.push_back(std::move(r));
    return out;
  }
  for (const std::string& day : days) {
    LedgerRecord r = base;
    r.day = day;
    const std::optional<util::CivilDay> civil = util::parse_date(day);
    // Each pass normalizes the same entry again, limited to the window of a single day.
    r = fill(r, figures::normalize_entry(settings, entry, source.slice_slug,
                                civil ? std::optional(util::DayWindow::of_day(*civil)) : std::nullopt, cache));
    if (r.tokens_total > 0) out.push_back(std::move(r));
  }
  return out;
}

// Gives twelve offsets in minutes, separated by commas. A zone at UTC+1 with summer time from late
// March to late October gives 60 three times, 120 seven times and 60 twice.
std::string zone_signature() {
  // The offsets at the middle of each month of a fixed year: a zone's name is
  // not readable everywhere, its rules are.
  std::string out;
  for (int month = 1; month <= 12; ++month) {
    const platform::CivilTime noon{2026, month, 15, 12, 0, 0};
    const std::int64_t utc = platform::detail::civil_as_utc_seconds(noon);
    const platform::CivilTime local = platform::to_local(utc);
    // Reading the local wall clock back as if it were UTC leaves the offset as the difference:
    // 12:00 UTC shown as 14:00 gives 7200 seconds, written as 120.
    const std::int64_t offset = platform::detail::civil_as_utc_seconds(local) - utc;
    if (!out.empty()) out += ",";
    out += std::to_string(offset / 60);
  }
  return out;
}

HistoryReadResult read_history(const Settings& settings, const std::vector<HistorySource>& sources,
                               records::ConversationLedger& ledger, const HistoryReadOptions& options, logs::LogCache* cache) {
  HistoryReadResult result;
  // A snapshot from before any write, so the comparisons below are with what earlier reads stored,
  // not with batches of this one.
  const auto stored = ledger.conversation_totals();

  // Every source's conversations first, so that progress has its whole.
  std::vector<std::pair<const HistorySource*, records::UsageEntries>> fetched;
  for (const HistorySource& source : sources) {
    // Stopping here returns before any conversation is written; stopping in the later loop first
    // writes the batch already collected.
    if (options.stop && options.stop()) return result;
    try {
      fetched.emplace_back(&source, source.fetch(options.since, options.until));
    } catch (const std::exception&) {
      // The usage tool failed or answered nothing readable: the source is
      // counted as failed and read again on the next pass.
      ++result.failed_sources;
    }
  }
  std::int64_t total = 0;
  for (const auto& [source, entries] : fetched) total += static_cast<std::int64_t>(entries.size());
  records::HistoryProgress progress{0, total, true};
  if (options.show_progress) ledger.set_progress(progress);

  std::optional<util::Json> daily_report;  // asked for once, when a conversation needs it
  std::vector<records::ConversationLedger::Batch> batch;
  // Progress is published after the write, so it moves in steps of a batch and does not run ahead
  // of what the ledger holds.
  auto flush = [&] {
    if (batch.empty()) return;
    result.written += ledger.replace_conversations(batch);
    batch.clear();
    if (options.show_progress) ledger.set_progress(progress);
  };

  for (const auto& [source, entries] : fetched) {
    for (const UsageEntry& entry : entries) {
      if (options.stop && options.stop()) {
        flush();
        return result;
      }
      // Counted before the checks below, so that skipped entries still move progress toward the
      // total, which includes them.
      ++result.conversations;
      ++progress.read;
      if (!entry.id) continue;
      const auto lifetime = count(entry.total_tokens);
      // Echoed subagent replies make the stored days hold more than the usage
      // tool's session figure: those conversations are cut again each time.
      if (!options.recut && lifetime) {
        // Unchanged since it was written: the stored days stand.
        bool same = false;
        // A Codex conversation may be stored under either name, while the source carries just one,
        // so both are tried; other sources leave after the first. A stored 12000 against a
        // reported 12000 is skipped, and a reported 12500 is read again.
        for (const char* tool : {"Codex CLI", "Codex Desktop"}) {
          const std::string name = source->slug == "codex" ? tool : source->tool;
          auto it = stored.find({name, *entry.id});
          if (it != stored.end() && it->second == *lifetime) same = true;
          if (source->slug != "codex") break;
        }
        if (same) continue;
      }
      std::vector<LedgerRecord> records = conversation_day_records(settings, *source, entry, cache);
      if (source->daily) add_echoed_replies(settings, *source, entry, records, daily_report, cache);
      // Must come after the echoed replies, which can add a day to a conversation that had no
      // records of its own.
      if (records.empty()) continue;
      for (LedgerRecord& r : records) r.live = options.live;
      const std::string tool = records.front().tool;
      batch.push_back({tool, *entry.id, std::move(records)});
      // A batch size of 0 is treated as 1, which writes after each conversation.
      if (batch.size() >= std::max<std::size_t>(options.batch_size, 1)) flush();
    }
  }
  flush();
  if (options.show_progress) ledger.set_progress({progress.read, total, false});
  return result;
}

namespace {

// Sums the replies by day and model, prices each sum, and merges it into that day's record. The
// caller must have checked that source.daily is set.
void add_echoed_replies(const Settings& settings, const HistorySource& source, const UsageEntry& entry,
                        std::vector<LedgerRecord>& records, std::optional<util::Json>& daily_report,
                        logs::LogCache* cache) {
  if (!entry.id) return;
  std::vector<logs::Record> echoed;
  try {
    echoed = logs::claude_nested_records(settings, *entry.id, cache);
  } catch (const std::exception&) {
    // An unreadable transcript: its echoed replies stay uncounted.
    return;
  }
  if (echoed.empty()) return;
  if (!daily_report) {
    try {
      daily_report = source.daily();
    } catch (const std::exception&) {  // the usage tool's daily report failed
      // An empty report still counts as asked for, so a failing tool is not run again for each
      // further conversation.
      daily_report = util::Json();  // no report: the replies stay uncounted
    }
  }
  // (day, model) -> tokens
  std::map<std::pair<std::string, std::string>, TokenCounts> by_day;
  for (const logs::Record& r : echoed) {
    if (!util::parse_date(r.date)) continue;
    TokenCounts& t = by_day[{r.date, r.model}];
    t.input += r.tokens.input;
    t.output += r.tokens.output;
    t.cache_read += r.tokens.cache_read;
    t.cache_write_1h += r.tokens.cache_write_1h;
    t.cache_write_5m += r.tokens.cache_write_5m;
  }
  for (const auto& [key, tokens] : by_day) {
    // Named, not bound: a lambda below captures the day.
    const std::string& day = key.first;
    const std::string& model = key.second;
    const auto cost = priced_by_daily(*daily_report, day, model, tokens);
    if (!cost) continue;  // unpriced by the report: left out as the session report leaves it
    auto it = std::find_if(records.begin(), records.end(), [&](const LedgerRecord& r) { return r.day == day; });
    if (it == records.end()) {
      LedgerRecord r;
      r.tool = records.empty() ? source.tool : records.front().tool;
      r.conversation_id = *entry.id;
      r.day = day;
      r.surface = records.empty() ? source.surface : records.front().surface;
      r.source = "ccusage";
      r.repo = records.empty() ? entry.project_path : records.front().repo;
      auto [first, last] = day_span(entry, day);
      r.first_activity = first;
      r.last_activity = last;
      // A cost of 0 lets the split test below accept the first model of a new day.
      r.cost_usd = 0.0;
      records.push_back(std::move(r));
      std::sort(records.begin(), records.end(),
                [](const LedgerRecord& a, const LedgerRecord& b) { return a.day < b.day; });
      // The insertion and the sort both leave the earlier iterator unusable, so the day is looked
      // up again.
      it = std::find_if(records.begin(), records.end(), [&](const LedgerRecord& r) { return r.day == day; });
    }
    const std::int64_t creation = tokens.cache_write_1h + tokens.cache_write_5m;
    // The day's split takes the replies' model too, unless the day's cost
    // was not split already (then its parts would not make the whole).
    const bool split = !model.empty() && (!it->model_split.empty() || it->cost_usd.value_or(0.0) == 0.0);
    if (split) {
      records::add_split(it->model_split,
                         {records::ModelPart{model,
                                             {tokens.input, tokens.output, tokens.cache_read, creation,
                                              tokens.input + tokens.output + tokens.cache_read + creation},
                                             *cost}});
    } else {
      // Replies without a model name cannot form a part, and a split lacking their tokens would
      // fall short of the day's totals, so the day goes without one.
      it->model_split.clear();
    }
    it->tokens_input += tokens.input;
    it->tokens_output += tokens.output;
    it->tokens_cache_read += tokens.cache_read;
    it->tokens_cache_creation += creation;
    it->tokens_total += tokens.input + tokens.output + tokens.cache_read + creation;
    it->cost_usd = it->cost_usd.value_or(0.0) + *cost;
    if (!model.empty()) {
      const std::string models = it->models.value_or("");
      // The commas on both sides make whole names match: "opus-4" is not found in a list that
      // holds only "opus-4-1", and is added.
      if (("," + models + ",").find("," + model + ",") == std::string::npos)
        it->models = models.empty() ? model : models + "," + model;
    }
  }
}

}  // namespace

}  // namespace tavrolin::enrichment
