// The dashboard answers only processes of the user it runs as. On Linux the
// suite runs as root; the other user is "nobody", reached by running curl
// through setpriv.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/peer_user.h"
#include "platform/socket.h"
#include "support/http_get.h"
#include "tavrolin/dashboard/server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavrolin::dashboard {
namespace {

using namespace std::chrono_literals;

constexpr const char* OTHER_USER_REASON = "forbidden: this dashboard answers only the user it runs as\n";
constexpr const char* UNKNOWN_PEER_REASON = "forbidden: the connecting process could not be identified\n";
const char* const ROUTES[] = {"/", "/api/sessions", "/api/sessions?date=2030-05-06", "/api/limits",
                              "/api/running", "/api/range?from=2030-05-01&to=2030-05-06", "/nothing-here"};

class PeerCheckTest : public ::testing::Test {
 protected:
  // Listens on `host` (port chosen by the system) with the platform's own
  // check unless `peer_user` stands in for it.
  void start(const std::string& host = "127.0.0.1",
             std::function<platform::PeerUser(const platform::Connection&)> peer_user = {}) {
    ServerConfig config;
    config.today = [] { return std::string("2030-05-06"); };
    config.day_document = [this](const std::string& date) {
      ++documents_;
      return std::string(R"({"date":")") + date + R"("})";
    };
    config.ranges.range_document = [](const reporting::DayRange&) { return std::string(R"({"days":[]})"); };
    config.ranges.running = [](const std::string& today) { return R"({"date":")" + today + R"(","sessions":[]})"; };
    config.limits_document = [] { return std::string(R"({"windows":[]})"); };
    if (peer_user) config.peer_user = std::move(peer_user);
    server_ = std::make_unique<DashboardServer>(host, 0, std::move(config));
    thread_ = std::thread([this] { server_->serve(stop_, 20ms); });
  }
  void TearDown() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<DashboardServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> documents_{0};
};

// One GET from this process to host:port, read to the end.
test::HttpAnswer get_from(const std::string& host, std::uint16_t port, const std::string& target) {
  test::HttpAnswer answer;
  try {
    platform::Connection c = platform::connect_tcp(host, port, 10s);
    if (!c.write_all("GET " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n", 10s)) return answer;
    char buf[4096];
    for (;;) {
      const platform::ReadResult r = c.read_some(buf, sizeof buf, 60s);
      if (r.status != platform::ReadStatus::Data) break;
      answer.whole.append(buf, r.bytes);
    }
  } catch (...) {
  }
  const auto end = answer.whole.find("\r\n\r\n");
  if (answer.whole.rfind("HTTP/1.0 ", 0) == 0 && end != std::string::npos) {
    answer.status = std::stoi(answer.whole.substr(9, 3));
    answer.body = answer.whole.substr(end + 4);
  }
  return answer;
}

// Wine names the owning process of an IPv4 connection only, and only once the
// process has used its socket (Wine's sockets live in its server process until
// then); Windows itself names every owner.
bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool can_listen(const std::string& host) {
  try {
    platform::Listener::listen(host, 0);
    return true;
  } catch (...) {
    return false;
  }
}

TEST_F(PeerCheckTest, TheSameUsersConnectionIsAnsweredOnEveryRoute) {
  start();
  for (const char* route : ROUTES) {
    const auto answer = test::http_get(port(), route);
    EXPECT_EQ(answer.status, std::string(route) == "/nothing-here" ? 404 : 200) << route << "\n" << answer.whole;
  }
  EXPECT_GT(documents_.load(), 0);
}

TEST_F(PeerCheckTest, TheSameUserIsFoundOverIpv6AndMappedAddresses) {
  // A dual-stack listener sees an IPv4 client through mapped addresses; the
  // client's socket is then in the IPv4 table.
  struct Case {
    const char* listen;
    const char* connect;
  } cases[] = {{"::1", "::1"}, {"::ffff:127.0.0.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    if (!can_listen(c.listen)) {
      std::cout << "no " << c.listen << " on this machine\n";
      continue;
    }
    if (under_wine() && std::string(c.connect) == "::1") {
      std::cout << "Wine names no owner of an IPv6 connection\n";
      continue;
    }
    start(c.listen);
    const auto answer = get_from(c.connect, port(), "/api/sessions");
    EXPECT_EQ(answer.status, 200) << c.listen << "\n" << answer.whole;
    TearDown();
    stop_ = false;
  }
}

TEST_F(PeerCheckTest, APeerOfAnotherUserOrOfNoKnownUserIsRefusedBeforeItsRequestIsRead) {
  struct Case {
    platform::PeerUser who;
    const char* reason;
  } cases[] = {{platform::PeerUser::Other, OTHER_USER_REASON}, {platform::PeerUser::Unknown, UNKNOWN_PEER_REASON}};
  for (const auto& c : cases) {
    std::atomic<int> asked{0};
    start("127.0.0.1", [&asked, who = c.who](const platform::Connection& conn) {
      EXPECT_TRUE(conn.valid());
      ++asked;
      return who;
    });
    for (const char* route : ROUTES) {
      const auto answer = test::http_get(port(), route);
      EXPECT_EQ(answer.status, 403) << route;
      EXPECT_EQ(answer.body, c.reason) << route;
      EXPECT_NE(answer.whole.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << answer.whole;
    }
    // A client that sends a large body first still reads the refusal.
    const auto big = test::http_get(port(), "/api/sessions?pad=" + std::string(100000, 'x'));
    EXPECT_EQ(big.status, 403);
    EXPECT_EQ(asked.load(), static_cast<int>(std::size(ROUTES)) + 1);
    EXPECT_EQ(documents_.load(), 0);
    TearDown();
    stop_ = false;
  }
}

#ifndef _WIN32

struct CurlAnswer {
  int status = 0;
  std::string body;
  std::string error;
};

// curl asked for one URL, run as `user` through setpriv (none: as we run).
CurlAnswer curl(const std::string& url, const std::string& user = "") {
  std::vector<std::string> argv;
  if (!user.empty()) argv = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups", "--"};
  for (const char* a : {"curl", "-q", "-s", "-g", "--max-time", "60", "-w", "\n%{http_code}"}) argv.push_back(a);
  argv.push_back(url);
  platform::ChildRequest request{argv, 120};
  const platform::ChildResult r = platform::run_child(request);
  CurlAnswer answer;
  answer.error = r.error + r.stderr_text;
  const auto cut = r.stdout_text.rfind('\n');
  if (r.outcome != platform::ChildOutcome::Exited || cut == std::string::npos) return answer;
  answer.body = r.stdout_text.substr(0, cut);
  try {
    answer.status = std::stoi(r.stdout_text.substr(cut + 1));
  } catch (...) {
  }
  return answer;
}

TEST_F(PeerCheckTest, AnotherLocalUserIsRefusedOnEveryRouteOverEveryAddressKind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (curl("http://127.0.0.1:1/").error.find("No such file") != std::string::npos)
    GTEST_SKIP() << "no curl on this machine";
  struct Case {
    const char* listen;
    const char* url_host;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1", "[::ffff:127.0.0.1]"},  // a dual-stack client: its socket is in the IPv6 table
      {"::1", "[::1]"},
  };
  for (const auto& c : cases) {
    if (!can_listen(c.listen)) {
      std::cout << "no " << c.listen << " on this machine\n";
      continue;
    }
    start(c.listen);
    const std::string base = std::string("http://") + c.url_host + ":" + std::to_string(port());
    for (const char* route : ROUTES) {
      const CurlAnswer theirs = curl(base + route, "nobody");
      EXPECT_EQ(theirs.status, 403) << base << route << ": " << theirs.error;
      EXPECT_EQ(theirs.body, OTHER_USER_REASON) << base << route;
    }
    EXPECT_EQ(documents_.load(), 0);
    // Another process of our own user is answered.
    const CurlAnswer ours = curl(base + "/api/sessions");
    EXPECT_EQ(ours.status, 200) << base << ": " << ours.error;
    EXPECT_EQ(ours.body, R"({"date":"2030-05-06"})");
    TearDown();
    stop_ = false;
    documents_ = 0;
  }
}

#endif

#ifdef _WIN32
// A client socket made without the socket layer is not among the process's
// own connections: its owner is found in the system's TCP table and its
// process token's user compared with ours.
TEST(PeerUser, TheOwnerOfAnotherSocketIsFoundThroughTheSystemsTable) {
  auto listener = platform::Listener::listen("127.0.0.1", 0);
  SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(raw, INVALID_SOCKET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  platform::Connection client(static_cast<platform::SocketHandle>(raw));
  auto accepted = listener.accept(60s);
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(client.write_all("GET / HTTP/1.0\r\n\r\n", 10s));
  EXPECT_EQ(platform::peer_user(*accepted), platform::PeerUser::Same);
}
#endif

TEST(PeerUser, AConnectionOfThisProcessIsItsOwnUsers) {
  auto listener = platform::Listener::listen("127.0.0.1", 0);
  platform::Connection client = platform::connect_tcp("127.0.0.1", listener.port(), 10s);
  auto accepted = listener.accept(60s);
  ASSERT_TRUE(accepted);
  // As a browser does, the client has sent its request by the time it is checked.
  ASSERT_TRUE(client.write_all("GET / HTTP/1.0\r\n\r\n", 10s));
  EXPECT_EQ(platform::peer_user(*accepted), platform::PeerUser::Same);
  // Once the client has closed its socket no process holds it: no answer.
  client.close();
  EXPECT_EQ(platform::peer_user(*accepted), platform::PeerUser::Unknown);
  EXPECT_EQ(platform::peer_user(platform::Connection()), platform::PeerUser::Unknown);
}

}  // namespace
}  // namespace tavrolin::dashboard
