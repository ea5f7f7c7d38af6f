// A small account API and website on 127.0.0.1 for tests, served by real
// sockets: "/v1/pairing/open", "/v1/pairing/collect", "/v1/sessions", and the
// website's "GET /dashboard?pair=..." that claims a nonce as a signed-in
// person would. Answers can be scripted per path (statuses, bodies that are
// not JSON, huge bodies, dropped connections, answers that stall mid-body);
// every request is recorded. Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tavrolin/dashboard/http_request.h"
#include "tavrolin/util/json.h"

namespace tavrolin::test {

// Imitates the account API and its website on a loopback port, so client code can be tested over
// real sockets. One thread accepts connections and gives each its own worker, which reads a
// request, has it recorded and answered under the shared mutex, and writes the reply. Replies
// queued for a path go out first; after them the answer depends on the token, the claimed nonces
// and the revoked flag. A pairing collects a token only once its nonce is claimed and a token
// issued, in either order. A separate helper plays the browser that claims a nonce.
class FakeAccountService {
 public:
  struct Reply {
    enum class Kind { Answer, Drop, StallMidBody };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string body = "{}";
    std::string extra_headers;  // each ending in "\r\n"

    static Reply json(int status, std::string body) { return Reply{Kind::Answer, status, std::move(body), {}}; }
    static Reply drop() { return Reply{Kind::Drop, 0, {}, {}}; }
    // The body breaks off inside a key. Its 20 bytes go out under a Content-Length of 120, so a
    // client that trusts the header keeps waiting.
    static Reply stall() { return Reply{Kind::StallMidBody, 200, "{\"ready\": true, \"tok", {}}; }
  };

  struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  // Port 0 lets the system pick a free port. The socket listens before the thread starts, so
  // base_url() works as soon as the object exists. Starting the thread in the body means every
  // member is already initialised.
  FakeAccountService() : listener_(platform::Listener::listen("127.0.0.1", 0)) {
    server_ = std::thread([this] { serve(); });
  }
  ~FakeAccountService() {
    {
      // Set under the mutex so that a stalled worker cannot miss the wake-up between testing stop_
      // and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_cv_.notify_all();
    // The accepting thread goes first: once it has ended, no new worker can be added to the list.
    if (server_.joinable()) server_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Joined from a local list without the lock, because workers still need mutex_ to answer or
      // to leave their stall; joining while holding it would deadlock.
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  // The token (and device id) a claimed nonce collects; sessions accept it.
  void issue(std::string token, std::optional<std::string> device_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(token);
    device_id_ = std::move(device_id);
  }
  // From now on every upload answers 401.
  void revoke() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the default answer looks at this flag, so replies scripted for the uploads still go out
    // first. A later issue() does not clear it.
    revoked_ = true;
  }
  // Answers for the next requests to `path`, in order; the default follows.
  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends, so a second call for the same path extends the queue. The key is the path without
    // its query.
    for (auto& r : replies) scripted_[path].push_back(std::move(r));
  }
  // Claims `nonce` as the website does for a signed-in person.
  void claim(const std::string& nonce) {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.insert(nonce);
  }

