// Running the calling thread at the lowest priority the system gives, for
// background work that must never compete with the user (the history read).
// Children the thread starts afterwards run there too (POSIX: they inherit
// the thread's nice value and policy; Windows: the child runner gives them
// the idle class).
#pragma once

namespace tavrolin::platform {

// Best effort: a system that refuses leaves the thread as it was.
void lower_current_thread_priority();

}  // namespace tavrolin::platform
