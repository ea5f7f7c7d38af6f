/*
 * Runs a live DashboardServer on a loopback port and checks its answers over real sockets, from
 * routing and header rules to time-outs, connection limits and the order of document builds. Tests
 * send raw bytes, read until the server closes the connection, and split the text into a Reply.
 * The ServerTest fixture serves from its own thread and stops it in TearDown, so changing state
 * shared with builders sits behind a mutex or an atomic. Several concurrency tests hold builders
 * on a condition variable, look at what the server still answers, then release them.
 */
#include "tavrolin/dashboard/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/socket.h"

extern const std::string_view tavrolin_embedded_dashboard;

namespace tavrolin::dashboard {
namespace {

using namespace std::chrono_literals;

// A status of 0 means no complete head arrived, so a dropped or silent connection fails a status
// check rather than passing for an answer. The raw text is kept for checks on the original
// spelling of header names.
struct Reply {
  std::string raw;
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The name must be given in lower case, as stored. The first match wins, and an absent header
  // gives the same empty string as an empty one.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "";
  }
};

// Splits at the first blank line. Without one, only raw is filled in and the other fields keep
// their defaults.
Reply parse_reply(std::string raw) {
  Reply r;
  r.raw = raw;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.status_line = line;
  // In "HTTP/1.0 200 OK" the code starts at offset 9 and takes three digits, so a line shorter
  // than 12 characters cannot hold one and leaves the status at 0.
  if (line.size() >= 12) r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the one space after it, so this relies on the server writing "Name:
    // value".
    r.headers.emplace_back(name, line.substr(colon + 2));
  }
  r.body = raw.substr(end + 4);
  return r;
}

// Reads until the server closes the connection (bounded by `timeout` per read).
std::string read_to_end(platform::Connection& c, std::chrono::milliseconds timeout = 10s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto r = c.read_some(buf, sizeof buf, timeout);
    // A time-out ends the loop just as a close does, and what came so far is returned. A test that
    // cares which of the two happened must call read_some itself.
    if (r.status != platform::ReadStatus::Data) break;
    out.append(buf, r.bytes);
  }
  return out;
}

// Opens a new connection for each request and reads to its end, which works because the server
// closes after answering. A server that kept the connection open would cost the full read
// time-out.
Reply send_raw(std::uint16_t port, const std::string& raw) {
  auto c = platform::connect_tcp("127.0.0.1", port, 5s);
  EXPECT_TRUE(c.write_all(raw, 5s));
  return parse_reply(read_to_end(c));
}

// Speaks HTTP/1.1, so it must send a Host. It also asks for keep-alive, which lets every caller
// check in passing that the server closes regardless.
Reply get(std::uint16_t port, const std::string& target, const std::string& host = "127.0.0.1") {
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n");
}

// A server on an ephemeral loopback port, served from a thread.
class ServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port. The server is constructed before the thread starts,
  // so port() can be used as soon as this returns, and a client that connects before serving
  // begins simply waits.
  void start(ServerConfig config) {
    server_ = std::make_unique<DashboardServer>("127.0.0.1", 0, std::move(config));
    thread_ = std::thread([this] { server_->serve(stop_, 20ms); });
  }
  void start() {
    ServerConfig config;
    config.configured_host = "dash.lan";
    config.today = [] { return std::string("2030-05-06"); };
    // Called from the server's threads while the test thread reads dates_, hence the lock. The
    // date is recorded before the throw, so a failed build still counts as one that was asked for.
    // 2000-01-01 is the day that fails.
    config.day_document = [this](const std::string& date) {
      std::lock_guard<std::mutex> lock(mu_);
      dates_.push_back(date);
      if (date == "2000-01-01") throw std::runtime_error("database is locked");
      return std::string(R"({"date":")") + date + R"("})";
    };
    config.recording_health = &health_;
    config.ranges.range_document = [](const reporting::DayRange&) { return std::string(R"({"days":[]})"); };
    config.ranges.running = [](const std::string& today) { return R"({"date":")" + today + R"(","sessions":[]})"; };
    config.limits_document = [] { return std::string(R"({"windows":[]})"); };
    start(std::move(config));
  }
  // Safe to call twice: the joinable check skips a thread already joined, or one that was never
  // started. The thread must be joined before server_ is replaced or destroyed, since it is
  // running inside that object.
  void TearDown() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Returns a copy, so the caller can look at it without holding the lock.
  std::vector<std::string> dates() {
    std::lock_guard<std::mutex> lock(mu_);
    return dates_;
  }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<DashboardServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> dates_;
  RecordingHealth health_;  // recording works unless a test says otherwise
};

