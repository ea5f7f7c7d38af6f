// The texts of the tray menu's three status lines, and the holder through
// which threads hand them to the menu: each write replaces the whole text, so
// a reader sees the old text or the new one, never a mix.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/reporting/report_row.h"

namespace tavrolin::tray {

inline constexpr std::string_view SUMMARY_INITIAL_TEXT = "Today: ...";
inline constexpr std::string_view ENGINE_STARTING_TEXT = "Detection: starting...";
inline constexpr std::string_view ENGINE_RUNNING_TEXT = "Detection: running";
inline constexpr std::string_view ENGINE_ELSEWHERE_TEXT = "Detection: running elsewhere";
// The engine runs and walks the process table, but its writes wait.
inline constexpr std::string_view ENGINE_WAITING_TEXT = "Detection: waiting for the database";
inline constexpr std::string_view DASHBOARD_STARTING_TEXT = "Local data: starting...";

// "1 session", "3 sessions"
std::string sessions_text(std::int64_t sessions);
// "Today: 3 sessions - $1.25"; with live spend, the day's total first and
// the split beside it: "Today: 3 sessions - ~$3.17 ($1.15 final + ~$2.02 live)".
std::string summary_text(std::int64_t sessions, double spend, double live = 0);
// `summary` with " + unpriced usage" when some of the day's tokens have no
// price (the spend does not hold them; they are not free).
std::string with_unpriced(std::string summary, bool unpriced);
// "Today: (unavailable - database)"
std::string summary_unavailable_text(std::string_view failure_kind);
// "Costs: unavailable - ccusage cannot start: <reason>", at most 120 characters
std::string usage_tool_problem_text(std::string_view problem);
// "Local data: 127.0.0.1:8420"
std::string dashboard_address_text(std::string_view host, int port);
// "Local data: port 8420 busy, retrying"
std::string dashboard_busy_text(int port);
// "The dashboard cannot start: 127.0.0.1:8420 is already in use. Tavrolin keeps trying."
std::string dashboard_port_taken_text(std::string_view host, int port);
// "Local data: unavailable (internal)"
std::string dashboard_unavailable_text(std::string_view failure_kind);

// The local dashboard's address as a browser opens it: "http://host:port",
// no "/" at the end; an IPv6 literal is put in brackets.
std::string local_dashboard_url(std::string_view host, int port);

// A short, stable name for the kind of a failure: "os-error", "database",
// "usage-tool", "settings", "data", "out-of-memory", "internal" (any other std::exception)
// or "unknown" (anything else).
std::string failure_kind(std::exception_ptr error);

// What the "Today" line counts: the rows the day shows (as the page lists
// them), the spend of the finished ones and the provisional spend of the live.
struct TodayFigures {
  std::int64_t sessions = 0;
  double spend = 0;
  double live = 0;
  bool unpriced = false;  // a row's tokens have no price
};
TodayFigures today_figures(const std::vector<reporting::ReportRow>& shown_rows);

// A text shared between threads, replaced whole.
class SharedText {
 public:
  explicit SharedText(std::string_view initial)
      : text_(std::make_shared<const std::string>(initial)) {}
  void set(std::string text) {
    auto next = std::make_shared<const std::string>(std::move(text));
    std::lock_guard<std::mutex> lock(mutex_);
    text_.swap(next);
  }
  std::string get() const {
    std::shared_ptr<const std::string> current;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current = text_;
    }
    return *current;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace tavrolin::tray