  std::vector<Request> requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::size_t count(const std::string& path) { return requests(path).size(); }
  std::vector<Request> all_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      std::optional<platform::Connection> c;
      try {
        // The short wait lets the loop notice stop_ even when no client connects.
        c = listener_.accept(std::chrono::milliseconds(50));
      } catch (...) {
        return;
      }
      if (!c) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      // The shared pointer gives handle() a connection it may modify, which a plain by-value
      // capture in this lambda would not. A thread per connection keeps one stalled answer from
      // holding up the others.
      workers_.emplace_back([this, conn = std::make_shared<platform::Connection>(std::move(*c))] { handle(*conn); });
    }
  }

  void handle(platform::Connection& c) {
    std::string data;
    char buf[8192];
    dashboard::ParseResult head;
    // One deadline covers head and body together.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Parses everything received so far from the start again, until the head is complete; bytes
      // after it already belong to the body.
      head = dashboard::parse_http_request(data);
      if (head.status != dashboard::ParseStatus::Incomplete) break;
      if (stop_ || std::chrono::steady_clock::now() > until) return;
      auto r = c.read_some(buf, sizeof buf, std::chrono::milliseconds(100));
      if (r.status == platform::ReadStatus::Data) data.append(buf, r.bytes);
      else if (r.status != platform::ReadStatus::TimedOut) return;
    }
    if (head.status != dashboard::ParseStatus::Complete) return;
    Request req;
    req.method = head.request.method;
    req.path = head.request.path;
    req.query = head.request.query;
    std::size_t length = 0;
    for (const auto& [n, v] : head.request.headers) {
      req.headers[n] = v;
      if (n == "content-length") length = std::stoul(v);
    }
    // With 100 bytes received and a head of 80, the first 20 bytes of the body are already here;
    // the loop fetches the rest.
    req.body = data.substr(head.consumed);
    while (req.body.size() < length && !stop_ && std::chrono::steady_clock::now() < until) {
      auto r = c.read_some(buf, sizeof buf, std::chrono::milliseconds(100));
      if (r.status == platform::ReadStatus::Data) req.body.append(buf, r.bytes);
      else if (r.status != platform::ReadStatus::TimedOut) return;
    }
    // Recorded before the reply kind is looked at, so dropped and stalled requests count too.
    Reply reply = answer(req);
    if (reply.kind == Reply::Kind::Drop) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
                      reply.extra_headers + "Connection: close\r\n";
    if (reply.kind == Reply::Kind::StallMidBody) {
      out += "Content-Length: " + std::to_string(reply.body.size() + 100) + "\r\n\r\n" + reply.body;
      c.write_all(out, std::chrono::seconds(10));
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting releases mutex_, so other requests are served meanwhile; the destructor ends the
      // wait early.
      stopped_cv_.wait_for(lock, std::chrono::seconds(120), [this] { return stop_.load(); });
      return;
    }
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    c.write_all(out, std::chrono::seconds(30));
    c.shutdown_send();
    // Let the client read all before the socket goes.
    c.read_some(buf, sizeof buf, std::chrono::milliseconds(500));
  }

  Reply answer(const Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    auto& queue = scripted_[req.path];
    // A scripted reply replaces the default handling altogether: a scripted "/dashboard" visit
    // claims nothing.
    if (!queue.empty()) {
      Reply r = std::move(queue.front());
      queue.pop_front();
      return r;
    }
    auto body = util::parse_json(req.body);
    const std::string nonce = body && body->is_object() ? util::get_string(*body, "nonce").value_or("") : "";
    if (req.path == "/v1/pairing/open") return Reply::json(200, "{\"ok\": true}");
    if (req.path == "/v1/pairing/collect") {
      // Collecting does not use up the nonce, so asking again gives the same token.
      if (!claimed_.count(nonce) || token_.empty()) return Reply::json(200, "{\"ready\": false}");
      util::Json j = {{"ready", true}, {"token", token_}};
      if (device_id_) j["device_id"] = *device_id_;
      return Reply::json(200, j.dump());
    }
    if (req.path == "/v1/sessions") {
      auto auth = req.headers.find("authorization");
      // The header must match exactly, "Bearer " and its single space included.
      if (revoked_ || token_.empty() || auth == req.headers.end() || auth->second != "Bearer " + token_)
        return Reply::json(401, "{\"error\": \"unauthorized\"}");
      // Three sessions give {"written": 3}; a body without such an array gives 0.
      const util::Json* sessions = body ? util::get_array(*body, "sessions") : nullptr;
      return Reply::json(200, "{\"written\": " + std::to_string(sessions ? sessions->size() : 0) + "}");
    }
    if (req.method == "GET" && req.path == "/dashboard") {
      auto pair = dashboard::first_query_value(req.query, "pair");
      if (pair) claimed_.insert(*pair);
      return Reply{Reply::Kind::Answer, 200, "<html>signed in</html>", {}};
    }
    return Reply::json(404, "{}");
  }

  platform::Listener listener_;
  // Atomic because the accept and read loops test it without taking mutex_.
  std::atomic<bool> stop_{false};
  std::thread server_;
  // Guards the containers and the token, device id and revoked state below, and serves
  // stopped_cv_.
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  std::vector<std::thread> workers_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::set<std::string> claimed_;
  std::string token_;
  std::optional<std::string> device_id_;
  bool revoked_ = false;
};

// A browser that visits `url` on the fake website (plain GET on 127.0.0.1).
inline bool visit(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return false;
  const std::size_t slash = url.find('/', prefix.size());
  const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  try {
    platform::Connection c = platform::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), std::chrono::seconds(10));
    if (!c.write_all("GET " + url.substr(slash) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(10)))
      return false;
    char buf[256];
    auto r = c.read_some(buf, sizeof buf, std::chrono::seconds(60));
    // The first piece read is enough, as the status line leads the answer: "HTTP/1.1 200 X"
    // contains " 200 ".
    return r.status == platform::ReadStatus::Data && std::string(buf, r.bytes).find(" 200 ") != std::string::npos;
  } catch (...) {
    return false;
  }
}

}  // namespace tavrolin::test
