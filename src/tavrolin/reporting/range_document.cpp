/*
 * Builds the report of a span of days by making or reusing one document per day and adding them
 * up. read_range walks the dates, takes past days from PastDayCache where their fingerprints still
 * match, and builds the rest; range_payload then sums totals, tools, projects, models and the peak
 * day. The cache works on three levels that share one mutex: single days, the whole past stretch,
 * and the finished text. A new day or stretch clears the finished texts, so a text must be kept
 * last. Ranges include since and exclude until.
 */
#include "tavrolin/reporting/ledger_rows.h"
#include "tavrolin/reporting/range_document.h"

#include <algorithm>
#include <utility>

#include "platform/local_time.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/reporting/round4.h"
#include "tavrolin/reporting/run_fetcher.h"
#include "tavrolin/reporting/store_rows.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting {

using records::SessionRow;
using records::Store;
using util::Json;
using util::OrderedJson;

namespace {

// A missing key, a null or a value of another type reads as 0, so one incomplete day or row adds
// nothing instead of failing the whole range.
double number(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

// Stricter than number(): a value stored as a floating-point number, such as 3.0, also reads as 0.
std::int64_t integer(const OrderedJson& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Empty text falls back too, so a row whose repo is "" lands in the same bucket as a row without
// one.
std::string text_or(const OrderedJson& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
  return it->get<std::string>();
}

// A project folder's or a model's share of the range.
struct Bucket {
  std::int64_t count = 0;
  double final = 0;
  double live = 0;
  std::int64_t tokens = 0;
};
using Buckets = std::vector<std::pair<std::string, Bucket>>;

// Returns the bucket of that name, adding it at the end when new. The reference points into the
// vector and can dangle after the next call that adds a name, so use it at once, as the callers
// here do.
Bucket& bucket(Buckets& buckets, const std::string& name) {
  for (auto& [n, b] : buckets)
    if (n == name) return b;
  return buckets.emplace_back(name, Bucket{}).second;
}

void add_row(Bucket& b, const OrderedJson& row) {
  ++b.count;
  const double cost = number(row, "cost_usd");
  // Only a true boolean makes the row's cost live; a missing or null flag puts it under final.
  const auto live = row.find("is_live");
  ((live != row.end() && live->is_boolean() && live->get<bool>()) ? b.live : b.final) += cost;
  b.tokens += integer(row, "tokens_total");
}

// A model's part of a split row (final figures only: live rows are not split).
void add_part(Bucket& b, const OrderedJson& part) {
  ++b.count;
  b.final += number(part, "cost_usd");
  b.tokens += integer(part, "tokens_total");
}

// Largest cost first; equal costs by name, so the order is stable.
OrderedJson buckets_json(Buckets buckets) {
  // The comparison uses the rounded sums that are written out, so two buckets that show the same
  // cost are ordered by name even if their unrounded sums differ slightly.
  std::stable_sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) {
    const double ca = round4(a.second.final + a.second.live), cb = round4(b.second.final + b.second.live);
    return ca != cb ? ca > cb : a.first < b.first;
  });
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, b] : buckets) {
    OrderedJson e = OrderedJson::object();
    e["name"] = name;
    e["count"] = b.count;
    // Rounded from the unrounded sum, so it can differ in the last digit from the rounded final
    // and live parts added together.
    e["cost"] = round4(b.final + b.live);
    e["final"] = round4(b.final);
    e["live"] = round4(b.live);
    e["tokens"] = b.tokens;
    out.push_back(std::move(e));
  }
  return out;
}

// Values are written as JSON, so a missing value gives null while the text null gives the same
// word in quotes, and a comma inside a text stays within its quotes. Without this, different
// values could give equal fingerprints.
template <typename T>
void add_field(std::string& f, const std::optional<T>& v) {
  f += v ? util::dump_ascii(Json(*v)) : std::string("null");
  f += ',';
}

// Every field of a row, as text, in the table's column order.
std::string row_text(const SessionRow& r) {
  std::string f;
  for (const records::SessionColumn& c : records::SESSION_COLUMNS) {
    f += util::dump_ascii(records::value_to_json(records::session_field_value(r, c)));
    f += ',';
  }
  return f;
}

// What a past day's document is built from in the Store.
std::string day_fingerprint(const std::vector<SessionRow>& day_rows, const std::string& open_rows) {
  // The open sessions and the ledger version come first, then one line per row. A change in any of
  // them gives a new text, and the kept day no longer matches.
  std::string f = open_rows;
  for (const SessionRow& r : day_rows) {
    f += '\n';
    f += row_text(r);
  }
  return f;
}

