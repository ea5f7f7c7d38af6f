#include "app/agent_status.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/local_time.h"
#include "platform/socket.h"
#include "tavrolin/limits/limit_files.h"
#include "tavrolin/tray/menu_texts.h"
#include "app/supervisor.h"

namespace tavrolin::app {
namespace {

// An agent records here while it holds the data folder's single-writer lock.
// The lock is only tried, and let go at once when it was free.
bool agent_records(const Settings& settings) {
  try {
    return acquire_engine_lock(settings) == nullptr;
  } catch (const std::exception&) {  // the data folder cannot be opened: nobody records there
    return false;
  }
}

// Whether the agent's dashboard answers at host:port: one GET of the running
// rows (a cheap route), and its answer names the agent's server.
bool dashboard_answers(const std::string& host, int port) {
  if (port <= 0 || port > 65535) return false;
  try {
    platform::Connection c = platform::connect_tcp(host, static_cast<std::uint16_t>(port), std::chrono::seconds(3));
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                  std::to_string(port);
    if (!c.write_all("GET /api/running HTTP/1.0\r\nHost: " + authority + "\r\n\r\n", std::chrono::seconds(3)))
      return false;
    std::string head;
    char buffer[1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      const platform::ReadResult r = c.read_some(buffer, sizeof buffer, std::chrono::seconds(3));
      if (r.status != platform::ReadStatus::Data) break;
      head.append(buffer, r.bytes);
    }
    return head.starts_with("HTTP/1.") && head.find("\r\nServer: Tavrolin") != std::string::npos;
  } catch (const std::exception&) {  // no connection: no agent answers there
    return false;
  }
}

}  // namespace

std::vector<std::string> agent_status_lines(const Settings& settings) {
  std::vector<std::string> lines;
  const std::string folder = data_dir(settings);
  const bool running = agent_records(settings);
  lines.push_back((running ? "agent: running on " : "agent: not running on ") + folder);
  const std::string url = tray::local_dashboard_url(settings.dashboard_host, settings.dashboard_port);
  lines.push_back(dashboard_answers(settings.dashboard_host, settings.dashboard_port) ? "dashboard: " + url
                                                                                       : "dashboard: not answering at " + url);
  // The figure the tray showed last, so that the terminal says what the menu says.
  const std::optional<limits::TodayFigure> today = limits::read_today_figure(folder);
  if (today && today->date == platform::local_today() && today->cost_usd)
    lines.push_back(tray::summary_text(today->sessions, *today->cost_usd, today->live_cost_usd) +
                    (running ? "" : " (when the agent last ran)"));
  else
    lines.push_back("Today: no figure yet (the agent has not shown one today)");
  return lines;
}

}  // namespace tavrolin::app
