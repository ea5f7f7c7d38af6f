// The built program and the fake account service, watched from outside:
// `tavrolin pair` pairs through the fake website and uploads at once, the
// running agent picks the pairing up and uploads every interval, a 401 stops
// it; no file the agent wrote and nothing it printed holds the token, and the
// nonce appears only in the one address `tavrolin pair` prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "agent_process.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/secret_store.h"
#include "platform/socket.h"
#include "platform/tray.h"
#include "support/fake_account_service.h"
#include "support/wait.h"
#include "tavrolin/account/credentials.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin {
namespace {

using test::AgentProcess;
using test::FakeAccountService;
using test::wait_until;
using test::agent_path;
using test::free_port;

const std::string TOKEN = "tvk-SECRET-e2e-91b3c5d7f0a2";

std::string read(const std::filesystem::path& p) { return util::read_file(p).value_or(""); }

// Every file under `dir`, with its bytes.
std::vector<std::pair<std::string, std::string>> all_files(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec)) out.emplace_back(util::path_to_utf8(it->path()), read(it->path()));
  return out;
}

class AccountProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Credential Manager is the machine's (Wine's) own: start from no entry.
    if (auto store = platform::system_secret_store()) store->remove(account::SERVICE_NAME, account::ACCOUNT_NAME);
    env_ = {
        {"HOME", home_.str()},
        {"USERPROFILE", home_.str()},
        {"TAVROLIN_DB_PATH", db_},
        {"TAVROLIN_DASHBOARD_PORT", std::to_string(free_port())},
        {"TAVROLIN_NPX_BIN", util::path_to_utf8(home_.path() / "no-npx")},
        {"TAVROLIN_API_URL", service_.base_url()},
        {"TAVROLIN_WEB_URL", service_.base_url()},
        {"TAVROLIN_SYNC_INTERVAL", "2"},
    };
  }
  void TearDown() override {
    if (auto store = platform::system_secret_store()) store->remove(account::SERVICE_NAME, account::ACCOUNT_NAME);
  }

  // Runs a command of the program to its end; its exit status and output.
  std::pair<std::optional<int>, std::string> command(const std::string& name, const std::string& tag) {
    const std::string out = out_.str(tag + ".out"), err = out_.str(tag + ".err");
    AgentProcess p(agent_path(), {name}, env_, out, err);
    EXPECT_TRUE(p.started());
    auto code = p.wait(120);
    printed_.push_back(read(util::path_from_utf8(out)) + read(util::path_from_utf8(err)));
    return {code, printed_.back()};  // what it said, on either stream (a failure goes to standard error)
  }

  bool paired() {
    account::Credentials c(util::path_to_utf8(home_.path() / ".tavrolin" / "credentials.json"),
                           platform::system_secret_store(), 600);
    return c.is_paired();
  }

  test::RealAgentTurn turn_;  // first: held until the agents have ended
  test::TempHome home_;
  test::TempDir out_;  // what the programs print, outside their home
  std::string db_ = util::path_to_utf8(home_.path() / ".tavrolin" / "tavrolin.db");
  FakeAccountService service_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> printed_;
};

