#include "platform/standard_input.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace tavrolin::platform {

namespace {

// What the reading thread has read so far. Shared with a thread that may
// outlive the call (blocked in ReadFile when the deadline passes; the
// process's end takes it down).
struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::string data;
  bool ended = false;  // end of input or a failed read
};

}  // namespace

StandardInput read_standard_input(std::size_t max_bytes, std::chrono::milliseconds deadline,
                                  const std::function<bool(std::string_view)>& enough) {
  StandardInput in;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return in;
  if (GetFileType(h) == FILE_TYPE_CHAR) return in;  // a console
  // ReadFile has no time-out on a pipe, so a thread of its own reads, and
  // this one waits for it only until the deadline.
  auto shared = std::make_shared<Shared>();
  std::thread reader;
  try {
    reader = std::thread([shared, h, max_bytes] {
      char buf[16384];
      for (;;) {
        std::size_t room;
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          room = max_bytes - std::min(max_bytes, shared->data.size());
        }
        DWORD got = 0;
        const bool ok = room > 0 && ReadFile(h, buf, static_cast<DWORD>(std::min(sizeof buf, room)), &got, nullptr);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!ok || got == 0) {
          shared->ended = true;
          shared->cv.notify_all();
          return;
        }
        shared->data.append(buf, got);
        shared->cv.notify_all();
      }
    });
  } catch (const std::system_error&) {
    return in;  // no thread: no input
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(shared->mutex);
  std::size_t checked = 0;
  for (;;) {
    if (shared->data.size() != checked) {
      checked = shared->data.size();
      if (enough && enough(shared->data)) {
        in.complete = true;
        break;
      }
    }
    if (shared->ended || shared->data.size() >= max_bytes) {
      in.complete = shared->ended;
      break;
    }
    if (shared->cv.wait_until(lock, end) == std::cv_status::timeout && shared->data.size() == checked && !shared->ended)
      break;
  }
  in.data = shared->data;
  const bool ended = shared->ended;
  lock.unlock();
  if (ended)
    reader.join();  // it has returned or is about to
  else
    let_go(std::move(reader));  // still in ReadFile: the process's end takes it down
  return in;
}

bool write_standard_output(std::string_view text) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(h, text.data(), n, &wrote, nullptr) || wrote == 0) return false;
    text.remove_prefix(wrote);
  }
  return true;
}

}  // namespace tavrolin::platform