TEST_F(ServerTest, ServesThePageWithOnlyTheStandardHeadersAndCloses) {
  start();
  for (const char* target : {"/", "/?date=2024-01-01&x=1"}) {
    Reply r = get(port(), target);  // a keep-alive request still gets the connection closed
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK") << target;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("content-length"), std::to_string(tavrolin_embedded_dashboard.size()));
    EXPECT_EQ(r.body, tavrolin_embedded_dashboard);
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    // The list is compared whole and in order, so one added header fails the test, a Connection
    // header included.
    EXPECT_EQ(names, (std::vector<std::string>{"server", "date", "content-type", "content-length"}));
    EXPECT_NE(r.header("date").find(" GMT"), std::string::npos);
  }
}

TEST_F(ServerTest, DayDocumentRouteTakesTheFirstNonEmptyDateOrToday) {
  start();
  struct Case {
    const char* target;
    const char* date;
  } cases[] = {
      {"/api/sessions", "2030-05-06"},
      {"/api/sessions?date=", "2030-05-06"},
      {"/api/sessions?date=2024-01-02&date=2024-01-03", "2024-01-02"},
      {"/api/sessions?date=&date=2024-01-03", "2024-01-03"},
  };
  for (const auto& c : cases) {
    Reply r = get(port(), c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    // The reply has been read to its end, so the build behind it has already been recorded and the
    // last entry belongs to this request.
    EXPECT_EQ(dates().back(), c.date) << c.target;
  }
  EXPECT_EQ(get(port(), "/api/sessions?date=2024-02-03").body, R"({"date":"2024-02-03"})");
  // A day that is not a date never reaches the document.
  const std::size_t asked = dates().size();
  for (const char* target : {"/api/sessions?date=yesterday", "/api/sessions?date=%3Cb%3E+%22x%22"})
    EXPECT_EQ(get(port(), target).status, 400) << target;
  EXPECT_EQ(dates().size(), asked);
}

TEST_F(ServerTest, OtherPathsAreNotFoundAndOtherMethodsNotImplemented) {
  start();
  // Paths are compared as sent: case matters, a trailing slash matters, and an encoded slash is
  // not decoded into a match.
  for (const char* target : {"/api/sessions/", "/favicon.ico", "/index.html", "/API/sessions", "/api%2Fsessions", "*"}) {
    Reply r = get(port(), target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.body, "not found");
  }
  // The body is 9 characters of JSON and a line break, which makes the 11 bytes announced. The
  // server must answer 501 in full even though a body follows the head.
  Reply post = send_raw(port(), "POST /api/sessions HTTP/1.1\r\nHost: localhost\r\nContent-Length: 11\r\n\r\n{\"a\":\"b\"}\r\n");
  EXPECT_EQ(post.status_line, "HTTP/1.0 501 Not Implemented");
  EXPECT_EQ(post.header("content-length"), std::to_string(post.body.size()));
  // Method names are case-sensitive, so "get" is as unknown as PUT. HEAD gets no special treatment
  // either.
  for (const char* method : {"HEAD", "PUT", "OPTIONS", "get"}) {
    EXPECT_EQ(send_raw(port(), std::string(method) + " / HTTP/1.0\r\n\r\n").status, 501) << method;
  }
  EXPECT_TRUE(dates().empty());
}

TEST_F(ServerTest, RefusesForeignHostNamesButAnswersAddressesAndKnownNames) {
  start();
  // A name that merely begins with "localhost" is foreign, and an empty Host is refused, unlike an
  // absent one in HTTP/1.0 further down.
  for (const char* host : {"evil.example", "evil.example:8420", "localhost.evil.example", ""}) {
    Reply r = get(port(), "/api/sessions", host);
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.body, "forbidden");
  }
  EXPECT_TRUE(dates().empty());
  // "DASH.LAN." matches the configured "dash.lan", so neither letter case nor a final dot counts.
  // The port in a Host is not compared with the real one.
  for (const char* host : {"127.0.0.1", "localhost:1234", "[::1]:8420", "DASH.LAN."}) {
    EXPECT_EQ(get(port(), "/", host).status, 200) << host;
  }
  EXPECT_EQ(send_raw(port(), "GET / HTTP/1.0\r\n\r\n").status, 200);  // no Host at all
  // HTTP/1.1 requires one.
  EXPECT_EQ(send_raw(port(), "GET / HTTP/1.1\r\n\r\n").status, 400);
  EXPECT_EQ(send_raw(port(), "GET /api/sessions HTTP/1.1\r\nAccept: */*\r\n\r\n").status, 400);
  // Two Host headers are refused even though the first is acceptable, so the outcome never depends
  // on which one is looked at.
  EXPECT_EQ(send_raw(port(), "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n").status, 400);
}

