#include "platform/threads.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread_name.h"

namespace tavrolin::platform {

std::optional<std::thread> start_named_thread(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      set_current_thread_name(name);
      try {
        if (body) body();
      } catch (...) {
        // No failure leaves a thread.
      }
    });
  } catch (const std::exception&) {
    return std::nullopt;  // std::system_error (no thread), std::bad_alloc (no memory for its state)
  }
}

void let_go(std::thread thread) {
  if (!thread.joinable()) return;
  // Never destroyed: a joinable std::thread's destructor would end the process.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::thread>;
  std::lock_guard<std::mutex> lock(*mutex);
  try {
    kept->push_back(std::move(thread));
  } catch (...) {
    thread.detach();  // no memory to keep it: the old way is better than ending the process
  }
}

}  // namespace tavrolin::platform
