// A tray facility that shows nothing and records everything: each menu
// build, the tooltip, notifications; its loop runs until stop() like the real
// one, and a test "clicks" an item by its text.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.h"

namespace tavrolin::test {

struct TrayRecord {
  std::mutex mutex;
  std::condition_variable changed;
  platform::TrayIconSetup setup;
  std::vector<std::vector<platform::BuiltMenuItem>> builds;
  std::vector<std::string> tooltips;
  std::vector<std::pair<std::string, std::string>> notifications;
  bool running = false;
  bool stopped = false;

  std::vector<platform::BuiltMenuItem> last_build() {
    std::lock_guard<std::mutex> lock(mutex);
    return builds.empty() ? std::vector<platform::BuiltMenuItem>{} : builds.back();
  }
  std::size_t build_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return builds.size();
  }
  std::string last_tooltip() {
    std::lock_guard<std::mutex> lock(mutex);
    return tooltips.empty() ? setup.tooltip : tooltips.back();
  }
  // Runs the action of the item whose text is `text`, as the loop would.
  bool click(const std::string& text) {
    for (const auto& item : setup.menu) {
      if (item.kind != platform::TrayMenuItem::Kind::Action || !item.text || item.text() != text) continue;
      item.action();
      return true;
    }
    return false;
  }
};

class RecordingTray final : public platform::TrayIcon {
 public:
  RecordingTray(platform::TrayIconSetup setup, std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->setup = std::move(setup);
  }
  void set_tooltip(const std::string& text) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->tooltips.push_back(text);
    record_->changed.notify_all();
  }
  void rebuild_menu() override { build(); }
  bool notify(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->notifications.emplace_back(title, message);
    return true;
  }
  void run() override {
    build();  // the menu is first built when the icon is shown
    std::unique_lock<std::mutex> lock(record_->mutex);
    record_->running = true;
    record_->changed.notify_all();
    record_->changed.wait(lock, [this] { return record_->stopped; });
    record_->running = false;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->stopped = true;
    record_->changed.notify_all();
  }

 private:
  void build() {
    // Items are evaluated outside the lock: their callbacks may take a while.
    std::vector<platform::TrayMenuItem> items;
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      items = record_->setup.menu;
    }
    auto built = platform::build_menu(items);
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->builds.push_back(std::move(built));
    record_->changed.notify_all();
  }

  std::shared_ptr<TrayRecord> record_;
};

// An agent's loop on a thread of its own, quit and joined when this goes
// (also when an assertion leaves the test early).
template <class Agent>
class LoopThread {
 public:
  explicit LoopThread(Agent& agent) : agent_(agent), thread_([this] { agent_.run(); }) {}
  ~LoopThread() {
    agent_.quit();
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

 private:
  Agent& agent_;
  std::thread thread_;
};

}  // namespace tavrolin::test
