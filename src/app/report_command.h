// `tavrolin report`: the recorded usage as a table in the terminal, from the
// database alone. It starts no usage tool, writes nothing and opens the
// database for reading only, so it runs beside a running agent.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavrolin/reporting/terminal_report.h"

namespace tavrolin::app {

enum class ReportFormat { Table, Json, Csv };

// What the arguments after "report" ask for. The dates are local days and
// both are shown: --until names the last day of the report.
struct ReportRequest {
  reporting::ReportGrouping grouping = reporting::ReportGrouping::Daily;
  std::optional<std::string> since;
  std::optional<std::string> until;
  ReportFormat format = ReportFormat::Table;
  bool help = false;
};

// "usage: tavrolin report [daily|weekly|...] [--since YYYY-MM-DD] ...".
std::string report_usage();

// The request, or a one-line reason why the arguments are refused. Options
// take their value as the next argument or after "=".
std::variant<ReportRequest, std::string> parse_report_arguments(const std::vector<std::string>& args);

// The half-open range of local days the request names, with `today` as the
// default last day; or the reason it names none.
std::variant<reporting::DayRange, std::string> report_range(const ReportRequest& request, const std::string& today);

// Whether the output is coloured: on a terminal, unless NO_COLOR holds a value.
bool report_in_colour(bool terminal, const std::optional<std::string>& no_color);

// The command: 0 with the report on standard output; 2 with a one-line
// reason on standard error for a bad argument or setting; 1 when there is no
// database to read, or it cannot be read.
int run_report(const std::vector<std::string>& args);

}  // namespace tavrolin::app
