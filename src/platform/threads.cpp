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

void let_go(std::thread thread) {
  if (!thread.joinable()) return;
  // Never destroyed: a joinable std::thread's destructor would end the process.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::thread>;
  std::lock_guard<std::mutex> lock(*mutex);
  kept->push_back(std::move(thread));
}

}  // namespace tavrolin::platform