// A day that cannot be read answers 503 with the reason on one line, for the
// page to show; serving goes on.
TEST_F(ServerTest, FailedDocumentAnswersUnavailableWithItsReasonAndServingGoesOn) {
  start();
  Reply r = get(port(), "/api/sessions?date=2000-01-01");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.raw.find("Content-Type: application/json"), std::string::npos) << r.raw;
  EXPECT_EQ(r.body, R"({"error":"database is locked"})");
  EXPECT_EQ(get(port(), "/api/sessions?date=2024-01-02").status, 200);
}

// Reading works while writing fails (a full disk): while the engine cannot
// record, every day document answers 503 with the engine's reason, without
// being built, until a round is recorded whole again. What is stored stays
// readable through the other routes.
TEST_F(ServerTest, WhileRecordingFailsTheDayDocumentAnswersUnavailableUntilARoundIsRecorded) {
  start();
  // Changes the health of a server already running, which shows that it is consulted for each
  // request and not just at the start.
  health_.set_failed("recording failed: database or disk is full");
  for (const char* target : {"/api/sessions", "/api/sessions?date=2024-01-02"}) {
    Reply r = get(port(), target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.header("content-type"), "application/json") << target;
    EXPECT_EQ(r.body, R"({"error":"recording failed: database or disk is full"})") << target;
  }
  EXPECT_TRUE(dates().empty());
  EXPECT_EQ(get(port(), "/").status, 200);
  EXPECT_EQ(get(port(), "/api/range?since=2030-05-01&until=2030-05-06").body, R"({"days":[]})");
  EXPECT_EQ(get(port(), "/api/running").body, R"({"date":"2030-05-06","sessions":[]})");
  EXPECT_EQ(get(port(), "/api/limits").status, 200);

  // A reason is shown on one line.
  health_.set_failed("recording failed: disk I/O error\r\nat the write");
  // The carriage return and the line feed each become one space, hence the two spaces before "at".
  EXPECT_EQ(get(port(), "/api/sessions").body, R"({"error":"recording failed: disk I/O error  at the write"})");

  health_.set_recording();
  Reply r = get(port(), "/api/sessions?date=2024-01-02");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"date":"2024-01-02"})");
  // One entry in all: the three requests refused above never reached the builder, and the one
  // after recovery did.
  EXPECT_EQ(dates(), (std::vector<std::string>{"2024-01-02"}));
}

TEST_F(ServerTest, MalformedAndOversizedRequestsGetErrors) {
  start();
  // The cases fail at different stages: no version at all, a version not spoken, a request line
  // that is too long, then a head that is too long.
  EXPECT_EQ(send_raw(port(), "GET /\r\n\r\n").status, 400);
  EXPECT_EQ(send_raw(port(), "GET / HTTP/2.0\r\n\r\n").status, 505);
  EXPECT_EQ(send_raw(port(), "GET /" + std::string(MAX_REQUEST_LINE + 1, 'a') + " HTTP/1.0\r\n\r\n").status, 414);
  // Each filler line is 212 bytes, so no single line is excessive and the total alone goes over
  // the bound. That keeps this case apart from the 414 above.
  std::string huge = "GET / HTTP/1.0\r\n";
  while (huge.size() < MAX_HEAD_BYTES + 100) huge += "X-Filler: " + std::string(200, 'f') + "\r\n";
  EXPECT_EQ(send_raw(port(), huge + "\r\n").status, 431);
  EXPECT_EQ(get(port(), "/").status, 200);
}

