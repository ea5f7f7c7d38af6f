/*
 * Turns the arguments into a request, the request into a range of local days, and the days read
 * from the database into one report written as a table, JSON or CSV. Each step before the reading
 * can end the command with a one-line reason, passed along as the string side of a variant.
 * run_report holds the order: arguments first, then settings, range and database, so a mistyped
 * option is refused before any of the others is touched.
 */
#include "app/report_command.h"

#include <exception>
#include <utility>

#include "app/wsl_settings.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/terminal_output.h"
#include "platform/user_message.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/no_tool_fetcher.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {
namespace {

using reporting::DayRange;

// For a request that cannot be carried out as given: arguments, settings or dates. Its status 2
// keeps these apart from the 1 of `unreadable`, which concerns the database.
int refuse(const std::string& reason) {
  platform::tell_user("tavrolin report: " + reason, true);
  return 2;
}

int unreadable(const std::string& reason) {
  platform::tell_user("tavrolin report: " + reason, true);
  return 1;
}

// The text as the system writes lines: CRLF on Windows.
std::string with_line_ends(std::string text) {
  if (!platform::is_windows()) return text;
  std::string out;
  // Room for one added CR per 32 characters; a text with shorter lines only makes the string grow
  // again.
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line end that already has its CR is left alone: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string report_usage() {
  return "usage: tavrolin report [daily|weekly|monthly|projects|models|tools] [--since YYYY-MM-DD] "
         "[--until YYYY-MM-DD] [--json|--csv]";
}

std::variant<ReportRequest, std::string> parse_report_arguments(const std::vector<std::string>& args) {
  ReportRequest request;
  // The request's defaults look like choices, so these flags record whether one was really made.
  // Without `grouped`, a lone "weekly" would clash with the default Daily. Repeating the same
  // choice is accepted.
  bool grouped = false, formatted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so an unknown option later in the line is still refused.
      request.help = true;
      continue;
    }
    if (arg == "--json" || arg == "--csv") {
      const ReportFormat format = arg == "--json" ? ReportFormat::Json : ReportFormat::Csv;
      if (formatted && request.format != format) return std::string("--json and --csv cannot be given together");
      request.format = format;
      formatted = true;
      continue;
    }
    // The prefix must include the "=", so "--sincerely" matches neither option and ends as an
    // unknown one.
    const bool since = arg == "--since" || arg.rfind("--since=", 0) == 0;
    const bool until = arg == "--until" || arg.rfind("--until=", 0) == 0;
    if (since || until) {
      const std::string name = since ? "--since" : "--until";
      std::string value;
      if (arg.size() > name.size()) {
        // A longer argument can only be the "=" form here, so the value starts one past the name:
        // index 8 for "--since=2024-05-01".
        value = arg.substr(name.size() + 1);
      } else {
        if (i + 1 >= args.size()) return name + " needs a date (YYYY-MM-DD)";
        // Advancing `i` keeps the loop from reading the date again as a report name.
        value = args[++i];
      }
      if (!util::parse_date(value)) return name + " is not a date (YYYY-MM-DD): " + value;
      (since ? request.since : request.until) = std::move(value);
      continue;
    }
    if (!arg.empty() && arg.front() != '-') {
      const auto grouping = reporting::grouping_named(arg);
      if (!grouping) return "unknown report: " + arg + " (daily, weekly, monthly, projects, models or tools)";
      if (grouped && *grouping != request.grouping) return "one report at a time: " + arg;
      request.grouping = *grouping;
      grouped = true;
      continue;
    }
    // An empty argument and a lone "-" end here too.
    return "unknown option: " + arg;
  }
  return request;
}

std::variant<DayRange, std::string> report_range(const ReportRequest& request, const std::string& today) {
  // The command names its last day; the range's end is the day after it.
  std::optional<std::string> end;
  // With --since and --until both 2024-03-10, the range runs from 2024-03-10 to 2024-03-11 and
  // holds that one day.
  if (request.until) {
    end = util::add_days(*request.until, 1);
    if (!end) return std::string("--until is not a date (YYYY-MM-DD): ") + *request.until;
  }
  auto range = reporting::parse_day_range(request.since, end, today);
  if (auto* reason = std::get_if<std::string>(&range)) {
    // The reason is recognised by its exact wording; if parse_day_range words it differently, it
    // is passed on as it is, without the option names.
    if (*reason == "until is before since") return std::string("--until is before --since");
    return *reason;
  }
  return std::get<DayRange>(range);
}

bool report_in_colour(bool terminal, const std::optional<std::string>& no_color) {
  return terminal && (!no_color || no_color->empty());
}

int run_report(const std::vector<std::string>& args) {
  auto parsed = parse_report_arguments(args);
  if (auto* reason = std::get_if<std::string>(&parsed)) return refuse(*reason);
  const ReportRequest request = std::get<ReportRequest>(parsed);
  // Answered before the settings are loaded, so help works even when they are invalid.
  if (request.help) {
    platform::tell_user(report_usage(), false);
    return 0;
  }

  platform::init_local_time();
  records::Settings settings;
  try {
    settings = with_wsl_homes(records::load_settings(records::process_settings_context()));
  } catch (const records::SettingsError& e) {
    return refuse(e.what());
  }
  auto range = report_range(request, platform::local_today());
  if (auto* reason = std::get_if<std::string>(&range)) return refuse(*reason);
  const DayRange days_asked = std::get<DayRange>(range);

  // Opening the file for reading never makes one: with none there is nothing to show.
  if (!util::is_file(util::path_from_utf8(settings.db_path)))
    return unreadable("no database at " + settings.db_path + " (the agent has recorded nothing there yet)");

  // Declared outside the try block because the report is built, and the CSV written, after the
  // store is closed.
  std::vector<reporting::RangeDay> days;
  try {
    records::Store store(settings.db_path, records::StoreOpen::ReadOnly);
    const detection::detectors::DetectorsByTool detectors =
        detection::detectors::detectors_by_tool(detection::detectors::build_all_detectors(enrichment::process_detector_context(settings)));
    reporting::NoToolFetcher fetcher;
    logs::LogCache log_cache;
    // From the database alone: no usage tool, and no walk through the tools' logs.
    reporting::ReportContext ctx{settings, fetcher, detectors, util::now_micros(), &log_cache,
                                 /*find_chains_in_logs=*/false};
    // An exception from opening the store or from this reading ends in the same message and status
    // 1, before any output is written.
    days = reporting::range_days(ctx, store, days_asked);
  } catch (const std::exception& e) {
    return unreadable("cannot read the database " + settings.db_path + ": " + e.what());
  }

  const reporting::TerminalReport report = reporting::terminal_report(request.grouping, days_asked, days);
  switch (request.format) {
    case ReportFormat::Json:
      // The final newline is added before the conversion, so that it gets its CR on Windows as
      // well.
      platform::write_output(with_line_ends(reporting::report_json(report) + "\n"));
      break;
    case ReportFormat::Csv:
      // The CSV is written just as report_csv returns it, without with_line_ends.
      platform::write_output(reporting::report_csv(report, days));
      break;
    case ReportFormat::Table:
      platform::write_output(with_line_ends(reporting::report_table(
          report, report_in_colour(platform::output_takes_colour(), platform::get_env("NO_COLOR")))));
      break;
  }
  return 0;
}

}  // namespace tavrolin::app
