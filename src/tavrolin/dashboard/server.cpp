#include "tavrolin/dashboard/server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/open_url.h"
#include "platform/threads.h"
#include "tavrolin/dashboard/host_check.h"
#include "tavrolin/dashboard/range_answers.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"
#include "tavrolin/limits/limits_view.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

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
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

HttpResponse text(int status, std::string body) { return {status, "text/plain", std::move(body)}; }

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
  const util::CivilDay day = util::civil_from_days(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[((days % 7) + 7) % 7], day.day,
                MONTHS[day.month - 1], day.year, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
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
  if (!response.file_name.empty()) {
    out += "\r\nContent-Disposition: attachment; filename=\"";
    out += response.file_name;
    out += '"';
  }
  if (!response.recording_note.empty()) {
    out += "\r\nX-Tavrolin-Recording: ";
    out += response.recording_note;
  }
  out += "\r\nContent-Length: ";
  out += std::to_string(response.body.size());
  out += "\r\n\r\n";
  out += response.body;
  return out;
}

HttpResponse unavailable_response(std::string reason) {
  if (reason.empty()) reason = "internal error";
  std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  util::OrderedJson body = util::OrderedJson::object();
  body["error"] = reason;
  return HttpResponse{503, "application/json", util::dump_ascii(body)};
}

HttpResponse unavailable_response(std::exception_ptr error) {
  std::string reason;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    // A failure of no known type: the answer goes without a reason.
  }
  return unavailable_response(std::move(reason));
}

HttpResponse bad_request_response(const std::string& reason) {
  util::OrderedJson body = util::OrderedJson::object();
  body["error"] = reason;
  return HttpResponse{400, "application/json", util::dump_ascii(body)};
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
    // As the range routes: a day that is not a date is the asker's mistake,
    // not an empty day.
    if (!date.empty() && !util::parse_date(date)) return bad_request_response("date is not a date (YYYY-MM-DD)");
    try {
      // Whatever day is asked for, the page then says that nothing new is
      // being recorded rather than show a day that has stopped growing.
      if (config.recording_health)
        if (auto failure = config.recording_health->failure()) return unavailable_response(std::move(*failure));
      if (date.empty()) date = config.today();
      if (!config.day_document) return std::nullopt;
      HttpResponse answer{200, "application/json", config.day_document(date)};
      if (config.recording_health && config.recording_health->elsewhere())
        answer.recording_note = RECORDING_ELSEWHERE_NOTE;
      return answer;
    } catch (const std::exception&) {
      // The day cannot be read (a broken or vanished database, a full disk):
      // the page shows the reason instead of an empty day.
      return unavailable_response(std::current_exception());
    }
  }
  switch (RouteAnswer answer = answer_range_route(request, config); answer.outcome) {
    case RouteOutcome::Answered:
      return std::move(answer.response);
    case RouteOutcome::Unanswered:
      return std::nullopt;
    case RouteOutcome::NotThisRoute:
      break;
  }
  if (request.path == "/api/limits") {
    try {
      if (!config.limits_document) return std::nullopt;
      return HttpResponse{200, "application/json", config.limits_document()};
    } catch (const std::exception&) {
      // The store cannot be read: the page shows the reason.
      return unavailable_response(std::current_exception());
    }
  }
  return text(404, "not found");
}

std::function<std::string()> database_limits_document(const std::string& db_path) {
  return [db_path] {
    Store store(db_path, StoreOpen::Existing);
    const util::Micros now = util::now_micros();
    return limits::limits_document(limits::window_statuses(store, now));
  };
}