// Writes `head` a byte at a time, then filler bytes, every `pause`, until told
// to stop or the server drops the connection.
class Slowloris {
 public:
  Slowloris(std::uint16_t port, std::chrono::milliseconds pause)
      : thread_([this, port, pause] {
          auto c = platform::connect_tcp("127.0.0.1", port, 30s);
          // Ends inside a header value and is followed by endless 'a's, so the blank line that
          // would complete the head never comes.
          const std::string head = "GET / HTTP/1.0\r\nX-Slow: ";
          for (std::size_t i = 0; !stop_; ++i) {
            // A close by the server shows up here as a failed write, possibly one or more bytes
            // after it happened, so dropped_ can lag behind the real event.
            if (!c.write_all(std::string(1, i < head.size() ? head[i] : 'a'), 30s)) {
              dropped_ = true;
              return;
            }
            ++sent_;
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Slowloris() {
    // The join can take as long as one pause, because the thread looks at stop_ only between
    // bytes.
    stop_ = true;
    thread_.join();
  }
  // Waits (generously) until `n` bytes are out; false if it was dropped first.
  bool wait_sent(std::size_t n) {
    // 60000 sleeps of 1 ms give at least a minute, so a slow machine does not fail the test. The
    // final comparison decides, so bytes sent just before a drop still count.
    for (int i = 0; i < 60000 && sent_ < n && !dropped_; ++i) std::this_thread::sleep_for(1ms);
    return sent_ >= n;
  }
  // Waits (generously) until the server drops it.
  bool wait_dropped() {
    for (int i = 0; i < 60000 && !dropped_; ++i) std::this_thread::sleep_for(1ms);
    return dropped_;
  }
  bool dropped() const { return dropped_; }

 private:
  std::atomic<bool> stop_{false}, dropped_{false};
  std::atomic<std::size_t> sent_{0};
  // Must stay the last member: the thread starts in the constructor's initialiser and uses the
  // atomics at once, and members are initialised in the order they are declared.
  std::thread thread_;
};

// True while the server keeps `c` open: nothing to read and no end of stream.
bool still_open(platform::Connection& c) {
  // A zero time-out makes this a probe that does not wait. A byte that did arrive would be
  // consumed, so use it just on connections that expect no data.
  char b;
  return c.read_some(&b, 1, 0ms).status == platform::ReadStatus::TimedOut;
}

// No today is set, so requests for the day document under this config name their date.
ServerConfig quick_config() {
  ServerConfig config;
  config.day_document = [](const std::string& date) { return R"({"date":")" + date + R"("})"; };
  return config;
}

TEST_F(ServerTest, SilentAndSlowClientsAreDroppedAtTheirDeadlines) {
  {
    // The whole head must come within the request time-out, however lively the client.
    ServerConfig config = quick_config();
    // The idle time-out is far out of reach, so a drop within the waits below can come from the
    // request time-out alone. The slow client writes every 30 ms, which shows that activity does
    // not extend the 300 ms.
    config.request_timeout = 300ms;
    config.idle_timeout = 10min;
    start(std::move(config));
    auto silent = platform::connect_tcp("127.0.0.1", port(), 5s);
    Slowloris slow(port(), 30ms);
    EXPECT_TRUE(slow.wait_dropped());
    char b;
    EXPECT_EQ(silent.read_some(&b, 1, 60s).status, platform::ReadStatus::Closed);
    // Stops the first server so that the second can take its place. Assigning to a thread that is
    // still joinable would end the program, and stop_ must be cleared afterwards or the next
    // server would stop at once. The fixture calls TearDown again at the end.
    TearDown();
  }
  {
    // A client that sends nothing goes after the idle time-out.
    stop_ = false;
    ServerConfig config = quick_config();
    // The two time-outs trade places, so now the idle one is the only possible cause of the close.
    config.request_timeout = 10min;
    config.idle_timeout = 300ms;
    start(std::move(config));
    auto silent = platform::connect_tcp("127.0.0.1", port(), 5s);
    char b;
    EXPECT_EQ(silent.read_some(&b, 1, 60s).status, platform::ReadStatus::Closed);
  }
}

TEST_F(ServerTest, SilentConnectionsAndASlowlorisDoNotDelayARequest) {
  ServerConfig config = quick_config();
  // Both time-outs are longer than the test's own waits, so the request cannot be answered merely
  // because the other connections expired.
  config.request_timeout = 10min;
  config.idle_timeout = 10min;
  start(std::move(config));
  std::vector<platform::Connection> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(platform::connect_tcp("127.0.0.1", port(), 30s));
  Slowloris slow(port(), 300ms);
  // Makes sure the slow client is connected and partway through its head before the real request
  // is sent.
  ASSERT_TRUE(slow.wait_sent(3));

  // All of them came first; the request is answered while they are still open.
  auto c = platform::connect_tcp("127.0.0.1", port(), 30s);
  ASSERT_TRUE(c.write_all("GET /api/sessions?date=2024-01-02 HTTP/1.0\r\nHost: localhost\r\n\r\n", 30s));
  Reply r = parse_reply(read_to_end(c, 60s));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"date":"2024-01-02"})");
  // The silent connections must have survived; answering by closing them would be a different
  // behaviour.
  for (auto& s : silent) EXPECT_TRUE(still_open(s));
  EXPECT_FALSE(slow.dropped());
}

TEST_F(ServerTest, AtTheBoundTheLongestIdleConnectionIsClosedFirst) {
  ServerConfig config = quick_config();
  config.request_timeout = 10min;
  config.idle_timeout = 10min;
  config.max_connections = 4;
  start(std::move(config));
  std::vector<platform::Connection> idle;
  // Connected one after another, so idle[0] has waited longest and is the one expected to go.
  for (int i = 0; i < 4; ++i) idle.push_back(platform::connect_tcp("127.0.0.1", port(), 30s));

  // A fifth connection takes the place of the first one.
  Reply r = send_raw(port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  char b;
  EXPECT_EQ(idle[0].read_some(&b, 1, 60s).status, platform::ReadStatus::Closed);
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(still_open(idle[i])) << i;
  // The answered one freed its slot: the next one costs nobody theirs.
  EXPECT_EQ(send_raw(port(), "GET / HTTP/1.0\r\n\r\n").status, 200);
  // With a bound of 4, the fifth connection pushed out idle[0]. Once it was answered and closed,
  // three idle ones were left, so this second request found a free slot and none of them had to
  // go.
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(still_open(idle[i])) << i;
}

TEST_F(ServerTest, AtTheBoundConnectionsBeingAnsweredAreKeptAndNewOnesWait) {
  // The builder uses these locals by reference while the server runs on until TearDown, so no
  // build may still be in progress when the body returns. Joining the clients at the end sees to
  // that.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> building{0};
  ServerConfig config;
  // Two held requests use up every slot and every worker, leaving nothing idle to close when the
  // third client arrives.
  config.max_connections = 2;
  config.workers = 2;
  config.day_document = [&](const std::string& date) {
    ++building;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    return R"({"date":")" + date + R"("})";
  };
  start(std::move(config));
  std::vector<std::thread> clients;
  std::vector<Reply> replies(3);
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing it. Each client writes its
    // own element of replies, which was sized beforehand, so no lock is needed.
    clients.emplace_back([&, i] { replies[i] = get(port(), "/api/sessions?date=2024-01-1" + std::to_string(i)); });
  }
  for (int i = 0; i < 60000 && building < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(building, 2);
  clients.emplace_back([&] { replies[2] = get(port(), "/api/sessions?date=2024-01-12"); });
  std::this_thread::sleep_for(200ms);  // gives the server a chance to do the wrong thing
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  // Client i asked for 2024-01-1i, so the bodies also show that no answer went to the wrong
  // connection, the late 2024-01-12 included.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].status, 200) << i;
    EXPECT_EQ(replies[i].body, R"({"date":"2024-01-1)" + std::to_string(i) + R"("})") << i;
  }
}

TEST_F(ServerTest, RequestSplitAcrossManySmallWritesIsServed) {
  start();
  auto c = platform::connect_tcp("127.0.0.1", port(), 30s);
  const std::string request = "GET /api/sessions?date=2024-01-02 HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
  // One write per byte with a pause between them, so the server has to put the head together from
  // many reads, with line ends and the closing blank line split too.
  for (char ch : request) {
    ASSERT_TRUE(c.write_all(std::string(1, ch), 30s));
    std::this_thread::sleep_for(2ms);
  }
  Reply r = parse_reply(read_to_end(c, 60s));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"date":"2024-01-02"})");
}