bool has_open_row(const std::vector<SessionRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const SessionRow& r) { return r.is_open(); });
}

// Takes the document by value and moves three parts out of it. A part the document lacks becomes
// null, which range_payload reads as zero or skips.
RangeDay day_from_payload(const std::string& date, OrderedJson doc) {
  return RangeDay{date, std::move(doc["totals"]), std::move(doc["per_tool"]), std::move(doc["sessions"])};
}

}  // namespace

// Gives either a range or a message for the user. Empty text counts as not given. With neither
// bound and today 2024-03-10, until becomes 2024-03-11, so that today is included, and since lies
// DEFAULT_RANGE_DAYS before that.
std::variant<DayRange, std::string> parse_day_range(const std::optional<std::string>& since,
                                                    const std::optional<std::string>& until,
                                                    const std::string& today) {
  const bool has_since = since && !since->empty(), has_until = until && !until->empty();
  const auto given_since = has_since ? util::parse_date(*since) : std::nullopt;
  const auto given_until = has_until ? util::parse_date(*until) : std::nullopt;
  if (has_since && !given_since) return std::string("since is not a date (YYYY-MM-DD)");
  if (has_until && !given_until) return std::string("until is not a date (YYYY-MM-DD)");
  DayRange r;
  if (given_until) {
    r.until = *given_until;
  } else {
    auto day = util::parse_date(today);
    if (!day) return std::string("today is not a date");
    r.until = util::add_days(*day, 1);
  }
  r.since = given_since ? *given_since : util::add_days(r.until, -DEFAULT_RANGE_DAYS);
  // From 2024-03-01 until 2024-03-04 is 3 days: the 1st, 2nd and 3rd. Equal bounds give 0, which
  // is accepted as a range without days.
  const std::int64_t days = util::days_from_civil(r.until) - util::days_from_civil(r.since);
  if (days < 0) return std::string("until is before since");
  if (days > MAX_RANGE_DAYS) return "the range is longer than " + std::to_string(MAX_RANGE_DAYS) + " days";
  return r;
}

std::vector<std::string> range_dates(const DayRange& range) {
  std::vector<std::string> out;
  util::CivilDay d = range.since;
  // The counter bounds the loop for a range that did not come from parse_day_range; a parsed one
  // ends at until first.
  for (int i = 0; i <= MAX_RANGE_DAYS && d < range.until; ++i, d = util::add_days(d, 1))
    out.push_back(util::format_date(d));
  return out;
}

std::optional<RangeDay> PastDayCache::find(const std::string& date, const std::string& fingerprint,
                                           std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = days_.find(date);
  // An entry that is too old or does not match is left in place; keep() replaces it once the day
  // has been built again.
  if (it == days_.end() || it->second.fingerprint != fingerprint || now - it->second.made > max_age_)
    return std::nullopt;
  return it->second.day;
}

void PastDayCache::keep(const RangeDay& day, std::string fingerprint, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // The map is ordered by date text, so the trimming below drops the earliest dates first.
  days_[day.date] = Entry{std::move(fingerprint), now, day};
  answers_.clear();  // an answer holds the kept days it was made from
  // Only what a range can ask for is worth keeping.
  while (days_.size() > static_cast<std::size_t>(MAX_RANGE_DAYS) + 1) days_.erase(days_.begin());
}

// The caller must hold mu_. The stretch's fingerprint vouches for all its days, so their own
// fingerprints are not compared, but each day must still be present and young enough. On false,
// out may already hold some days and must be thrown away. A null out asks only whether the stretch
// is whole.
bool PastDayCache::stretch_locked(const DayRange& stretch, const std::string& fingerprint, Clock::time_point now,
                                  std::vector<RangeDay>* out) const {
  auto s = stretches_.find({stretch.since_text(), stretch.until_text()});
  if (s == stretches_.end() || s->second.fingerprint != fingerprint || now - s->second.made > max_age_) return false;
  for (const std::string& date : range_dates(stretch)) {
    auto it = days_.find(date);
    if (it == days_.end() || now - it->second.made > max_age_) return false;
    if (out) out->push_back(it->second.day);
  }
  return true;
}

std::optional<std::vector<RangeDay>> PastDayCache::find_stretch(const DayRange& stretch,
                                                                const std::string& fingerprint,
                                                                Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RangeDay> out;
  if (!stretch_locked(stretch, fingerprint, now, &out)) return std::nullopt;
  return out;
}

