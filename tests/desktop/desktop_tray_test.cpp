// The tray on a Linux desktop, against a real dbus-daemon: a stand-in tray
// host (the StatusNotifierWatcher a panel owns) takes the item, reads what a
// panel reads, clicks what a user clicks; a notification service records the
// notices; the agent itself puts its menu there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app_test_support.h"
#include "desktop/session_bus.h"
#include "platform/tray.h"

namespace tavrolin {
namespace {

using test::BusClient;
using test::MenuEntry;
using test::PrivateBus;
using test::TrayHost;
using test::wait_until;

// The session bus the code under test finds, for one test.
class BusAddressScope {
 public:
  // The environment belongs to the whole process, so this object has to exist before the tray is
  // made and is best declared ahead of it. The old value is copied into a string because setenv
  // may invalidate the pointer that getenv returned.
  explicit BusAddressScope(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddressScope() {
    if (old_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  // Empty when the variable was not set at all. That differs from a variable set to an empty
  // string, so the destructor knows whether to restore or to unset.
  std::optional<std::string> old_;
};

// A tray with its loop on a thread of its own. The menu callbacks capture this, so the object must
// stay where it was built; its atomic members already rule out copying.
struct TrayUnderTest {
  std::atomic<int> login_clicks{0};
  std::atomic<bool> quit_asked{false};
  std::unique_ptr<platform::TrayIcon> icon;
  std::thread loop;

  TrayUnderTest() {
    platform::TrayIconSetup setup;
    setup.id = "tavrolin";
    setup.tooltip = "Tavrolin: today $1.25";
    setup.image = util::RgbaImage(64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) setup.image.set(x, y, {200, 100, 50, 255});
    // The check mark is computed from the click count: 0 clicks give 0 % 2, unchecked, and the
    // first click gives 1 % 2, checked. The count is atomic because the action runs on the loop
    // thread while the test reads it.
    setup.menu = {
        platform::TrayMenuItem::label([] { return std::string("Today: $1.25 (my_project)"); }),
        platform::TrayMenuItem::separator(),
        platform::TrayMenuItem::command("Start at Login", [this] { ++login_clicks; },
                                        [this] { return login_clicks % 2 == 1; }),
        platform::TrayMenuItem::command("Quit Tavrolin", [this] {
          quit_asked = true;
          icon->stop();
        }),
    };
    // The icon must be assigned before the thread starts, since both the loop and the Quit action
    // go through this pointer.
    icon = platform::make_tray_icon(std::move(setup));
    loop = std::thread([this] { icon->run(); });
  }
  // Runs after tests that have already stopped and joined the loop, so stop() has to bear a second
  // call and the join is conditional. On an early return from a failed ASSERT this is what ends
  // the thread; destroying a joinable std::thread would terminate the process.
  ~TrayUnderTest() {
    icon->stop();
    if (loop.joinable()) loop.join();
  }
};

// The tray lives in the test process, so its name carries this pid. The agent test cannot use this
// function, as the agent is a separate process, and takes the name from the host instead.
std::string item_name() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which has to
// be the test itself. It also leaves the variable bus in the test's scope, so use it once per
// scope and not as the body of an unbraced if.
#define REQUIRE_BUS()                                                   \
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is missing"; \
  PrivateBus bus;                                                       \
  ASSERT_TRUE(bus.ready())

TEST(DesktopTray, AHostShowsTheIconTooltipAndMenuAndItsClicksRunTheActions) {
  REQUIRE_BUS();
  BusAddressScope scope(bus.address());
  TrayHost host(bus.address());
  ASSERT_TRUE(host.ok());
  TrayUnderTest tray;
  // Registration happens on the loop thread, at some time after the constructor returns, so it has
  // to be waited for.
  ASSERT_TRUE(wait_until([&] { return !host.items().empty(); })) << "the item never registered";
  const std::string service = host.items().front();
  EXPECT_EQ(service, item_name());

  BusClient client(bus.address());
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client.string_property(service, "Title"), "Tavrolin");
  EXPECT_EQ(client.string_property(service, "Id"), "tavrolin");
  EXPECT_EQ(client.string_property(service, "Status"), "Active");
  // The menu property is an object path, not a string, so the type 'o' must be given, and with it
  // the defaults before it.
  EXPECT_EQ(client.string_property(service, "Menu", "/StatusNotifierItem", "org.kde.StatusNotifierItem", 'o'),
            "/MenuBar");
  EXPECT_EQ(client.tooltip(service), std::make_pair(std::string("Tavrolin"), std::string("Tavrolin: today $1.25")));
  const auto pixmaps = client.pixmaps(service);
  // Sizes in bytes at four per pixel, for example 22 * 22 * 4 = 1936. The vectors are compared in
  // order, so the item must offer its own 64 pixel image first and then the smaller ones in
  // descending size.
  std::vector<std::tuple<int, int, std::size_t>> expected = {
      {64, 64, 64 * 64 * 4}, {48, 48, 48 * 48 * 4}, {32, 32, 32 * 32 * 4}, {24, 24, 24 * 24 * 4},
      {22, 22, 22 * 22 * 4}, {16, 16, 16 * 16 * 4}};
  EXPECT_EQ(pixmaps, expected);

  auto menu = client.menu(service);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Today: $1.25 (my__project)");  // '_' alone would be a mnemonic
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Start at Login");
  EXPECT_EQ(menu[2].toggle_type, "checkmark");
  // MenuEntry starts this at -1, so a 0 shows that the item really sent an unchecked state.
  EXPECT_EQ(menu[2].toggle_state, 0);
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[3].label, "Quit Tavrolin");
  EXPECT_EQ(menu[3].toggle_type, "");

  // A click runs the action on the loop, and the check mark follows.
  std::uint32_t before = 0, after = 0;
  // The revision is taken before the click so that it can be compared with the one from the layout
  // that shows the check mark.
  client.menu(service, &before);
  ASSERT_TRUE(client.click(service, "Start at Login"));
  ASSERT_TRUE(wait_until([&] { return tray.login_clicks == 1; }));
  // A separate wait: the counter changes inside the action, but the menu the host reads may follow
  // a moment later. Each try fetches the layout again and overwrites after.
  ASSERT_TRUE(wait_until([&] { return client.menu(service, &after)[2].toggle_state == 1; }));
  EXPECT_GT(after, before);
  // Clicking a disabled text line does nothing.
  ASSERT_TRUE(client.click(service, "Today: $1.25 (my__project)"));

  // Other threads change the tooltip and ask for notices.
  tray.icon->set_tooltip("Tavrolin: today $2.50");
  ASSERT_TRUE(wait_until([&] { return client.tooltip(service)->second == "Tavrolin: today $2.50"; }));
  EXPECT_TRUE(tray.icon->notify("Tavrolin", "Claude Code: 5-hour limit at 90%"));
  ASSERT_TRUE(wait_until([&] { return !host.notices().empty(); }));
  EXPECT_EQ(host.notices().front().app, "Tavrolin");
  EXPECT_EQ(host.notices().front().summary, "Tavrolin");
  EXPECT_EQ(host.notices().front().body, "Claude Code: 5-hour limit at 90%");

  // The action calls stop() from inside the loop, so this also checks that the loop can be ended
  // from its own thread.
  ASSERT_TRUE(client.click(service, "Quit Tavrolin"));
  tray.loop.join();
  EXPECT_TRUE(tray.quit_asked);
  // The join has shown that run() returned, and by then the name must be gone already, hence no
  // time to wait.
  EXPECT_FALSE(wait_until([&] { return client.has_owner(service); }, std::chrono::milliseconds(0)));
}

TEST(DesktopTray, AHostThatStartsLaterGetsTheIcon) {
  REQUIRE_BUS();
  BusAddressScope scope(bus.address());
  TrayUnderTest tray;
  BusClient client(bus.address());
  // Waits until the item owns its name before a host appears. Without this the host might come up
  // first, and the test would go through the ordinary registration instead of the late one.
  ASSERT_TRUE(wait_until([&] { return client.has_owner(item_name()); }));
  TrayHost host(bus.address());
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(wait_until([&] { return !host.items().empty(); })) << "the item never registered";
  EXPECT_EQ(host.items().front(), item_name());
  EXPECT_EQ(client.menu(item_name()).size(), 4u);
}

TEST(DesktopTray, WithoutABusOrAfterItWentAwayTheLoopRunsUntilStop) {
  test::TempDir dir;
  {
    // Nothing has created a socket at this path, so connecting fails. This half needs no daemon
    // and therefore stands before REQUIRE_BUS, which may skip the rest of the test.
    BusAddressScope scope("unix:path=" + dir.str("no-bus"));
    TrayUnderTest tray;
    EXPECT_FALSE(tray.icon->notify("Tavrolin", "no service"));
    tray.icon->set_tooltip("still fine");
    tray.icon->rebuild_menu();
    tray.icon->stop();
    tray.loop.join();
  }
  REQUIRE_BUS();
  BusAddressScope scope(bus.address());
  TrayHost host(bus.address());
  TrayUnderTest tray;
  ASSERT_TRUE(wait_until([&] { return !host.items().empty(); }));
  // Kills the daemon under a registered item. The loss reaches the tray asynchronously, so the
  // test then repeats notify() until it returns false.
  bus.stop();
  // Headless now: the loop still takes requests and ends at stop().
  ASSERT_TRUE(wait_until([&] { return !tray.icon->notify("Tavrolin", "after the bus"); }));
  tray.icon->set_tooltip("after the bus");
  tray.icon->stop();
  tray.loop.join();
}

// The agent itself: its menu on the bus, Start at Login writing the autostart
// entry, Quit ending it with 0.
TEST(DesktopAgent, ItsMenuIsOnTheBusAndStartAtLoginAndQuitWork) {
  REQUIRE_BUS();
  TrayHost host(bus.address());
  ASSERT_TRUE(host.ok());
  test::TempHome home;
  const std::string config = home.str("config");
  // The agent gets the bus address through its own environment, so no BusAddressScope is needed.
  // Home, configuration folder and port are its own too, which puts the autostart entry into the
  // temporary folder.
  test::AgentProcess agent(test::agent_path(), {},
                           {{"HOME", home.str()},
                            {"XDG_CONFIG_HOME", config},
                            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                            {"TAVROLIN_DASHBOARD_PORT", std::to_string(test::free_port())},
                            {"TAVROLIN_POLL_INTERVAL", "0.5"},
                            {"TAVROLIN_NPX_BIN", home.str("no-npx")}});
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(wait_until([&] { return !host.items().empty(); })) << "the agent's item never registered";
  const std::string service = host.items().front();
  BusClient client(bus.address());
  std::vector<std::string> labels;
  // The menu may be empty or incomplete at first, so each try reads it anew, clearing the labels
  // of the try before. Quit Tavrolin serves as the sign that it is filled.
  ASSERT_TRUE(wait_until([&] {
    labels.clear();
    for (const MenuEntry& e : client.menu(service)) labels.push_back(e.type == "separator" ? "-" : e.label);
    return std::find(labels.begin(), labels.end(), "Quit Tavrolin") != labels.end();
  }));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Open Dashboard"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Start at Login"), labels.end());
  // The tooltip follows the agent's summary once its first refresh is done.
  EXPECT_TRUE(wait_until([&] {
    // Kept in a variable so that the optional is tested and read from the same reply; a failed
    // request gives nullopt and leads to another try.
    const auto tooltip = client.tooltip(service);
    return tooltip && tooltip->second.find("Today") != std::string::npos;
  }));

  const std::filesystem::path entry = std::filesystem::path(config) / "autostart" / "Tavrolin.desktop";
  ASSERT_TRUE(client.click(service, "Start at Login"));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry); }));
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  // The quotes keep a path with spaces in one piece, and the line break right after them shows
  // that no arguments follow.
  EXPECT_NE(text.str().find("Exec=\"" + test::agent_path() + "\"\n"), std::string::npos) << text.str();
  ASSERT_TRUE(wait_until([&] {
    for (const MenuEntry& e : client.menu(service))
      if (e.label == "Start at Login") return e.toggle_state == 1;
    return false;
  }));
  // The second click turns the setting off again, which must delete the file rather than just
  // clear the check mark.
  ASSERT_TRUE(client.click(service, "Start at Login"));
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(entry); }));

  ASSERT_TRUE(client.click(service, "Quit Tavrolin"));
  EXPECT_EQ(agent.wait(120), 0);
}

}  // namespace
}  // namespace tavrolin
