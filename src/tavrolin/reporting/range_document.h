// The range document: a run of local days as their own day documents give
// them, and the range's totals per tool, per project folder and per model.
// Every day is computed by the day document's own steps, so a day's figures
// here equal that day's document.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/reporting/reporting.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::reporting {

inline constexpr int MAX_RANGE_DAYS = 366;
inline constexpr int DEFAULT_RANGE_DAYS = 30;  // the last 30 local days, today included

// A run of local days: the half-open window of util/time.h.
using DayRange = util::DayWindow;

// The range asked for, or a one-line reason why it cannot be served. A
// missing (or empty) bound takes its default: until = the day after `today`,
// since = 30 days before until. A bound that is not "YYYY-MM-DD", an until
// before since, or more than MAX_RANGE_DAYS days is refused.
std::variant<DayRange, std::string> parse_day_range(const std::optional<std::string>& since,
                                                    const std::optional<std::string>& until,
                                                    const std::string& today);

// The local dates of the range, in order.
std::vector<std::string> range_dates(const DayRange& range);

// One day of a range: its day document's totals, per_tool and sessions.
struct RangeDay {
  std::string date;
  util::OrderedJson totals;
  util::OrderedJson per_tool;
  util::OrderedJson sessions;
  bool operator==(const RangeDay&) const = default;
};

// Days that can no longer change, kept between requests: a day before today
// whose session rows (and the store's open rows) are as they were, with no
// open row of its own, for at most `max_age`. Besides each day's own check, a
// whole stretch of past days is taken at once while none of the rows started
// in it has changed. What a past day reads from the tools' logs (the Codex
// conversations) is not looked at: the age bound is what renews it, and
// rebuilding a long range runs the usage tool once per day. Safe to share
// between threads.
class PastDayCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PastDayCache(std::chrono::seconds max_age = std::chrono::hours(6)) : max_age_(max_age) {}
  std::optional<RangeDay> find(const std::string& date, const std::string& fingerprint, Clock::time_point now) const;
  void keep(const RangeDay& day, std::string fingerprint, Clock::time_point now);
  // The days of [since, until), all kept and fresh, when the stretch's rows
  // are those of `fingerprint`; nothing otherwise.
  std::optional<std::vector<RangeDay>> find_stretch(const DayRange& stretch, const std::string& fingerprint,
                                                    Clock::time_point now) const;
  void keep_stretch(const DayRange& stretch, std::string fingerprint, Clock::time_point now);
  // Whether find_stretch would give the stretch's days, without copying them.
  bool has_stretch(const DayRange& stretch, const std::string& fingerprint, Clock::time_point now) const;
  // The range document's text last made from the kept stretch of
  // `fingerprint` and these days after it (today), while no day or stretch
  // was kept since: the document depends on nothing else.
  std::optional<std::string> find_answer(const DayRange& range, const std::string& fingerprint,
                                         const std::vector<RangeDay>& rest, Clock::time_point now) const;
  void keep_answer(const DayRange& range, std::string fingerprint, std::vector<RangeDay> rest, std::string text,
                   Clock::time_point now);

 private:
  struct Entry {
    std::string fingerprint;
    Clock::time_point made;
    RangeDay day;
  };
  struct Stretch {
    std::string fingerprint;
    Clock::time_point made;
  };
  struct Answer {
    std::string fingerprint;
    Clock::time_point made;
    std::vector<RangeDay> rest;
    std::string text;
  };
  bool stretch_locked(const DayRange& stretch, const std::string& fingerprint, Clock::time_point now,
                      std::vector<RangeDay>* out) const;
  std::chrono::seconds max_age_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> days_;
  std::map<std::pair<std::string, std::string>, Stretch> stretches_;
  std::map<std::pair<std::string, std::string>, Answer> answers_;
};

// The days of the range, each as its day document builds it (through
// `cache` for past days when one is given). Store failures propagate.
std::vector<RangeDay> range_days(const ReportContext& ctx, records::Store& store, const DayRange& range,
                                 PastDayCache* cache = nullptr);

// The document: since, until, days [{date, totals, per_tool}], totals,
// per_tool, per_project, per_model, peak_day.
util::OrderedJson range_payload(const DayRange& range, const std::vector<RangeDay>& days);

// The days of the range from one Store opened for this call alone.
std::vector<RangeDay> stored_range_days(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                                        const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                                        logs::LogCache* log_cache = nullptr, PastDayCache* cache = nullptr);

// The serving entry point: one Store for this call alone, UTF-8 JSON text
// with every non-ASCII character \u-escaped. Failures propagate.
std::string range_document_json(const records::Settings& settings, usage_tools::UsageFetcher& fetcher,
                                const detection::detectors::DetectorsByTool& detectors, const DayRange& range,
                                logs::LogCache* log_cache = nullptr, PastDayCache* cache = nullptr);

}  // namespace tavrolin::reporting