bool PastDayCache::has_stretch(const DayRange& stretch, const std::string& fingerprint, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  return stretch_locked(stretch, fingerprint, now, nullptr);
}

std::optional<std::string> PastDayCache::find_answer(const DayRange& range, const std::string& fingerprint,
                                                     const std::vector<RangeDay>& rest, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto a = answers_.find({range.since_text(), range.until_text()});
  // The past is compared by its fingerprint and the days after it by their full content, so any
  // change in today's figures makes the kept text unusable.
  if (a == answers_.end() || a->second.fingerprint != fingerprint || now - a->second.made > max_age_ ||
      a->second.rest != rest)
    return std::nullopt;
  return a->second.text;
}

void PastDayCache::keep_answer(const DayRange& range, std::string fingerprint, std::vector<RangeDay> rest,
                               std::string text, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // At 16 entries the whole map is emptied before the new one goes in, which bounds the memory
  // without tracking use.
  if (answers_.size() >= 16) answers_.clear();
  answers_[{range.since_text(), range.until_text()}] = Answer{std::move(fingerprint), now, std::move(rest), std::move(text)};
}

void PastDayCache::keep_stretch(const DayRange& stretch, std::string fingerprint, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stretches_.size() >= 16) stretches_.clear();  // a page asks for a few ranges, not many
  stretches_[{stretch.since_text(), stretch.until_text()}] = Stretch{std::move(fingerprint), now};
  answers_.clear();
}

namespace {

// What the rows started in the stretch hold, in one look at the store.
std::string stretch_fingerprint(Store& store, const DayRange& stretch, const std::string& open_rows) {
  // The days are local ones, so their starts are turned into UTC text before the store is asked.
  const auto from = platform::local_day_start(stretch.since_text()), to = platform::local_day_start(stretch.until_text());
  if (!from || !to) return {};
  return open_rows + "|" + store.stretch_summary(util::format_utc_iso(*from), util::format_utc_iso(*to)).text();
}

}  // namespace

namespace {

// The days of a range as range_days reads them; with `skip_kept_past`, the
// past stretch is left out of `days` when it is kept whole (`past_skipped`).
struct RangeRead {
  // When past_skipped is set, this holds only the days from today on, and the caller must put the
  // past days in front before summing.
  std::vector<RangeDay> days;
  DayRange past;
  std::optional<std::string> past_fingerprint;
  bool past_skipped = false;
  PastDayCache::Clock::time_point clock_now;
};

RangeRead read_range(const ReportContext& outer, Store& store, const DayRange& range, PastDayCache* cache,
                     bool skip_kept_past) {
  // One fetcher for the whole range: days that ask the same query start the tool once.
  RunFetcher fetcher(outer.fetcher);
  ReportContext ctx{outer.settings, fetcher, outer.detectors, outer.now, outer.log_cache,
                       outer.find_chains_in_logs};
  const std::string today = platform::local_date(ctx.now);
  RangeRead read;
  // One clock reading serves every age test of this read and the caller's later lookups, so an
  // entry cannot grow too old between two steps.
  read.clock_now = std::chrono::steady_clock::now();
  const auto clock_now = read.clock_now;
  std::string open_fingerprint;
  if (cache) {
    // A past day's document can change without its own rows changing, when a session opens or
    // closes or the ledger is written. Both therefore go into every fingerprint.
    for (const SessionRow& r : store_open_sessions(store)) add_field(open_fingerprint, r.id);
    open_fingerprint += "|" + ledger_version(store);
  }
  std::vector<RangeDay>& days = read.days;
  // The past days of the range in one look when none of their rows changed.
  const std::optional<util::CivilDay> today_day = util::parse_date(today);
  // The past ends before today: a range until tomorrow is cut at today, and one that ended earlier
  // stays whole. A range that starts today or later leaves nothing between since and until, and
  // the stretch steps are passed over.
  read.past = DayRange{range.since, today_day ? std::min(range.until, *today_day) : range.until};
  const DayRange& past = read.past;
  std::optional<std::string>& past_fingerprint = read.past_fingerprint;
  bool past_from_cache = false;
  if (cache && past.since < past.until) {
    past_fingerprint = stretch_fingerprint(store, past, open_fingerprint);
    // Here only the presence of the stretch is checked and its days are not copied, because the
    // finished text may make them unnecessary.
    if (skip_kept_past) {
      past_from_cache = read.past_skipped = cache->has_stretch(past, *past_fingerprint, clock_now);
    } else if (auto hit = cache->find_stretch(past, *past_fingerprint, clock_now)) {
      days = std::move(*hit);
      past_from_cache = true;
    }
  }
  bool past_all_kept = true;
  for (const std::string& date : range_dates(range)) {
    // Dates are compared as text, which gives calendar order for the year-month-day form.
    if (past_from_cache && date < today) continue;
    std::optional<std::string> fingerprint;
    if (cache && date < today) {
      std::vector<SessionRow> rows = store_sessions_for_date(store, date);
      // A day with an open row gets no fingerprint: it is built anew on each read, and it also
      // stops the stretch from being kept.
      if (!has_open_row(rows)) {
        fingerprint = day_fingerprint(rows, open_fingerprint);
        if (auto hit = cache->find(date, *fingerprint, clock_now)) {
          days.push_back(std::move(*hit));
          continue;
        }
      }
    }
    // Reached for today and later days, for past days without a usable kept copy, and for every
    // day when there is no cache.
    days.push_back(day_from_payload(date, detail::build_payload(ctx, store, date)));
    // The fingerprint was taken from the rows before the build. It exists only when a cache was
    // given, so the pointer needs no check here.
    if (fingerprint) cache->keep(days.back(), std::move(*fingerprint), clock_now);
    else if (date < today) past_all_kept = false;
  }
  // A stretch with a day that could not be kept (an open row) is looked at day by day.
  if (cache && past_fingerprint && !past_from_cache && past_all_kept)
    cache->keep_stretch(past, *past_fingerprint, clock_now);
  return read;
}

}  // namespace