namespace {

using Clock = std::chrono::steady_clock;

// Where an open connection stands. A connection being answered belongs to a
// worker and is in none of these.
enum class Phase {
  Reading,   // its request head is still coming
  Writing,   // the rest of an answer the peer did not take at once
  Draining,  // answered; unread input is read off before closing
};

struct Client {
  platform::Connection conn;
  Phase phase = Phase::Reading;
  Clock::time_point last_activity;  // accepted, or the last byte read
  Clock::time_point deadline;       // for the whole of the present phase
  std::string in;                   // the request as far as it came
  ParseResult parsed;
  std::string out;                  // the answer, sent up to out_pos
  std::size_t out_pos = 0;
  bool drain_after = false;  // unread input to read off once the answer is sent
  bool busy = false;         // a build refused: too many are waiting
  std::size_t drained = 0;
  bool peer_checked = false;  // whose process the peer is, asked when its first bytes came
};
using ClientPtr = std::unique_ptr<Client>;

// Another round of accepting waits this long when a readable listener gave no
// connection (out of descriptors), so that the loop does not spin on it.
constexpr milliseconds ACCEPT_PAUSE{50};
constexpr int ACCEPT_BATCH = 64;
// The parser decides within this much input; more is refused outright.
constexpr std::size_t MAX_UNPARSED_INPUT = MAX_HEAD_BYTES + MAX_REQUEST_LINE + 2 + READ_CHUNK;

Clock::time_point expiry(const Client& c, milliseconds idle_timeout) {
  if (c.phase == Phase::Reading) return std::min(c.deadline, c.last_activity + idle_timeout);
  return c.deadline;
}

bool idle(const Client& c) { return c.phase != Phase::Writing; }

// Sends what the peer takes now. True while the client still needs the loop.
bool send_some(Client& c, const ServerConfig& config) {
  auto taken = c.conn.write_now(std::string_view(c.out).substr(c.out_pos));
  if (!taken) return false;
  c.out_pos += *taken;
  if (c.out_pos < c.out.size()) return true;
  c.out = std::string();
  // Without input to read off the connection simply closes; the caller
  // frees its slot first, so a peer that sees the end and connects again
  // finds the slot free.
  if (!c.drain_after) return false;
  c.conn.shutdown_send();
  // Closing with unread bytes would make the peer's system reset the
  // connection and perhaps discard the answer; they are read off, bounded.
  c.phase = Phase::Draining;
  c.deadline = Clock::now() + std::min(config.request_timeout, milliseconds(1000));
  return true;
}

// Builds the answer to a complete (or refused) request head and sends what
// the peer takes at once. True while the client still needs the loop.
bool answer(Client& c, const ServerConfig& config) {
  std::optional<HttpResponse> response;
  bool unread_input = true;
  if (c.parsed.status == ParseStatus::Error) {
    response = error_response(c.parsed.error_status);
  } else if (c.busy) {
    response = unavailable_response("busy: too many documents are being built, try again");
    unread_input = c.in.size() > c.parsed.consumed || header_says_body(c.parsed.request);
  } else {
    response = handle_request(c.parsed.request, config);
    unread_input = c.in.size() > c.parsed.consumed || header_says_body(c.parsed.request);
  }
  if (!response) return false;
  c.in = std::string();
  c.parsed = ParseResult();
  c.out = format_response(*response, util::now_micros());
  c.out_pos = 0;
  c.drain_after = unread_input;
  c.phase = Phase::Writing;
  c.deadline = Clock::now() + config.write_timeout;
  return send_some(c, config);
}

// Refuses a connection whose peer is not a process of our own user: the
// reason is sent in place of an answer, and whatever the peer sent is read
// off unparsed before closing, as after any answer. Asked once, when the
// connection first turns readable and before anything is read: a spare
// connection that never sends costs no look-up, and by then the peer's
// process has used its socket (Wine names the owner only from then on).
void refuse_other_users(Client& c, const ServerConfig& config) {
  c.peer_checked = true;
  platform::PeerUser who = platform::PeerUser::Unknown;
  try {
    if (config.peer_user) who = config.peer_user(c.conn);
  } catch (const std::exception&) {
    // The system's socket tables could not be read: the peer stays unknown and is refused.
  }
  if (who == platform::PeerUser::Same) return;
  const char* reason = who == platform::PeerUser::Other
                           ? "forbidden: this dashboard answers only the user it runs as\n"
                           : "forbidden: the connecting process could not be identified\n";
  c.out = format_response(text(403, reason), util::now_micros());
  c.out_pos = 0;
  c.drain_after = true;
  c.phase = Phase::Writing;
  c.deadline = Clock::now() + config.write_timeout;
}

// Reads what came; true while the client is still open in the loop. Hands
// the client to `submit` once its request head is complete or refused.
bool on_readable(ClientPtr& c, char* buf, const std::function<void(ClientPtr)>& submit) {
  auto r = c->conn.read_now(buf, READ_CHUNK);
  if (r.status == platform::ReadStatus::Pending) return true;
  if (r.status != platform::ReadStatus::Data) return false;
  c->last_activity = Clock::now();
  if (c->phase == Phase::Draining) {
    c->drained += r.bytes;
    return c->drained < MAX_DRAIN_BYTES;
  }
  std::size_t before = c->in.size();
  c->in.append(buf, r.bytes);
  // The head can only end, or a cap be reached, with a new line or at a cap;
  // parsing only then keeps a client that trickles single bytes cheap.
  constexpr std::size_t LINE_CAP = MAX_REQUEST_LINE + 2;
  bool crossed = (before < LINE_CAP && c->in.size() >= LINE_CAP) || c->in.size() >= MAX_HEAD_BYTES;
  if (!crossed && std::string_view(buf, r.bytes).find('\n') == std::string_view::npos) return true;
  c->parsed = parse_http_request(c->in);
  if (c->parsed.status == ParseStatus::Incomplete) {
    if (c->in.size() < MAX_UNPARSED_INPUT) return true;
    c->parsed.status = ParseStatus::Error;
    c->parsed.error_status = 431;
  }
  submit(std::move(c));
  return false;
}

// The routes whose answers are built from the logs and the usage tools
// (tens of milliseconds each, seconds with no cache yet). Every other answer
// is a lookup or a small read of the database.
constexpr std::string_view DOCUMENT_ROUTES[] = {"/api/sessions", "/api/range", "/api/sessions.csv"};
constexpr std::size_t NO_DOCUMENT = std::size(DOCUMENT_ROUTES);

// Which of DOCUMENT_ROUTES the request asks for; NO_DOCUMENT for any other.
std::size_t document_route(const Client& c) {
  if (c.parsed.status != ParseStatus::Complete) return NO_DOCUMENT;
  const auto at = std::find(std::begin(DOCUMENT_ROUTES), std::end(DOCUMENT_ROUTES), c.parsed.request.path);
  return static_cast<std::size_t>(at - std::begin(DOCUMENT_ROUTES));
}

// The threads that answer requests. Clients come from the loop; those whose
// answer the peer has not taken in full (or whose input must be read off) go
// back to it through take_returned.
//
// One client's flood of document builds must not hold up the others' quick
// answers: one thread answers only the quick routes, and the others take a
// quick request before any build. The builds wait in one queue per route,
// taken in turn, so the page's day document waits for at most a build per
// thread however many range or CSV requests are queued before it; past
// max_queued_builds a build is refused (503) at once rather than let a flood
// take every connection slot.
class Workers {
 public:
  using Job = std::function<bool(Client&)>;  // true: the client goes back to the loop

