// The tray's account actions with the real account link against the fake
// service on 127.0.0.1: Open Dashboard pairs through the website, the upload
// thread makes a pass at once and then on request, a 401 unpairs and stops
// the passes, and no menu text or notification ever holds the token.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/account_wiring.h"
#include "app_test_support.h"
#include "recording_tray.h"
#include "reporting/reporting_support.h"
#include "support/fake_account_service.h"
#include "tavrolin/account/pairing.h"
#include "tavrolin/account/sync.h"
#include "tavrolin/records/store.h"

namespace tavrolin::app {
namespace {

using test::FakeAccountService;
using test::RecordingTray;
using test::TrayRecord;
using test::wait_until;

// One distinctive text that the service issues, so a plain search through everything shown is
// enough to find a leak.
const std::string TOKEN = "tvk-SECRET-4f1c9a77e2d04b6d";

// Runs a real TavrolinTray with a recording icon and a fake service. configure() must come first,
// since parts() uses link_ and settings_. A test then either calls start() to run the loop on its
// own thread, or only constructs the tray and clicks on the test's thread.
class TrayAccount : public ::testing::Test {
 protected:
  void configure(std::map<std::string, std::string> env) {
    // emplace adds the hour-long interval only if the test has not given one of its own.
    env.emplace("TAVROLIN_SYNC_INTERVAL", "3600");  // passes only when asked for
    settings_ = home_.settings(env);
    account::AccountLink link;
    link.settings = settings_;
    link.http = platform::system_http_client();
    link.credentials = std::make_shared<account::Credentials>(credentials_path(settings_), nullptr);
    link.machine_id = [] { return std::optional<std::string>("machine-1"); };
    link.poll_interval_seconds = 0.05;
    // The link itself is const from here on, but the credentials behind its pointer still change
    // as the tray pairs and unpairs. The tests watch that same object.
    link_ = std::make_shared<const account::AccountLink>(link);
  }

  TrayParts parts() {
    TrayParts p;
    p.make_icon = [this](platform::TrayIconSetup setup) { return std::make_unique<RecordingTray>(std::move(setup), record_); };
    // The lock is null here, and the tests still expect the loop to run and uploads to be made.
    p.acquire_lock = [] { return std::unique_ptr<platform::InstanceLock>(); };
    p.run_dashboard = [](const StopSignal& stop) { stop.wait_for(3600); };
    p.today_rows = [] { return std::vector<reporting::ReportRow>{}; };
    p.open_url = [this](const std::string& url) {
      {
        // The lock covers only the list. It is released before the visit, so a test can read
        // opened_ while the web request is under way.
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back(url);
      }
      // The person's browser: signs in on the website when it is ours.
      if (visit_) test::visit(url);
      return true;
    };
    // Pauses shrink a thousandfold, so 30 seconds become 0.03, and they still listen to the stop
    // signal.
    p.pause = [](double seconds, const StopSignal& stop) { return !stop.wait_for(seconds / 1000); };
    // A name of its own keeps the tests away from the login item of an installed agent.
    p.login_item_name = "Tavrolin-test-account";
    // Must precede the replacement of sync_once below, which this assignment would overwrite.
    p.account = app::tray_account(link_);
    // The pass with scripted usage answers instead of the real usage tools.
    p.account.sync_once = [this](Store& store) {
      // The time is taken anew for each pass, while the fetcher and detectors stay the fixture's.
      reporting::ReportContext ctx{link_->settings, fetcher_, detectors_, util::now_micros()};
      account::sync_once(*link_, ctx, store);
    };
    return p;
  }

  void start() {
    tray_ = std::make_unique<TavrolinTray>(settings_, parts());
    loop_ = std::thread([this] { tray_->run(); });
    // Waits until the recording icon reports its loop running, which it does after the first menu
    // build, so that build is already recorded when a test clicks.
    ASSERT_TRUE(wait_until([this] {
      std::lock_guard<std::mutex> lock(record_->mutex);
      return record_->running;
    }));
  }

  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> lock(record_->mutex);
    std::vector<std::string> out;
    for (const auto& [title, text] : record_->notifications) {
      EXPECT_EQ(title, "Tavrolin");
      out.push_back(text);
    }
    return out;
  }