TEST_F(ServerTest, ReadersThatTakeNothingDoNotHoldTheWorkers) {
  const std::string big(24 << 20, 'x');  // more than the system buffers hold
  std::atomic<int> big_built{0};
  ServerConfig config;
  config.workers = 2;
  // Keeps the write time-out from freeing a worker by dropping a stalled reader, which would let
  // the test pass for the wrong reason.
  config.write_timeout = 10min;
  config.day_document = [&](const std::string& date) {
    if (date != "2000-02-02") return R"({"date":")" + date + R"("})";
    ++big_built;
    return big;
  };
  start(std::move(config));
  std::vector<platform::Connection> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(platform::connect_tcp("127.0.0.1", port(), 30s));
    ASSERT_TRUE(readers.back().write_all("GET /api/sessions?date=2000-02-02 HTTP/1.0\r\n\r\n", 30s));
  }
  // There are two workers and three readers that take nothing, so a third build can begin only if
  // a worker was let go before its answer had been taken.
  for (int i = 0; i < 60000 && big_built < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(big_built, 3);
  Reply r = get(port(), "/api/sessions?date=2024-01-02");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"date":"2024-01-02"})");
  // A reader that starts reading late still gets the whole answer.
  Reply late = parse_reply(read_to_end(readers[0], 60s));
  EXPECT_EQ(late.status, 200);
  // All 25165824 bytes of the body arrive, so an answer that is waiting for its reader is neither
  // cut short nor discarded.
  EXPECT_EQ(late.body.size(), big.size());
}