TEST_F(AccountProcess, PairsThroughTheWebsiteUploadsAtOnceAndEveryIntervalAndStopsAfterA401) {
  service_.issue(TOKEN, "dev-e2e");
  std::int64_t row;
  {
    records::Store store(db_);
    records::Event e;
    e.tool = "Aider";
    e.source = "cli";
    e.timestamp = util::format_utc_iso(util::now_micros() - 120'000'000);
    e.metadata = util::Json{{"pid", 4242}, {"terminal", "bash"}, {"repo", "/projects/p"}, {"command", "aider"}};
    row = store.open_session(e);
    store.close_session(row, util::format_utc_iso(util::now_micros() - 60'000'000));
    store.update_enrichment(row, {{"enrichment_status", std::string("no_data")}});
  }

  const std::string agent_out = out_.str("agent.out"), agent_err = out_.str("agent.err");
  AgentProcess agent(agent_path(), {}, env_, agent_out, agent_err);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return test::handles_quit_signal(agent.pid()); }));
  // Not paired: the agent sends nothing.
  EXPECT_FALSE(agent.wait(3).has_value());
  EXPECT_EQ(service_.count("/v1/sessions"), 0u);

  const std::string pair_out = out_.str("pair.out"), pair_err = out_.str("pair.err");
  AgentProcess pair(agent_path(), {"pair"}, env_, pair_out, pair_err);
  ASSERT_TRUE(pair.started());
  std::string address;
  ASSERT_TRUE(wait_until([&] {
    const std::string text = read(util::path_from_utf8(pair_out));
    const auto at = text.find(service_.base_url() + "/dashboard?pair=");
    if (at == std::string::npos) return false;
    const auto end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) return false;
    address = text.substr(at, end - at);
    return true;
  }));
  const std::string nonce = address.substr(address.find("pair=") + 5, 43);
  EXPECT_EQ(address, service_.base_url() + "/dashboard?pair=" + nonce + "&platform=" +
                         (platform::is_windows() ? "windows" : "macos"));
  ASSERT_TRUE(test::visit(address));  // the person signs in
  ASSERT_EQ(pair.wait(300), 0);
  const std::string pair_text = read(util::path_from_utf8(pair_out));
  EXPECT_NE(pair_text.find("paired"), std::string::npos) << pair_text;
  // The pair command made its pass before it ended.
  EXPECT_GE(service_.count("/v1/sessions"), 1u);
  EXPECT_TRUE(paired());
  if (platform::system_secret_store()) {
    EXPECT_EQ(platform::system_secret_store()->read(account::SERVICE_NAME, account::ACCOUNT_NAME), TOKEN);
    EXPECT_EQ(read(home_.path() / ".tavrolin" / "credentials.json"), R"({"device_id":"dev-e2e"})");
  }

  // The agent picks the pairing up and sends the window every interval.
  ASSERT_TRUE(wait_until([&] { return service_.count("/v1/sessions") >= 3; }, std::chrono::seconds(240)));
  for (const auto& r : service_.requests("/v1/sessions")) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + TOKEN);
    auto body = util::parse_json(r.body);
    ASSERT_TRUE(body && body->is_object());
    std::set<std::int64_t> ids;
    for (const auto& s : (*body)["sessions"]) ids.insert(s["agent_session_id"].get<std::int64_t>());
    EXPECT_TRUE(ids.count(row)) << r.body;
  }
  auto status = command("status", "status1");
  EXPECT_EQ(status.first, 0);
  EXPECT_NE(status.second.find("paired (device dev-e2e)"), std::string::npos) << status.second;

  // Revoked on the website: the next pass unpairs the agent, which then stops.
  service_.revoke();
  ASSERT_TRUE(wait_until([&] { return !paired(); }, std::chrono::seconds(240)));
  const std::size_t sent = service_.count("/v1/sessions");
  EXPECT_FALSE(agent.wait(8).has_value());  // four intervals
  EXPECT_EQ(service_.count("/v1/sessions"), sent);
  status = command("status", "status2");
  EXPECT_NE(status.second.find("not paired"), std::string::npos) << status.second;

  ASSERT_TRUE(wait_until([&] { return platform::request_agent_quit(agent.pid()); }));
  EXPECT_EQ(agent.wait(120), 0);

  // No secret anywhere it must not be.
  printed_.push_back(read(util::path_from_utf8(agent_out)) + read(util::path_from_utf8(agent_err)));
  printed_.push_back(read(util::path_from_utf8(pair_err)));
  for (const auto& [path, bytes] : all_files(home_.path())) {
    EXPECT_EQ(bytes.find(TOKEN), std::string::npos) << path;
    EXPECT_EQ(bytes.find(nonce), std::string::npos) << path;
  }
  for (const std::string& text : printed_) {
    EXPECT_EQ(text.find(TOKEN), std::string::npos) << text;
    EXPECT_EQ(text.find(nonce), std::string::npos) << text;
  }
  EXPECT_EQ(pair_text.find(TOKEN), std::string::npos);
  // The nonce went only to the service, in the open and collect bodies.
  for (const auto& r : service_.all_requests()) {
    if (r.path == "/v1/sessions") {
      EXPECT_EQ(r.body.find(nonce), std::string::npos);
    } else {
      EXPECT_EQ(r.body.find(TOKEN), std::string::npos);
    }
  }
}

TEST_F(AccountProcess, CommandsWithoutAServiceOrAfterUnpair) {
  env_["TAVROLIN_API_URL"] = "";
  auto pair = command("pair", "pair");
  EXPECT_EQ(pair.first, 1);
  EXPECT_NE(pair.second.find("pairing needs TAVROLIN_API_URL and TAVROLIN_WEB_URL to be set"), std::string::npos)
      << pair.second;

  std::filesystem::create_directories(home_.path() / ".tavrolin");
  ASSERT_TRUE(util::write_file(home_.path() / ".tavrolin" / "credentials.json", R"({"token":")" + TOKEN + R"("})"));
  auto status = command("status", "status");
  EXPECT_EQ(status.first, 0);
  EXPECT_NE(status.second.find("paired"), std::string::npos);
  EXPECT_EQ(status.second.find("not paired"), std::string::npos);
  auto unpair = command("unpair", "unpair");
  EXPECT_EQ(unpair.first, 0);
  EXPECT_NE(unpair.second.find("unpaired"), std::string::npos);
  EXPECT_FALSE(util::is_file(home_.path() / ".tavrolin" / "credentials.json"));
  EXPECT_NE(command("status", "status2").second.find("not paired"), std::string::npos);
  for (const std::string& text : printed_) EXPECT_EQ(text.find(TOKEN), std::string::npos) << text;
}

}  // namespace
}  // namespace tavrolin