  // Every text the menu, the tooltip and the notifications ever showed.
  std::string everything_shown() {
    // Builds the menu once more for its current texts, then adds what earlier builds, tooltips and
    // notifications recorded. The items are copied first and built without the lock, because
    // building runs their text callbacks.
    std::string all;
    std::vector<platform::TrayMenuItem> items;
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      items = record_->setup.menu;
    }
    for (const auto& item : platform::build_menu(items)) all += item.text + "\n";
    std::lock_guard<std::mutex> lock(record_->mutex);
    for (const auto& build : record_->builds)
      for (const auto& item : build) all += item.text + "\n";
    for (const auto& t : record_->tooltips) all += t + "\n";
    for (const auto& [title, text] : record_->notifications) all += title + text + "\n";
    return all;
  }

  // The order is needed: end the loop, join its thread, wind down, then destroy the tray. The
  // parts capture this fixture, so the tray has to be gone before the members they use. Destroying
  // a thread that is still joinable would end the process; tests without a loop skip that step.
  ~TrayAccount() override {
    if (loop_.joinable()) {
      tray_->quit();
      loop_.join();
    }
    if (tray_) tray_->wind_down(30);
    tray_.reset();
  }

  test::TempHome home_;
  FakeAccountService service_;
  Settings settings_;
  std::shared_ptr<const account::AccountLink> link_;
  test::FakeFetcher fetcher_{test::FakeFetcher::Aiusage::Refuse};
  detectors::DetectorsByTool detectors_{{"Claude Code", test::fake("Claude Code", "claude")}};
  std::shared_ptr<TrayRecord> record_ = std::make_shared<TrayRecord>();
  std::mutex mutex_;
  std::vector<std::string> opened_;
  // Set to false before a click to leave a pairing unfinished, as if the browser page were never
  // used.
  bool visit_ = true;
  std::unique_ptr<TavrolinTray> tray_;
  std::thread loop_;
};

TEST_F(TrayAccount, OpenDashboardPairsUploadsAtOnceAndA401StopsThePasses) {
  configure({{"TAVROLIN_API_URL", service_.base_url()}, {"TAVROLIN_WEB_URL", service_.base_url()}});
  service_.issue(TOKEN, "dev-1");
  std::int64_t row;
  {
    // The inner scope closes this store before the tray starts and opens the same database.
    Store store(settings_.db_path);
    const auto now = util::now_micros();
    row = test::seed(store, {.started = test::iso_ago(120, now), .ended = test::iso_ago(60, now),
                             .enrichment = {{"enrichment_status", std::string("matched")}}});
  }
  start();
  ASSERT_TRUE(record_->click("Open Dashboard"));
  // Pairing finishes in the background after the click, so its notification is waited for.
  ASSERT_TRUE(wait_until([&] { return notifications().size() == 1; }));
  EXPECT_EQ(notifications()[0], "This PC is connected. Your usage now syncs to your account.");
  // A pass at once, not an hour later.
  ASSERT_TRUE(wait_until([&] { return service_.count("/v1/sessions") == 1; }));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].rfind(service_.base_url() + "/dashboard?pair=", 0), 0u);
    EXPECT_NE(opened_[0].find("&platform=" + account::platform_slug(settings_)), std::string::npos);
  }
  const auto open = service_.requests("/v1/pairing/open");
  ASSERT_EQ(open.size(), 1u);
  // The id comes from the link's machine_id callback, which shows that the request uses the link
  // built in configure().
  EXPECT_NE(open[0].body.find(R"("machine_id":"machine-1")"), std::string::npos);
  auto first = service_.requests("/v1/sessions")[0];
  EXPECT_EQ(first.headers["authorization"], "Bearer " + TOKEN);
  auto body = util::parse_json(first.body);
  ASSERT_TRUE(body);
  ASSERT_EQ((*body)["sessions"].size(), 1u);
  // The uploaded id is the row id in the local database, which is what lets a repeated upload be
  // matched to the same session.
  EXPECT_EQ((*body)["sessions"][0]["agent_session_id"], row);

  // The window again, unchanged: the service keeps one record per id.
  tray_->sync_now();
  // With an interval of an hour, a second request can only come from sync_now().
  ASSERT_TRUE(wait_until([&] { return service_.count("/v1/sessions") == 2; }));
  EXPECT_EQ(service_.requests("/v1/sessions")[1].body, first.body);

  // Revoked on the website: the next pass unpairs, and later ones send nothing.
  // (A pass that fails otherwise on a loaded machine is asked for again.)
  service_.revoke();
  // Set ten seconds back so that the first check asks for a pass at once; after that a new one is
  // asked for at most every two seconds.
  auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  ASSERT_TRUE(wait_until([&] {
    if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(2)) {
      tray_->sync_now();
      asked = std::chrono::steady_clock::now();
    }
    return !link_->credentials->is_paired();
  }));
  // Counted only after unpairing, so the revoked upload and its retries are included and any later
  // request would raise the number.
  const std::size_t sent = service_.count("/v1/sessions");
  EXPECT_FALSE(util::is_file(util::path_from_utf8(credentials_path(settings_))));
  for (int i = 0; i < 3; ++i) {
    tray_->sync_now();
    // Gives the upload thread time to act on each request, or the unchanged count would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(service_.count("/v1/sessions"), sent);

  const std::string shown = everything_shown();
  EXPECT_EQ(shown.find(TOKEN), std::string::npos);
  // The pairing address was opened in the browser, but its code must not turn up in a text the
  // tray shows.
  EXPECT_EQ(shown.find("pair="), std::string::npos);
}