// One client's flood of document builds (range and CSV requests, each built
// from the logs) holds up none of the quick answers, and the page's day
// document is built before the flood queued ahead of it.
TEST_F(ServerTest, AFloodOfDocumentBuildsHoldsUpNoQuickAnswerNorTheDayDocument) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> built;  // in the order the builds began
  // Notes the build, wakes the test thread waiting on the same condition variable, then blocks
  // until release is set. The order in built is therefore the order in which builds were taken up.
  auto hold = [&](const std::string& what) {
    std::unique_lock<std::mutex> lock(mu);
    built.push_back(what);
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  ServerConfig config;
  config.workers = 2;
  config.today = [] { return std::string("2030-05-06"); };
  config.day_document = [&](const std::string& date) {
    hold("day");
    return R"({"date":")" + date + R"("})";
  };
  config.ranges.range_document = [&](const reporting::DayRange&) {
    hold("range");
    return std::string(R"({"days":[]})");
  };
  config.ranges.sessions_csv = [&](const reporting::DayRange&) {
    hold("csv");
    return std::string("date\n");
  };
  config.ranges.running = [](const std::string& today) { return R"({"date":")" + today + R"(","sessions":[]})"; };
  config.limits_document = [] { return std::string(R"({"windows":[]})"); };
  start(std::move(config));
  auto send = [&](const std::string& target) {
    auto c = platform::connect_tcp("127.0.0.1", port(), 30s);
    EXPECT_TRUE(c.write_all("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 30s));
    return c;
  };
  std::vector<platform::Connection> flood;
  // Even numbers ask for the range and odd ones for the CSV, four of each, so both kinds of build
  // take part in the flood.
  for (int i = 0; i < 8; ++i)
    flood.push_back(send(i % 2 ? "/api/sessions.csv?since=2030-05-01&until=2030-05-06"
                               : "/api/range?since=2030-05-01&until=2030-05-06"));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return built.size() >= 2; }));  // every builder is held
  }
  const struct {
    const char* target;
    int status;
  } quick[] = {{"/api/running", 200}, {"/", 200}, {"/api/limits", 200}, {"/nope", 404}};
  // Every builder is blocked at this point, so these answers can come only if they do not wait for
  // one. The 404 shows the same for a path with no route.
  for (const auto& q : quick) EXPECT_EQ(get(port(), q.target).status, q.status) << q.target;
  // Sent after the flood, and all of the flood was read before the quick
  // answers above.
  auto day = send("/api/sessions?date=2030-05-06");
  EXPECT_EQ(get(port(), "/api/running").status, 200);  // the day document is queued by now
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(parse_reply(read_to_end(day, 60s)).status, 200);
  // Reading every answer also makes sure that all nine builds have begun and ended before built is
  // examined, and before the locals they use go away.
  for (auto& c : flood) EXPECT_EQ(parse_reply(read_to_end(c, 60s)).status, 200);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(built.size(), 9u);
  const auto at = std::find(built.begin(), built.end(), "day") - built.begin();
  // Places 0 and 1 belong to the builds held from the start, so 2 is the earliest the day document
  // can get. The bound of 4 leaves room for workers racing to the list, while plain arrival order
  // would put it at or near place 8.
  EXPECT_LE(at, 4) << "the day document was build " << at << " of 9";
}

