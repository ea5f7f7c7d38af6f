// The platform's own tray facility: requests from other threads before and
// during its loop, and the system's way of asking the agent to end (SIGTERM,
// or WM_CLOSE to its window on Windows) reaching the quit callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_test_support.h"
#include "platform/processes.h"
#include "platform/tray.h"
#include "tavrolin/tray/icon.h"

namespace tavrolin::platform {
namespace {

TEST(TrayFacility, SystemQuitRequestReachesTheCallbackAndStopEndsTheLoop) {
  std::atomic<int> quit_requests{0};
  std::atomic<bool> built{false}, returned{false};
  std::atomic<TrayIcon*> icon_ptr{nullptr};
  std::thread loop([&] {
    TrayIconSetup setup;
    setup.id = "tavrolin-test";
    setup.tooltip = "Tavrolin";
    setup.image = tray::make_icon_image();
    setup.menu = {TrayMenuItem::label([] { return std::string("Today: ..."); }), TrayMenuItem::separator(),
                 TrayMenuItem::command("Quit Tavrolin", [] {})};
    std::unique_ptr<TrayIcon> icon;
    setup.on_quit_request = [&] {
      ++quit_requests;
      icon->stop();
    };
    icon = make_tray_icon(std::move(setup));
    // Requests made before the loop runs are kept, not lost or fatal.
    icon->set_tooltip("Today: 0 sessions - $0.00");
    icon->rebuild_menu();
    icon_ptr = icon.get();
    built = true;
    icon->run();
    returned = true;
    icon_ptr = nullptr;
  });
  ASSERT_TRUE(test::wait_until([&] { return built.load(); }));
  // From another thread while the loop runs.
  icon_ptr.load()->set_tooltip(std::string(300, 'x'));  // longer than a tooltip can hold
  icon_ptr.load()->rebuild_menu();
  icon_ptr.load()->notify("Tavrolin", "hello");
  // The system asks this process to end; the window appears once the loop runs.
  ASSERT_TRUE(test::wait_until([&] { return request_agent_quit(current_pid()); }));
  ASSERT_TRUE(test::wait_until([&] { return returned.load(); }));
  loop.join();
  EXPECT_EQ(quit_requests.load(), 1);
}

TEST(TrayFacility, StopBeforeRunMakesRunReturnAtOnce) {
  std::atomic<bool> returned{false};
  std::atomic<TrayIcon*> icon_ptr{nullptr};
  // The facility lives on the thread that runs its loop.
  std::thread loop([&] {
    auto icon = make_tray_icon(TrayIconSetup{});
    icon->stop();
    icon_ptr = icon.get();
    icon->run();  // must not wait: the stop came first
    returned = true;
    icon_ptr = nullptr;
  });
  const bool by_itself = test::wait_until([&] { return returned.load(); });
  EXPECT_TRUE(by_itself) << "run() waited for a stop that had already come";
  if (TrayIcon* icon = icon_ptr.load(); !by_itself && icon) icon->stop();  // a second stop frees the thread
  loop.join();
}

}  // namespace
}  // namespace tavrolin::platform