TEST_F(TrayAccount, AnUnreachableApiShowsTheFailureAndOpensTheLocalDashboard) {
  std::uint16_t port;
  {
    // Port 0 lets the system pick a free port. The listener closes with this scope, so a
    // connection to that port should then be refused.
    platform::Listener l = platform::Listener::listen("127.0.0.1", 0);
    port = l.port();
  }
  const std::string dead = "http://127.0.0.1:" + std::to_string(port);
  configure({{"TAVROLIN_API_URL", dead}, {"TAVROLIN_WEB_URL", service_.base_url()}});
  tray_ = std::make_unique<TavrolinTray>(settings_, parts());
  ASSERT_TRUE(record_->click("Open Dashboard"));
  // No waiting here: the request fails during the click itself, so the notification is recorded
  // when click() returns.
  const auto shown = notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Could not start sign-in: could not reach the Tavrolin API: ", 0), 0u) << shown[0];
  // The ending is 21 characters long. Only start and end are compared, because the text between
  // them describes the connection error and varies by system.
  EXPECT_EQ(shown[0].substr(shown[0].size() - 21), ". Opening local view.");
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:8420"});
}

TEST_F(TrayAccount, EachClickIsANewHandshake) {
  configure({{"TAVROLIN_API_URL", service_.base_url()}, {"TAVROLIN_WEB_URL", service_.base_url()}});
  visit_ = false;  // nobody signs in
  tray_ = std::make_unique<TavrolinTray>(settings_, parts());
  ASSERT_TRUE(record_->click("Open Dashboard"));
  ASSERT_TRUE(record_->click("Open Dashboard"));
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(opened_.size(), 2u);
  // The first handshake is still open at the second click, and different addresses show that it
  // was not reused.
  EXPECT_NE(opened_[0], opened_[1]);
  EXPECT_EQ(service_.count("/v1/pairing/open"), 2u);
}

TEST_F(TrayAccount, WithoutAnAccountServiceNoPassIsEverMade) {
  configure({});
  std::atomic<int> passes{0};
  TrayParts p = parts();
  // Counts calls instead of requests, so a pass that sent nothing would be noticed too.
  p.account.sync_once = [&](Store&) { ++passes; };
  tray_ = std::make_unique<TavrolinTray>(settings_, std::move(p));
  // start() would build its own parts, so the loop is started here with the changed ones.
  loop_ = std::thread([this] { tray_->run(); });
  ASSERT_TRUE(wait_until([this] {
    std::lock_guard<std::mutex> lock(record_->mutex);
    return record_->running;
  }));
  // A token left on disk changes nothing without an API.
  link_->credentials->save(TOKEN);
  for (int i = 0; i < 3; ++i) {
    tray_->sync_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(passes, 0);
  ASSERT_TRUE(record_->click("Open Dashboard"));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:8420"});
  // Covers every path of the service, so the click made no attempt at pairing either.
  EXPECT_EQ(service_.all_requests().size(), 0u);
}

}  // namespace
}  // namespace tavrolin::app
