// Starting named threads without letting a failure to create one end the
// process. std::thread throws std::system_error when the system has no thread
// to give (out of process or thread slots, or memory); uncaught, or thrown
// while another std::thread is still joinable, that ends the whole agent.
// Every thread of the agent starts through here, and its caller treats a
// thread that could not start as a failure to report and retry.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace tavrolin::platform {

// Starts `body` on a new thread that first names itself `name` (see
// thread_name.h). Nothing when no thread could be created; never throws. A
// failure the body lets out ends its thread quietly instead of the process.
// The caller owns the returned thread: it joins it or lets it go.
std::optional<std::thread> start_named_thread(const std::string& name, std::function<void()> body);

// Gives up on a thread that may still run (a call left to finish on its own):
// its object is kept until the process ends instead of detached. Detaching a
// thread that is just starting or just ending damages the MinGW thread
// library's state on a loaded machine: the thread never runs its body, or the
// heap is corrupted. Meant for the rare thread that outlives its wait; a
// thread that has done its work is joined.
void let_go(std::thread thread);

// The same for a thread whose body sets `finished` as its last act: once it
// is set, the thread is joined by the next let_go or join_finished_threads,
// so that a call that came back late costs no thread until the process ends.
void let_go(std::thread thread, std::shared_ptr<const std::atomic<bool>> finished);

// Joins the threads let go whose flag is set; returns how many are still kept
// (with or without a flag).
std::size_t join_finished_threads();

// What a part that needs a thread of its own throws when none could be
// created (for example a server whose workers cannot start): an OS error, so
// callers that retry OS errors retry it, and one of its own kind, so that
// they can say what it is.
class NoThreadError : public std::system_error {
 public:
  explicit NoThreadError(const std::string& what)
      : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what) {}
};

// The same operation as a part that can be handed down, so that a test can
// give a starter that fails.
using ThreadStarter = std::function<std::optional<std::thread>(const std::string& name, std::function<void()> body)>;

}  // namespace tavrolin::platform