// Past the bound on waiting builds a further one is refused at once, and
// those that waited are answered.
TEST_F(ServerTest, BuildsPastTheQueueBoundAreRefusedAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  ServerConfig config;
  config.workers = 2;
  // Two builds run and two may wait, so the fifth request is the first one over the bound.
  config.max_queued_builds = 2;
  config.today = [] { return std::string("2030-05-06"); };
  config.ranges.range_document = [&](const reporting::DayRange&) {
    std::unique_lock<std::mutex> lock(mu);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::string(R"({"days":[]})");
  };
  config.ranges.running = [](const std::string&) { return std::string(R"({"sessions":[]})"); };
  start(std::move(config));
  auto send = [&] {
    auto c = platform::connect_tcp("127.0.0.1", port(), 30s);
    EXPECT_TRUE(c.write_all("GET /api/range?since=2030-05-01&until=2030-05-06 HTTP/1.0\r\n\r\n", 30s));
    return c;
  };
  std::vector<platform::Connection> held;
  for (int i = 0; i < 2; ++i) held.push_back(send());
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return started == 2; }));
  }
  for (int i = 0; i < 2; ++i) held.push_back(send());  // these two wait
  EXPECT_EQ(get(port(), "/api/running").status, 200);  // and are queued by now
  auto refused = send();
  // Read before release is set: the refusal has to arrive while all the builders are still
  // blocked, which is what makes it immediate.
  Reply r = parse_reply(read_to_end(refused, 60s));
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("busy"), std::string::npos) << r.body;
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // All four accepted requests, the two running and the two queued, still get their documents
  // after the refusal.
  for (auto& c : held) EXPECT_EQ(parse_reply(read_to_end(c, 60s)).status, 200);
}

TEST(DashboardBind, SecondListenerOnTheSamePortFailsAndAClosedPortIsReusableAtOnce) {
  ServerConfig config;
  config.day_document = [](const std::string&) { return std::string("{}"); };
  auto first = std::make_unique<DashboardServer>("127.0.0.1", 0, config);
  std::uint16_t port = first->port();
  ASSERT_NE(port, 0);
  EXPECT_THROW(DashboardServer("127.0.0.1", port, config), std::system_error);
  // Goes to the listener directly, so the refusal is shown to come from binding the port and not
  // from something the server adds.
  EXPECT_THROW(platform::Listener::listen("127.0.0.1", port), std::system_error);

  // A served connection leaves the server's side closing (TIME_WAIT); binding again must still work.
  std::atomic<bool> stop{false};
  std::thread server([&] { first->serve(stop, 20ms); });
  EXPECT_EQ(get(port, "/").status, 200);
  stop = true;
  server.join();
  // Destroying the server releases the port, and it must come after the join because the thread
  // was running inside it.
  first.reset();
  EXPECT_NO_THROW(DashboardServer("127.0.0.1", port, config));
}

