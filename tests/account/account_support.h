// Pieces of the account tests: secret stores that keep, refuse or hang, and
// an account link pointed at the fake service.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/secret_store.h"
#include "support/fake_account_service.h"
#include "support/temp_dir.h"
#include "tavrolin/account/account_link.h"

namespace tavrolin::test {

// Gives the account tests an in-memory secret store whose behaviour is fixed at construction, and
// an account link aimed at a fake service and a temporary home. Write, read and remove go through
// hang() first, which counts the call and may block it; entry and put skip that step, so a test
// can look at or seed the map without waiting or changing the count. Entries are keyed
// "service/account". link_to hands its store, null by default, to the credentials the link shares.
class MemorySecretStore : public platform::SecretStore {
 public:
  enum class Mode { Keep, Refuse, Hang };
  explicit MemorySecretStore(Mode mode = Mode::Keep) : mode_(mode) {}

  bool write(const std::string& service, const std::string& account, const std::string& secret) override {
    hang();
    // Hang mode also ends here once released: the write reports false and keeps nothing, while
    // reads still consult the map.
    if (mode_ != Mode::Keep) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[service + "/" + account] = secret;
    return true;
  }
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    hang();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(service + "/" + account);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void remove(const std::string& service, const std::string& account) override {
    hang();
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(service + "/" + account);
  }
  std::optional<std::string> entry(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = value;
  }
  // Ends the hang of every call still waiting.
  void release() { released_ = true; }
  int calls() const { return calls_; }

 private:
  void hang() {
    // Counted before the wait, so a call that is still blocked already shows in calls(). No lock
    // is held while waiting, and released_ is never reset, so later calls pass straight through.
    ++calls_;
    if (mode_ != Mode::Hang) return;
    while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Mode mode_;
  std::atomic<bool> released_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

inline account::AccountLink link_to(const FakeAccountService& service, const TempDir& home,
                                    std::shared_ptr<platform::SecretStore> store = nullptr) {
  account::AccountLink link;
  link.settings.home = home.str();
  link.settings.db_path = home.str(".tavrolin/tavrolin.db");
  link.settings.api_base_url = service.base_url();
  link.settings.web_base_url = service.base_url();
  link.settings.web_dashboard_url = service.base_url() + "/dashboard";
  link.settings.is_windows = platform::is_windows();
  link.http = platform::system_http_client();
  link.credentials = std::make_shared<account::Credentials>(records::credentials_path(link.settings), std::move(store),
                                                            /*store_call_seconds=*/600);
  link.machine_id = [] { return std::optional<std::string>(); };
  // Ten milliseconds between polls lets a script of several answers play out quickly.
  link.poll_interval_seconds = 0.01;
  return link;
}

}  // namespace tavrolin::test