  Workers(std::size_t count, std::size_t max_queued_builds, Job job)
      : job_(std::move(job)), max_queued_builds_(max_queued_builds) {
    for (std::size_t i = 0; i < count; ++i) {
      auto t = platform::start_named_thread("tavrolin-http-" + std::to_string(i), [this] { run(true); });
      if (!t) break;  // out of threads: serve with those there are, or inline
      threads_.push_back(std::move(*t));
    }
    if (!threads_.empty()) {
      auto t = platform::start_named_thread("tavrolin-quick", [this] { run(false); });
      if (t) threads_.push_back(std::move(*t));
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void submit(ClientPtr c) {
    const std::size_t route = document_route(*c);
    bool build = route != NO_DOCUMENT;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++busy_;
      if (build && queued_builds() >= max_queued_builds_) {
        c->busy = true;  // answered at once, as a quick request
        build = false;
      }
      if (!threads_.empty()) (build ? builds_[route] : quick_).push_back(std::move(c));
    }
    if (c) {
      finish(std::move(c));
      return;
    }
    // Every thread may take a quick request; only the builders take a build.
    if (build) wake_.notify_all();
    else wake_.notify_one();
  }

  std::vector<ClientPtr> take_returned() {
    std::lock_guard<std::mutex> lock(mu_);
    busy_ -= returned_.size();
    return std::exchange(returned_, {});
  }

  // Clients submitted and not yet back in the loop or closed.
  std::size_t busy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return busy_;
  }

