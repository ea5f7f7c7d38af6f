#include "platform/threads.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread_name.h"
#include "tavrolin/util/guard.h"

namespace tavrolin::platform {

std::optional<std::thread> start_named_thread(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      set_current_thread_name(name);
      util::run_guarded(body);  // a failure the body lets out ends this thread alone
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // the system has no thread to give
  }
}

namespace {

struct Kept {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> finished;  // none: kept until the process ends
};

// Never destroyed: a joinable std::thread's destructor would end the process.
std::mutex& kept_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<Kept>& kept() {
  static auto* threads = new std::vector<Kept>;
  return *threads;
}

std::size_t join_finished_locked() {
  auto& threads = kept();
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->finished && it->finished->load()) {
      it->thread.join();  // its body has returned: only the thread's own end is left
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
  return threads.size();
}

}  // namespace

void let_go(std::thread thread, std::shared_ptr<const std::atomic<bool>> finished) {
  if (!thread.joinable()) return;
  std::lock_guard<std::mutex> lock(kept_mutex());
  join_finished_locked();
  // Allocation failure ends the process, so the push cannot leave the thread
  // unowned.
  kept().push_back({std::move(thread), std::move(finished)});
}

void let_go(std::thread thread) { let_go(std::move(thread), nullptr); }

std::size_t join_finished_threads() {
  std::lock_guard<std::mutex> lock(kept_mutex());
  return join_finished_locked();
}

}  // namespace tavrolin::platform
