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

std::string summary_text(std::int64_t sessions, double spend) {
  if (!std::isfinite(spend) || std::fabs(spend) < 0.005) spend = 0;  // never "-0.00"
  char money[64];
  std::snprintf(money, sizeof money, "%.2f", spend);
  return "Today: " + std::to_string(sessions) + " session(s) - $" + money;
}

std::string summary_unavailable_text(std::string_view failure_kind) {
  return "Today: (unavailable - " + std::string(failure_kind) + ")";
}

std::string dashboard_address_text(std::string_view host, int port) {
  return "Local data: " + std::string(host) + ":" + std::to_string(port);
}

std::string dashboard_busy_text(int port) {
  return "Local data: port " + std::to_string(port) + " busy, retrying";
}

std::string dashboard_unavailable_text(std::string_view failure_kind) {
  return "Local data: unavailable (" + std::string(failure_kind) + ")";
}

std::string local_dashboard_url(std::string_view host, int port) {
  std::string h(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return "http://" + h + ":" + std::to_string(port);
}

std::string failure_kind(std::exception_ptr error) {
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error&) {
    return "os-error";
  } catch (const StoreError&) {
    return "database";
  } catch (const usage::EnrichmentRunError&) {
    return "usage-tool";
  } catch (const SettingsError&) {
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

TodayFigures today_figures(const std::vector<reporting::ReportRow>& grouped_rows) {
  TodayFigures figures;
  figures.sessions = static_cast<std::int64_t>(reporting::with_usage(grouped_rows).size());
  for (const reporting::ReportRow& row : grouped_rows) {
    if (row.is_live || !row.cost_usd || !std::isfinite(*row.cost_usd)) continue;
    figures.spend += *row.cost_usd;
  }
  return figures;
}

}  // namespace tavrolin::tray
