// dashboard/: the local read-only dashboard (server, request checks, page).
//
// The local dashboard's HTTP server: GET "/" (the page) and GET "/api/sessions"
// (the day document), HTTP/1.0, the connection closed after each response.
// One thread reads every open connection's request in a poll loop; a small
// pool of workers builds each answer, so that a silent or slow client costs
// only its own slot, never another client's wait. Requests whose Host header names something other
// than an address, "localhost" or the configured host are refused (403), so a
// page served from elsewhere cannot read the dashboard through a DNS name that
// points at this machine. Before its request is read, each connection's
// peer must be a process of the user the server runs as: another account
// of the machine, or a peer that cannot be identified, is answered 403.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/local_time.h"
#include "platform/peer_user.h"
#include "platform/socket.h"
#include "tavrolin/dashboard/http_request.h"
#include "tavrolin/dashboard/range_routes.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/recording_health.h"
#include "tavrolin/util/time.h"

namespace tavrolin::logs {
class LogCache;
}
namespace tavrolin::usage_tools {
class UsageFetcher;
}

namespace tavrolin::dashboard {

// Builds the day document (JSON text) for a date. Opens whatever it reads
// (one Store) for this call alone. Throwing means: no answer for this request.
using DayDocumentFn = std::function<std::string(const std::string& target_date)>;

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int status_code, std::string type, std::string text, std::string download_name = {})
      : status(status_code),
        content_type(std::move(type)),
        body(std::move(text)),
        file_name(std::move(download_name)) {}

  int status = 200;
  std::string content_type;
  std::string body;
  std::string file_name = {};  // set: a download, saved under this name
  // Said beside the day document: the engine that records is another
  // agent's (header X-Tavrolin-Recording), or nothing.
  std::string recording_note = {};
};

// The note of a display-only agent's day documents.
inline constexpr const char* RECORDING_ELSEWHERE_NOTE = "another agent records";

struct ServerConfig {
  std::string configured_host = "127.0.0.1";  // also answered as a Host name
  DayDocumentFn day_document;
  RangeRoutes ranges;  // /api/range, /api/sessions.csv, /api/running
  std::function<std::string()> today = [] { return platform::local_today(); };
  // GET /api/limits: the plan-limits document; throwing answers 503 with the reason.
  std::function<std::string()> limits_document;
  // While it names a failure, the day document answers 503 with it (the
  // stored days stay readable through the range routes). Must outlive the
  // server; none: nothing is checked.
  const RecordingHealth* recording_health = nullptr;
  // A client gets this long, from being accepted, to send its whole request
  // head, and at most `idle_timeout` between two of its bytes (browsers open
  // spare connections that may never send anything).
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds idle_timeout{5000};
  // A client gets this long to take the whole response.
  std::chrono::milliseconds write_timeout{10000};
  // At most this many connections are open at once. When a new one comes at
  // the bound, the connection that has been idle longest (waiting for its
  // request, or answered and being read off) is closed for it; when every one
  // is being answered, new ones wait in the system's queue.
  std::size_t max_connections = 256;
  // Threads that build and send answers (each day document opens its own
  // Store). When none can be started, the loop answers by itself.
  std::size_t workers = 2;
  // Whose process is at the other end of an accepted connection; only
  // PeerUser::Same is answered. Tests and benchmarks stand in for it.
  std::function<platform::PeerUser(const platform::Connection&)> peer_user = platform::peer_user;
  // At most this many document builds wait for a thread; one more is
  // answered 503 at once, so that a flood of them cannot take every
  // connection slot from the quick answers.
  std::size_t max_queued_builds = 64;
};

// The answer to one parsed request; nothing when no day document is
// configured (the connection is then closed without a response). A day
// document that fails answers 503 with {"error": its reason on one line}, and
// so does every day document while the recording health names a failure;
// while it says that another agent records, the day document carries that note.
std::optional<HttpResponse> handle_request(const HttpRequest& request, const ServerConfig& config);
// The answer to a request that could not be parsed (400, 414, 431, 505).
HttpResponse error_response(int status);
// 503 with {"error": reason}, the reason on one line ("internal error" when
// empty); the second takes a failure's message.
HttpResponse unavailable_response(std::string reason);
HttpResponse unavailable_response(std::exception_ptr error);
// 400 with {"error": reason}.
HttpResponse bad_request_response(const std::string& reason);
// Status line, Server, Date, Content-Type, Content-Length, then the body.
std::string format_response(const HttpResponse& response, util::Micros now);
// RFC 7231 date in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(util::Micros t);

class DashboardServer {
 public:
  // Binds and listens. Throws std::system_error with the operating system's
  // error when (host, port) cannot be bound; port 0 picks a free port.
  DashboardServer(const std::string& host, std::uint16_t port, ServerConfig config);

  std::uint16_t port() const { return listener_.port(); }

  // Serves until `stop` becomes true (checked at least every `poll`), then
  // closes every open connection and returns once its workers have finished
  // the answers they were building. Throws std::system_error when the
  // listener or the wait on the sockets fails; one connection's failure
  // never ends it. One call at a time.
  void serve(const std::atomic<bool>& stop, std::chrono::milliseconds poll = std::chrono::milliseconds(500));
  void close() { listener_.close(); }

 private:
  platform::Listener listener_;
  ServerConfig config_;
};

// What run_dashboard needs beyond its arguments; every member is optional.
struct DashboardHooks {
  const std::atomic<bool>* stop = nullptr;                 // serve until it becomes true; without it, forever
  std::function<void(const std::string& url)> open_url;    // when open_browser: instead of the default browser
  std::ostream* out = nullptr;                             // standard output when null
  DayDocumentFn day_document;                              // the day document of `db_path` when empty
  std::optional<RangeRoutes> ranges;                       // the range answers of `db_path` when absent
  std::function<std::string()> limits_document;            // the plan limits of `db_path` when empty
  std::function<void(std::uint16_t port)> on_listening;    // told the bound port before serving
  std::optional<std::chrono::milliseconds> request_timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;
  // A log cache the caller shares with its other log readers (it must outlive
  // the server); without one each request reads the logs afresh.
  logs::LogCache* log_cache = nullptr;
  // The usage fetcher the caller shares with its other readers (it must
  // outlive the server); without one the server runs the usage tools itself.
  usage_tools::UsageFetcher* fetcher = nullptr;
  // The engine's recording health, shown through the day document (it must
  // outlive the server); without one the day document only reads.
  const RecordingHealth* recording_health = nullptr;
};

// The day document of the database at the settings' db_path (one Store per call).
DayDocumentFn database_day_document(const Settings& settings, logs::LogCache* log_cache = nullptr,
                                    usage_tools::UsageFetcher* fetcher = nullptr);

// The plan-limits document of the database at `db_path` (one Store per call).
std::function<std::string()> database_limits_document(const std::string& db_path);

// Whether run_dashboard opens its page in the default browser.
enum class Browser { Open, Leave };

// Binds the settings' (dashboard_host, dashboard_port) for the database at
// their db_path, prints "tavrolin: dashboard at <url>. Ctrl+C to stop.",
// opens the URL in the default browser for Browser::Open, and serves
// until hooks.stop becomes true; it then prints a line break and
// "tavrolin: stopping dashboard." and returns. A bind failure throws
// std::system_error before anything is printed. The listening socket is
// closed on every way out.
void run_dashboard(const Settings& settings, Browser browser, const DashboardHooks& hooks = {});

}  // namespace tavrolin::dashboard