 private:
  std::size_t queued_builds() const {
    std::size_t n = 0;
    for (const auto& q : builds_) n += q.size();
    return n;
  }

  bool has_build() const {
    return std::any_of(std::begin(builds_), std::end(builds_), [](const auto& q) { return !q.empty(); });
  }

  // The next build, from the route after the one taken last.
  ClientPtr take_build() {
    for (std::size_t k = 0; k < NO_DOCUMENT; ++k) {
      next_route_ = (next_route_ + 1) % NO_DOCUMENT;
      auto& q = builds_[next_route_];
      if (q.empty()) continue;
      ClientPtr c = std::move(q.front());
      q.pop_front();
      return c;
    }
    return nullptr;
  }

  void run(bool builder) {
    for (;;) {
      ClientPtr c;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !quick_.empty() || (builder && has_build()); });
        if (stopping_) return;
        if (!quick_.empty()) {
          c = std::move(quick_.front());
          quick_.pop_front();
        } else {
          c = take_build();
        }
      }
      finish(std::move(c));
    }
  }

  void finish(ClientPtr c) {
    bool keep = false;
    try {
      keep = job_(*c);
    } catch (const std::exception&) {
      // One request's failure (a peer gone, a source that failed) never ends the server.
    }
    // The count drops before the connection closes: a peer that sees the
    // close and connects again must find the slot free.
    ClientPtr done;
    std::lock_guard<std::mutex> lock(mu_);
    if (keep) {
      returned_.push_back(std::move(c));
    } else {
      --busy_;
      done = std::move(c);
    }
  }

  Job job_;
  const std::size_t max_queued_builds_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<ClientPtr> quick_;
  std::deque<ClientPtr> builds_[NO_DOCUMENT];  // by route
  std::size_t next_route_ = 0;
  std::vector<ClientPtr> returned_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Closes the connection that has been idle longest, one already answered
// (reading off what is left) before one still waiting for its request;
// false when none is idle.
bool close_longest_idle(std::vector<ClientPtr>& clients) {
  ClientPtr* oldest = nullptr;
  auto before = [](const Client& a, const Client& b) {
    const bool a_done = a.phase == Phase::Draining, b_done = b.phase == Phase::Draining;
    return a_done != b_done ? a_done : a.last_activity < b.last_activity;
  };
  for (auto& c : clients) {
    if (c && idle(*c) && (!oldest || before(*c, **oldest))) oldest = &c;
  }
  if (!oldest) return false;
  oldest->reset();
  return true;
}

}  // namespace

DashboardServer::DashboardServer(const std::string& host, std::uint16_t port, ServerConfig config)
    : listener_(platform::Listener::listen(host, port)), config_(std::move(config)) {}