TEST(DashboardBind, UnresolvableHostFailsWithAnError) {
  // The .invalid domain is reserved and never resolves, so the outcome does not depend on the
  // network.
  EXPECT_THROW(platform::Listener::listen("no-such-host.invalid", 0), std::system_error);
}

// Drives the whole command through its hooks: the stop flag stands in for Ctrl+C, the stream for
// the console and open_url for a browser. The output and the URL are read only after the join, so
// they need no lock.
TEST(RunDashboard, PrintsTheTwoLinesOpensTheUrlAndStops) {
  Settings settings;
  settings.dashboard_host = "127.0.0.1";
  std::ostringstream out;
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  std::string opened;
  DashboardHooks hooks;
  hooks.stop = &stop;
  hooks.out = &out;
  hooks.day_document = [](const std::string& d) { return "{\"date\":\"" + d + "\"}"; };
  // With port 0 in the settings, this is the one way the test learns the real port. Zero doubles
  // as "not listening yet" for the loop that waits below.
  hooks.on_listening = [&](std::uint16_t p) { port = p; };
  hooks.open_url = [&](const std::string& url) { opened = url; };
  settings.db_path = "unused.db";
  settings.dashboard_port = 0;
  std::thread t([&] { run_dashboard(settings, Browser::Open, hooks); });
  while (port == 0) std::this_thread::sleep_for(5ms);
  Reply r = get(static_cast<std::uint16_t>(port.load()), "/api/sessions?date=2024-01-02");
  stop = true;
  t.join();
  std::string url = "http://127.0.0.1:" + std::to_string(port.load()) + "/";
  EXPECT_EQ(r.body, R"({"date":"2024-01-02"})");
  EXPECT_EQ(opened, url);
  // The exact text matters, blank line included: the first line appears at the start and the
  // second once the stop flag has been seen.
  EXPECT_EQ(out.str(), "tavrolin: dashboard at " + url + ". Ctrl+C to stop.\n\ntavrolin: stopping dashboard.\n");
}

TEST(RunDashboard, BusyPortFailsAtOnceAndPrintsNothing) {
  // Keeps the port taken for as long as it lives, so it has to stay in scope until run_dashboard
  // has failed.
  auto holder = platform::Listener::listen("127.0.0.1", 0);
  Settings settings;
  std::ostringstream out;
  bool opened = false;
  DashboardHooks hooks;
  hooks.out = &out;
  hooks.open_url = [&](const std::string&) { opened = true; };
  hooks.day_document = [](const std::string&) { return std::string("{}"); };
  settings.db_path = "unused.db";
  settings.dashboard_host = "127.0.0.1";
  settings.dashboard_port = holder.port();
  EXPECT_THROW(run_dashboard(settings, Browser::Open, hooks), std::system_error);
  // Binding must come before the announcement and the browser; otherwise the user would be sent to
  // whatever else holds the port.
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(opened);
  // Above 65535, so it must be refused as it is. Cut down to 16 bits it would quietly become port
  // 4464.
  settings.dashboard_port = 70000;
  EXPECT_THROW(run_dashboard(settings, Browser::Open, hooks), std::system_error);
}

TEST(HttpDate, FormatsInGmt) {
  // The argument is in microseconds since 1970, and the LL suffix keeps the multiplication from
  // overflowing a 32-bit int.
  EXPECT_EQ(http_date(784111777LL * 1000000), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The 999999 microseconds are dropped, not rounded up to the next second. The date is the leap
  // day of a century year, which exists in 2000 because the year divides by 400.
  EXPECT_EQ(http_date(951782400LL * 1000000 + 999999), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace tavrolin::dashboard