std::vector<RangeDay> range_days(const ReportContext& ctx, Store& store, const DayRange& range,
                                 PastDayCache* cache) {
  return read_range(ctx, store, range, cache, false).days;
}

// Adds the days up without touching the store. The sums run on unrounded additions of the days'
// own figures and are rounded at the end, while each day's totals and per_tool are copied as they
// are.
OrderedJson range_payload(const DayRange& range, const std::vector<RangeDay>& days) {
  OrderedJson day_list = OrderedJson::array();
  std::int64_t session_count = 0, total_tokens = 0;
  double total_cost = 0, live_cost = 0, api_value = 0, premium = 0;
  OrderedJson per_tool = OrderedJson::object();
  Buckets projects, models;
  std::optional<std::pair<std::string, double>> peak;

  for (const RangeDay& d : days) {
    OrderedJson entry = OrderedJson::object();
    entry["date"] = d.date;
    entry["totals"] = d.totals;
    entry["per_tool"] = d.per_tool;
    day_list.push_back(std::move(entry));

    session_count += integer(d.totals, "session_count");
    total_cost += number(d.totals, "total_cost");
    live_cost += number(d.totals, "live_cost_total");
    api_value += number(d.totals, "api_value_total");
    total_tokens += integer(d.totals, "total_tokens");
    premium += number(d.totals, "premium_requests");
    const double cost = round4(number(d.totals, "total_cost") + number(d.totals, "live_cost_total"));
    // Only a larger cost replaces the peak, so of days costing 3, 5 and 5 the first 5 wins. Days
    // at zero never count, and if there are no others peak_day is null.
    if (cost > 0 && (!peak || cost > peak->second)) peak = std::make_pair(d.date, cost);

    if (d.per_tool.is_object()) {
      for (const auto& [tool, t] : d.per_tool.items()) {
        // The lookup adds a null for a tool seen for the first time. It is then filled with
        // integer and floating-point zeros, since the additions below read each field back as that
        // type.
        OrderedJson& sum = per_tool[tool];
        if (!sum.is_object()) {
          sum = OrderedJson::object();
          for (const char* k : {"count", "ongoing"}) sum[k] = std::int64_t{0};
          for (const char* k : {"seconds", "final", "live", "cli_cost", "desktop_cost"}) sum[k] = 0.0;
        }
        for (const char* k : {"count", "ongoing"}) sum[k] = sum[k].get<std::int64_t>() + integer(t, k);
        for (const char* k : {"seconds", "final", "live", "cli_cost", "desktop_cost"})
          sum[k] = sum[k].get<double>() + number(t, k);
      }
    }
    if (d.sessions.is_array()) {
      for (const OrderedJson& row : d.sessions) {
        add_row(bucket(projects, text_or(row, "repo", "(no folder)")), row);
        // A session that used several models counts under each with its own
        // part where the figures are split; otherwise under the models it
        // used, named as the tool names them.
        const auto split = row.find("model_split");
        // A session split over two models adds 1 to the count of each, so the model counts can add
        // up to more than session_count. Its project still counts it once.
        if (split != row.end() && split->is_array() && !split->empty()) {
          for (const OrderedJson& part : *split) add_part(bucket(models, text_or(part, "model", "(no model)")), part);
        } else {
          add_row(bucket(models, text_or(row, "model", "(no model)")), row);
        }
      }
    }
  }
  for (auto& [tool, sum] : per_tool.items())
    for (const char* k : {"final", "live", "cli_cost", "desktop_cost"}) sum[k] = round4(sum[k].get<double>());

  OrderedJson totals = OrderedJson::object();
  totals["session_count"] = session_count;
  totals["total_cost"] = round4(total_cost);
  totals["live_cost_total"] = round4(live_cost);
  totals["api_value_total"] = round4(api_value);
  totals["total_tokens"] = total_tokens;
  totals["day_total"] = round4(total_cost + live_cost);
  totals["premium_requests"] = round4(premium);

  OrderedJson doc = OrderedJson::object();
  doc["since"] = range.since_text();
  doc["until"] = range.until_text();
  doc["days"] = std::move(day_list);
  doc["totals"] = std::move(totals);
  doc["per_tool"] = std::move(per_tool);
  doc["per_project"] = buckets_json(std::move(projects));
  doc["per_model"] = buckets_json(std::move(models));
  if (peak) {
    OrderedJson p = OrderedJson::object();
    p["date"] = peak->first;
    p["cost"] = peak->second;
    doc["peak_day"] = std::move(p);
  } else {
    doc["peak_day"] = nullptr;
  }
  return doc;
}