void DashboardServer::serve(const std::atomic<bool>& stop, milliseconds poll) {
  const ServerConfig& config = config_;
  const std::size_t bound = std::max<std::size_t>(config.max_connections, 1);
  Workers workers(config.workers, config.max_queued_builds, [&config](Client& c) { return answer(c, config); });
  auto submit = [&workers](ClientPtr c) { workers.submit(std::move(c)); };
  std::vector<ClientPtr> clients;  // in the order they were accepted, then returned
  std::vector<platform::PollItem> items;
  std::vector<char> buf(READ_CHUNK);
  Clock::time_point accept_resumes{};

  while (!stop.load()) {
    for (auto& c : workers.take_returned()) clients.push_back(std::move(c));
    auto now = Clock::now();
    std::erase_if(clients, [&](const ClientPtr& c) { return !c || expiry(*c, config.idle_timeout) <= now; });

    auto wait = poll;
    for (const auto& c : clients) {
      auto left = std::chrono::ceil<milliseconds>(expiry(*c, config.idle_timeout) - now);
      wait = std::min(wait, left);
    }
    bool room = clients.size() + workers.busy() < bound ||
                std::any_of(clients.begin(), clients.end(), [](const ClientPtr& c) { return idle(*c); });
    bool accepting = room && now >= accept_resumes;
    if (room && !accepting) wait = std::min(wait, std::chrono::ceil<milliseconds>(accept_resumes - now));

    items.clear();
    for (const auto& c : clients) {
      items.push_back({c->conn.handle(), c->phase != Phase::Writing, c->phase == Phase::Writing});
    }
    if (accepting) items.push_back({listener_.handle(), true, false});
    platform::wait_any(items, wait);

    for (std::size_t i = 0; i < clients.size(); ++i) {
      ClientPtr& c = clients[i];
      if (!items[i].readable && !items[i].writable) continue;
      bool open = false;
      try {
        if (!c->peer_checked) refuse_other_users(*c, config);
        open = c->phase == Phase::Writing ? send_some(*c, config) : on_readable(c, buf.data(), submit);
      } catch (const std::exception&) {
        // This connection's failure (its socket) is its own.
      }
      if (!open) c.reset();
    }
    std::erase_if(clients, [](const ClientPtr& c) { return !c; });

    if (accepting && items.back().readable) {
      for (int k = 0; k < ACCEPT_BATCH; ++k) {
        bool full = clients.size() + workers.busy() >= bound;
        if (full && std::none_of(clients.begin(), clients.end(), [](const ClientPtr& c) { return idle(*c); })) break;
        auto conn = listener_.accept_now();
        if (!conn) {
          if (k == 0) accept_resumes = Clock::now() + ACCEPT_PAUSE;
          break;
        }
        if (full) {
          close_longest_idle(clients);
          std::erase_if(clients, [](const ClientPtr& c) { return !c; });
        }
        if (!conn->set_non_blocking(true)) continue;
        auto c = std::make_unique<Client>();
        c->conn = std::move(*conn);
        c->last_activity = Clock::now();
        c->deadline = c->last_activity + config.request_timeout;
        clients.push_back(std::move(c));
      }
    }
  }
}

void run_dashboard(const Settings& settings, Browser browser, const DashboardHooks& hooks) {
  const std::string& host = settings.dashboard_host;
  const int port = settings.dashboard_port;
  if (port < 0 || port > 65535) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot listen on port " + std::to_string(port));
  }
  ServerConfig config;
  config.configured_host = settings.dashboard_host;
  config.day_document =
      hooks.day_document ? hooks.day_document : database_day_document(settings, hooks.log_cache, hooks.fetcher);
  config.ranges =
      hooks.ranges ? *hooks.ranges : database_range_routes(settings, hooks.log_cache, hooks.fetcher);
  config.limits_document = hooks.limits_document ? hooks.limits_document : database_limits_document(settings.db_path);
  config.recording_health = hooks.recording_health;
  if (hooks.request_timeout) config.request_timeout = *hooks.request_timeout;
  if (hooks.idle_timeout) config.idle_timeout = *hooks.idle_timeout;
  DashboardServer server(host, static_cast<std::uint16_t>(port), std::move(config));

  std::ostream& out = hooks.out ? *hooks.out : std::cout;
  // An IPv6 address needs brackets to be a usable URL.
  std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string url = "http://" + url_host + ":" + std::to_string(server.port()) + "/";
  out << "tavrolin: dashboard at " << url << ". Ctrl+C to stop." << std::endl;
  if (hooks.on_listening) hooks.on_listening(server.port());
  if (browser == Browser::Open) {
    try {
      if (hooks.open_url) hooks.open_url(url);
      else platform::open_url(url);
    } catch (const std::exception&) {
      // No browser to open is not a reason to stop serving.
    }
  }

  static const std::atomic<bool> never{false};
  server.serve(hooks.stop ? *hooks.stop : never);
  out << "\ntavrolin: stopping dashboard." << std::endl;
}

}  // namespace tavrolin::dashboard
