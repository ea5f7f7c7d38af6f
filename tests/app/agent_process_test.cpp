// The built agent as a person runs it, watched from outside only: the port
// answers, one engine writes rows, and each instance ends cleanly when asked
// the way the system asks (a window message on Windows, SIGTERM elsewhere).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_process.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/socket.h"
#include "platform/tray.h"
#include "support/waiting.h"
#include "tavrolin/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin {
namespace {

using testing::AgentProcess;
using testing::wait_until;

std::string agent_path() {
  return std::string(TAVROLIN_TEST_BINARY_DIR) + "/bin/tavrolin" + (platform::is_windows() ? ".exe" : "");
}

std::uint16_t free_port() {
  platform::Listener l = platform::Listener::listen("127.0.0.1", 0);
  const std::uint16_t port = l.port();
  l.close();
  return port;
}

// A loaded machine may take its time to answer: a client that gave up early
// would only leave the server an abandoned connection to serve first.
bool answers(std::uint16_t port) {
  try {
    platform::Connection c = platform::connect_tcp("127.0.0.1", port, std::chrono::seconds(10));
    if (!c.write_all("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", std::chrono::seconds(10))) return false;
    char buf[16];
    const auto r = c.read_some(buf, sizeof buf, std::chrono::seconds(60));
    return r.status == platform::ReadStatus::Data && std::string(buf, r.bytes).rfind("HTTP/1.0 200", 0) == 0;
  } catch (...) {
    return false;
  }
}

// The rows of our stand-in: other tests running beside this one may start
// tool processes of their own, which the agent records too.
std::vector<Row> claude_rows(const std::string& db, long pid) {
  try {
    Store store(db);
    std::vector<Row> rows = store.get_sessions_for_date(util::local_today());
    std::erase_if(rows, [pid](const Row& r) {
      auto tool = r.get_text("tool");
      return !tool || *tool != "Claude Code" || r.get_int("pid") != std::int64_t{pid};
    });
    return rows;
  } catch (...) {
    return {};
  }
}

TEST(AgentProcess, IsAWindowsGuiProgramWithoutConsole) {
  if (!platform::is_windows()) GTEST_SKIP() << "the subsystem is a Windows notion";
  std::ifstream f(agent_path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x400u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const std::size_t pe = u32(0x3C);
  ASSERT_EQ(bytes.substr(pe, 4), std::string("PE\0\0", 4));
  const std::size_t optional_header = pe + 24;
  const unsigned subsystem = std::uint8_t(bytes[optional_header + 68]) | std::uint8_t(bytes[optional_header + 69]) << 8;
  EXPECT_EQ(subsystem, 2u);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
}

TEST(AgentProcess, TwoInstancesOneEngineBothEndCleanlyWhenAsked) {
  testing::TempHome home;
  const std::uint16_t port = free_port();
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const std::map<std::string, std::string> env = {
      {"HOME", home.str()},
      {"USERPROFILE", home.str()},
      {"TAVROLIN_DB_PATH", db},
      {"TAVROLIN_DASHBOARD_PORT", std::to_string(port)},
      {"TAVROLIN_POLL_INTERVAL", "0.5"},
      {"TAVROLIN_NPX_BIN", util::path_to_utf8(home.path() / "no-npx")},
      // Every closed row is enriched, however short.
      {"TAVROLIN_MIN_ENRICH_DURATION", "0"},
  };

  // A stand-in for a Claude Code process, for the engine to find (on Windows
  // a claude.exe counts when its path names claude-code).
  const std::string ext = platform::is_windows() ? ".exe" : "";
  std::filesystem::create_directories(home.path() / "claude-code");
  const auto tool = home.path() / "claude-code" / ("claude" + ext);
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/fake_tool" + ext, tool);
  AgentProcess claude(util::path_to_utf8(tool), {"--sleep", "900"}, env);
  ASSERT_TRUE(claude.started());

  AgentProcess first(agent_path(), {}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_until([&] { return answers(port); }, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until([&] { return !claude_rows(db, claude.pid()).empty(); }, std::chrono::seconds(120)));

  AgentProcess second(agent_path(), {}, env);
  ASSERT_TRUE(second.started());
  // Give the second time to come up, find the port taken and take no engine.
  ASSERT_TRUE(wait_until([&] { return test::handles_quit_signal(second.pid()); }));
  EXPECT_FALSE(second.wait(4).has_value());
  ASSERT_TRUE(wait_until([&] { return platform::request_agent_quit(second.pid()); }));
  EXPECT_EQ(second.wait(60), 0);

  // One row for the one tool process: where the lock is machine-wide only the
  // first engine wrote it.
  if (platform::is_windows()) {
    EXPECT_EQ(claude_rows(db, claude.pid()).size(), 1u);
  }
  EXPECT_TRUE(answers(port));

  // The tool ends; the engine closes its row.
  claude.kill();
  ASSERT_TRUE(wait_until([&] {
    const auto rows = claude_rows(db, claude.pid());
    return !rows.empty() && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(60)));

  // Quit at once: the enrichment of the row just closed is queued or running
  // and finishes before the process ends.
  ASSERT_TRUE(platform::request_agent_quit(first.pid()));
  EXPECT_EQ(first.wait(90), 0);
  EXPECT_FALSE(answers(port));
  for (const Row& row : claude_rows(db, claude.pid())) {
    if (!row.get_text("ended_at")) continue;
    EXPECT_NE(row.get_text("enrichment_status").value_or("pending"), "pending");
  }
}

TEST(AgentProcess, MalformedSettingStopsTheStartWithAMessage) {
  if (platform::is_windows()) GTEST_SKIP() << "the message is a message box there";
  testing::TempHome home;
  const auto out = home.path() / "stderr.txt";
  // The shell only redirects standard error; the agent itself runs directly.
  AgentProcess agent("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", agent_path(), util::path_to_utf8(out)},
                     {{"HOME", home.str()}, {"TAVROLIN_DASHBOARD_PORT", "8420.0"}});
  ASSERT_TRUE(agent.started());
  const auto code = agent.wait(30);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  const auto text = util::read_file(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("TAVROLIN_DASHBOARD_PORT"), std::string::npos) << *text;
  EXPECT_FALSE(util::is_file(home.path() / ".tavrolin" / "tavrolin.db"));
}

}  // namespace
}  // namespace tavrolin