namespace {

// What a range is read with: the context (with a log cache of its own where
// the caller gives none) and the settings' store.
struct RangeReading {
  RangeReading(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
               const detection::detectors::DetectorsByTool& detectors, logs::LogCache* log_cache)
      : ctx{settings, fetcher, detectors, util::now_micros(), log_cache ? log_cache : &own_cache.emplace()},
        store(settings.db_path, records::StoreOpen::Existing) {}
  // Must stay declared before ctx. Members are initialized in declaration order, and ctx's
  // initializer creates the cache in here; declared later, this member would be initialized after
  // ctx had already used it. Since ctx may point into this object, it must not be copied or moved.
  std::optional<logs::LogCache> own_cache;
  ReportContext ctx;
  Store store;
};

}  // namespace

std::vector<RangeDay> stored_range_days(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                                        const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                                        logs::LogCache* log_cache, PastDayCache* cache) {
  RangeReading reading(settings, fetcher, detectors, log_cache);
  return range_days(reading.ctx, reading.store, range, cache);
}

std::string range_document_json(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                                const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                                logs::LogCache* log_cache, PastDayCache* cache) {
  RangeReading reading(settings, fetcher, detectors, log_cache);
  ReportContext& ctx = reading.ctx;
  Store& store = reading.store;
  if (cache) {
    // While the past stretch stays kept, the document changes only with the
    // days after it: the last text made from the same days is the answer.
    RangeRead read = read_range(ctx, store, range, cache, true);
    // Without a kept past, read.days already holds every day of the range and can be summed
    // directly.
    if (!read.past_skipped) return util::dump_ascii(range_payload(range, read.days));
    if (auto text = cache->find_answer(range, *read.past_fingerprint, read.days, read.clock_now)) return std::move(*text);
    // The lock is released between the earlier check and this lookup, so another thread may have
    // changed the cache. If the stretch is gone, the code falls through to the full read at the
    // end.
    if (auto past = cache->find_stretch(read.past, *read.past_fingerprint, read.clock_now)) {
      std::vector<RangeDay> days = std::move(*past);
      // The past days come first and the rest after them, which keeps the dates ascending and lets
      // the earlier of two equal peaks win.
      days.insert(days.end(), read.days.begin(), read.days.end());
      std::string text = util::dump_ascii(range_payload(range, days));
      // The text is kept with only the days after the past stretch, because those are what
      // find_answer compares on the next request.
      cache->keep_answer(range, std::move(*read.past_fingerprint), std::move(read.days), text, read.clock_now);
      return text;
    }
  }
  return util::dump_ascii(range_payload(range, range_days(ctx, store, range, cache)));
}

}  // namespace tavrolin::reporting
