#include "platform/threads.h"

#include <exception>
#include <utility>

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

}  // namespace tavrolin::platform
