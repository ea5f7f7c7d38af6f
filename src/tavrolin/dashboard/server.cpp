#include "tavrolin/dashboard/server.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>

#include "platform/open_url.h"
#include "tavrolin/dashboard/host_check.h"

extern const std::string_view tavrolin_embedded_dashboard;

namespace tavrolin::dashboard {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view SERVER_NAME = "Tavrolin-Dashboard/1.0";
constexpr std::size_t READ_CHUNK = 4096;
// At most this much of an unread request body is read and dropped before
// closing, so that the peer sees our answer rather than a reset.
constexpr std::size_t MAX_DRAIN_BYTES = 1 << 20;

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

HttpResponse text(int status, std::string body) { return {status, "text/plain", std::move(body)}; }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

bool header_says_body(const HttpRequest& req) {
  for (const auto& [name, value] : req.headers) {
    if (name == "transfer-encoding") return true;
    if (name == "content-length" && value != "0") return true;
  }
  return false;
}

}  // namespace

std::string http_date(util::Micros t) {
  static constexpr const char* DAYS[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t secs = t >= 0 ? t / 1000000 : (t - 999999) / 1000000;
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t sod = secs - days * 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[((days % 7) + 7) % 7], d,
                MONTHS[m - 1], y, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                static_cast<int>(sod % 60));
  return buf;
}

HttpResponse error_response(int status) {
  if (status == 501) {
    // Other methods get a small HTML error page, as web servers answer them.
    return {501, "text/html; charset=utf-8",
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error 501</title></head>"
            "<body><h1>Error 501: Not Implemented</h1><p>Unsupported method.</p></body></html>\n"};
  }
  return text(status, reason_phrase(status));
}

std::string format_response(const HttpResponse& response, util::Micros now) {
  std::string out;
  out.reserve(response.body.size() + 200);
  out += "HTTP/1.0 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nServer: ";
  out += SERVER_NAME;
  out += "\r\nDate: ";
  out += http_date(now);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(response.body.size());
  out += "\r\n\r\n";
  out += response.body;
  return out;
}

std::optional<HttpResponse> handle_request(const HttpRequest& request, const ServerConfig& config) {
  if (request.duplicate_host) return error_response(400);
  if (!host_allowed(request.host, config.configured_host)) return text(403, "forbidden");
  if (request.method != "GET") return error_response(501);
  if (request.path == "/") {
    return HttpResponse{200, "text/html; charset=utf-8", std::string(tavrolin_embedded_dashboard)};
  }
  if (request.path == "/api/sessions") {
    std::string date = first_query_value(request.query, "date").value_or("");
    try {
      if (date.empty()) date = config.today();
      if (!config.day_document) return std::nullopt;
      return HttpResponse{200, "application/json", config.day_document(date)};
    } catch (...) {
      // The page reads a closed connection as "connection lost"; nothing is logged.
      return std::nullopt;
    }
  }
  return text(404, "not found");
}

DashboardServer::DashboardServer(const std::string& host, std::uint16_t port, ServerConfig config)
    : listener_(platform::Listener::listen(host, port)), config_(std::move(config)) {}

bool DashboardServer::serve_one(milliseconds wait) {
  auto conn = listener_.accept(wait);
  if (!conn) return false;
  try {
    serve_connection(*conn);
  } catch (...) {
    // One request's failure (memory, a peer gone) never ends the server.
  }
  return true;
}

void DashboardServer::serve(const std::atomic<bool>& stop, milliseconds poll) {
  while (!stop.load()) serve_one(poll);
}

void DashboardServer::serve_connection(platform::Connection& conn) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + config_.read_timeout;
  std::string data;
  char buf[READ_CHUNK];
  ParseResult parsed;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;  // silent or slow client: drop it
    auto r = conn.read_some(buf, sizeof buf, left);
    if (r.status != platform::ReadStatus::Data) return;
    std::size_t before = data.size();
    data.append(buf, r.bytes);
    // The head can only end, or a cap be reached, with a new line or at a cap;
    // parsing only then keeps a client that trickles single bytes cheap.
    constexpr std::size_t LINE_CAP = MAX_REQUEST_LINE + 2;
    bool crossed = (before < LINE_CAP && data.size() >= LINE_CAP) || data.size() >= MAX_HEAD_BYTES;
    if (!crossed && std::string_view(buf, r.bytes).find('\n') == std::string_view::npos) continue;
    parsed = parse_http_request(data);
    if (parsed.status != ParseStatus::Incomplete) break;
  }

  std::optional<HttpResponse> response;
  bool unread_input = true;
  if (parsed.status == ParseStatus::Error) {
    response = error_response(parsed.error_status);
  } else {
    response = handle_request(parsed.request, config_);
    unread_input = data.size() > parsed.consumed || header_says_body(parsed.request);
  }
  if (!response) return;
  if (!conn.write_all(format_response(*response, util::now_micros()), config_.write_timeout)) return;
  conn.shutdown_send();
  if (unread_input) {
    // Closing with unread bytes would make the peer's system reset the
    // connection and perhaps discard the answer; read them off, bounded.
    auto drain_deadline = Clock::now() + std::min(config_.read_timeout, milliseconds(1000));
    std::size_t drained = 0;
    while (drained < MAX_DRAIN_BYTES) {
      auto left = std::chrono::duration_cast<milliseconds>(drain_deadline - Clock::now());
      if (left.count() <= 0) break;
      auto r = conn.read_some(buf, sizeof buf, left);
      if (r.status != platform::ReadStatus::Data) break;
      drained += r.bytes;
    }
  }
}

void run_dashboard(const Settings& settings, const std::string& db_path, const std::string& host, int port,
                   bool open_browser, const DashboardHooks& hooks) {
  if (port < 0 || port > 65535) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot listen on port " + std::to_string(port));
  }
  ServerConfig config;
  config.configured_host = settings.DASHBOARD_HOST;
  config.day_document =
      hooks.day_document ? hooks.day_document : database_day_document(settings, db_path, hooks.log_cache);
  if (hooks.read_timeout) config.read_timeout = *hooks.read_timeout;
  DashboardServer server(host, static_cast<std::uint16_t>(port), std::move(config));

  std::ostream& out = hooks.out ? *hooks.out : std::cout;
  // An IPv6 address needs brackets to be a usable URL.
  std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string url = "http://" + url_host + ":" + std::to_string(server.port()) + "/";
  out << "tavrolin: dashboard at " << url << ". Ctrl+C to stop." << std::endl;
  if (hooks.on_listening) hooks.on_listening(server.port());
  if (open_browser) {
    try {
      if (hooks.open_url) hooks.open_url(url);
      else platform::open_url(url);
    } catch (...) {
      // No browser to open is not a reason to stop serving.
    }
  }

  static const std::atomic<bool> never{false};
  server.serve(hooks.stop ? *hooks.stop : never);
  out << "\ntavrolin: stopping dashboard." << std::endl;
}

void run_dashboard(const Settings& settings, bool open_browser, const DashboardHooks& hooks) {
  run_dashboard(settings, settings.DB_PATH, settings.DASHBOARD_HOST, settings.DASHBOARD_PORT, open_browser, hooks);
}

}  // namespace tavrolin::dashboard
