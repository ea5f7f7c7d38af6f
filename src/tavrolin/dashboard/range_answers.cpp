/*
 * Matches the request path against the range, CSV and running routes and wraps the chosen
 * builder's text in a response. Any other path yields NotThisRoute, so handle_request goes on to
 * its remaining routes. A builder that is not set yields Unanswered, while one that throws a
 * standard exception yields a 503.
 */
#include "tavrolin/dashboard/range_answers.h"

#include <utility>
#include <variant>

#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/util/json.h"

namespace tavrolin::dashboard {

namespace {

RouteAnswer answered(HttpResponse response) { return {RouteOutcome::Answered, std::move(response)}; }
const RouteAnswer unanswered{RouteOutcome::Unanswered, {}};

}  // namespace

RouteAnswer answer_range_route(const HttpRequest& request, const ServerConfig& config) {
  const bool range = request.path == "/api/range", sessions = request.path == "/api/sessions.csv",
             daily = request.path == "/api/daily.csv", csv = sessions || daily;
  if (!range && !csv && request.path != "/api/running") return {};
  try {
    // Read once, inside the try, so a failure here is also answered with 503.
    const std::string today = config.today();
    if (!range && !csv) {
      if (!config.ranges.running) return unanswered;
      return answered({200, "application/json", config.ranges.running(today)});
    }
    // An empty parameter counts as absent: "?since=&until=2024-05-02" passes nothing for since.
    auto parsed = reporting::parse_day_range(first_query_value(request.query, "since"),
                                             first_query_value(request.query, "until"), today);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
      // A spreadsheet's address answers as text, never as JSON.
      if (csv) return answered({400, "text/plain; charset=utf-8", *why + "\n"});
      return answered(bad_request_response(*why));
    }
    const auto& days = std::get<reporting::DayRange>(parsed);
    // All three builders share one type, so the reference binds to the configured one without
    // copying it.
    const auto& build = range ? config.ranges.range_document
                        : daily ? config.ranges.daily_csv
                                : config.ranges.sessions_csv;
    // Checked after parsing, so a bad range gets its 400 even without a builder.
    if (!build) return unanswered;
    if (range) return answered({200, "application/json", build(days)});
    return answered({200, "text/csv; charset=utf-8", build(days),
                     reporting::csv_file_name(daily ? "daily" : "sessions", days)});
  } catch (const std::exception&) {
    // The store or a usage tool failed. As for the day document: the reason (a
    // broken or vanished database), never a connection closed unanswered.
    return answered(unavailable_response(std::current_exception()));
  }
}

}  // namespace tavrolin::dashboard
