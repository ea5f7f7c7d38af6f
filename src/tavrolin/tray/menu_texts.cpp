/*
 * Turns figures and failures into the short texts of the tray menu, and sums the day's rows into
 * those figures. Rows go through today_figures first, and its session count, spend and live
 * amounts are what summary_text prints. Failures arrive as exception pointers and are cut down to
 * one fixed word, which the "unavailable" texts then carry. Nothing here keeps state, so the
 * functions can be called from several threads at once.
 */
#include "tavrolin/tray/menu_texts.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"

namespace tavrolin::tray {

std::string sessions_text(std::int64_t sessions) {
  return std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
}

namespace {

std::string dollars(double v) {
  // Amounts under half a cent either way, and NaN or infinity, print as "$0.00".
  if (!std::isfinite(v) || std::fabs(v) < 0.005) v = 0;  // never "-0.00"
  char money[64];
  std::snprintf(money, sizeof money, "$%.2f", v);
  return money;
}

}  // namespace

std::string summary_text(std::int64_t sessions, double spend, double live) {
  std::string text = "Today: " + sessions_text(sessions) + " - ";
  // Live spend that would itself print as "$0.00" brings no split.
  if (!std::isfinite(live) || live < 0.005) return text + dollars(spend);
  // Each amount is rounded on its own, so the parts can miss the total by a cent: 1.004 and 1.004
  // give "~$2.01 ($1.00 final + ~$1.00 live)".
  return text + "~" + dollars(spend + live) + " (" + dollars(spend) + " final + ~" + dollars(live) + " live)";
}

std::string with_unpriced(std::string summary, bool unpriced) {
  if (unpriced) summary += " + unpriced usage";
  return summary;
}

std::string summary_unavailable_text(std::string_view failure_kind) {
  return "Today: (unavailable - " + std::string(failure_kind) + ")";
}

std::string usage_tool_problem_text(std::string_view problem) {
  std::string text = "Costs: unavailable - " + std::string(problem);
  // Sizes are in bytes: 117 kept plus three dots make 120. The prefix takes 21, so a problem of up
  // to 99 stays whole.
  if (text.size() > 120) text = text.substr(0, 117) + "...";
  return text;
}

std::string dashboard_address_text(std::string_view host, int port) {
  return "Local data: " + std::string(host) + ":" + std::to_string(port);
}

std::string dashboard_busy_text(int port) {
  return "Local data: port " + std::to_string(port) + " busy, retrying";
}

std::string dashboard_port_taken_text(std::string_view host, int port) {
  return "The dashboard cannot start: " + std::string(host) + ":" + std::to_string(port) +
         " is already in use. Tavrolin keeps trying.";
}

std::string dashboard_unavailable_text(std::string_view failure_kind) {
  return "Local data: unavailable (" + std::string(failure_kind) + ")";
}

std::string local_dashboard_url(std::string_view host, int port) {
  std::string h(host);
  // A colon marks an IPv6 literal: "::1" becomes "[::1]", and one already in brackets stays as it
  // is. Finding the colon also proves `h` is not empty before front() is read.
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return "http://" + h + ":" + std::to_string(port);
}

std::string failure_kind(std::exception_ptr error) {
  if (!error) return "unknown";
  try {
    // Rethrowing lets the catch clauses sort the error by type. The first match wins, so
    // std::exception must stay after the types derived from it, or they would all read "internal".
    // Filesystem errors derive from std::system_error and give "os-error".
    std::rethrow_exception(error);
  } catch (const std::system_error&) {
    return "os-error";
  } catch (const records::StoreError&) {
    return "database";
  } catch (const records::EnrichmentRunError&) {
    return "usage-tool";
  } catch (const records::SettingsError&) {
    return "settings";
  } catch (const nlohmann::json::exception&) {
    return "data";
  } catch (const std::bad_alloc&) {
    return "out-of-memory";
  } catch (const std::exception&) {
    return "internal";
  } catch (...) {
    // A failure of no known type: named, not lost.
    return "unknown";
  }
}

TodayFigures today_figures(const std::vector<reporting::ReportRow>& shown_rows) {
  TodayFigures figures;
  figures.sessions = static_cast<std::int64_t>(shown_rows.size());
  for (const reporting::ReportRow& row : shown_rows) {
    // An unknown token total counts as zero and does not set the mark.
    if (row.unpriced && row.tokens.total().value_or(0) > 0) figures.unpriced = true;
    // Such a row adds no money but is still in the session count; one NaN let through would spoil
    // the whole sum.
    if (!row.cost_usd || !std::isfinite(*row.cost_usd)) continue;
    (row.is_live ? figures.live : figures.spend) += *row.cost_usd;
  }
  return figures;
}

}  // namespace tavrolin::tray
